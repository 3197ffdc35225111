#pragma once

#include "exchange.h"
#include "serialguard.h"

#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>

// The exchange worker: each request() runs one request/reply exchange with the field device on this thread, away
// from the GUI, and reports it by signal; it never touches a widget. Judging the reply is the protocol module's
// (Protocol::outcome), capturing its chunks ChunkCollector's; the worker drives the link and says what came of it.
class MyThread : public QThread
{
    Q_OBJECT

public:
    explicit MyThread(QObject *parent = nullptr);
    // Cuts a running exchange short and waits for it, so destroying the worker is always safe.
    ~MyThread() override;

    // Starts one exchange in mode 1 ("<"), 2 (">") or 3 ("<>") with the string in mConn. While an exchange runs
    // the request is refused: nothing starts and the result is false.
    bool request(int mode);
    // The same with the connection string handed over with the mode, both under the worker's lock.
    bool request(int mode, const QString &connection);

    // The "run" and "ir=" debug lines on stdout (on by default); a tool whose stdout carries the page turns them
    // off. Takes effect at the next exchange.
    void setDebugLines(bool on);

    // Cuts the running exchange short as a deadline does (quilvex-cli's --max-time): unlike an interruption, it
    // still ends with ended(), StillComing with what came so far, or NoReply when nothing came. An exchange that
    // had already ended keeps its own result. Nothing when idle.
    void cutShort(int deadlineMs);

    // A call into the port's driver has been under way for longer than its budget and a grace: the exchange is
    // held by the driver, not by the device. port names the port, limitMs the budget and the grace. Safe from
    // any thread.
    bool stuckInDriver(QString *port, int *limitMs) const { return mDriverWatch.stuck(port, limitMs); }

    // CRC-16/MODBUS of len bytes, computed in mCRC16.
    quint16 crc16(const char *data, int len);

    // Renders a reply frame (3 header bytes, page text, 2 CRC bytes) as a complete HTML page.
    static QString toHtml(const char *data, int len);

    // Connection string and mode of the next exchange. Written only while the worker is idle, under mMutex by
    // request(); run() takes its copies under the same lock.
    QString mConn;
    int mMode = 0;
    quint16 mCRC16 = 0xFFFF; // the worker thread's CRC register

signals:
    // The page of an accepted reply as HTML (toHtml), at most once per exchange; also the empty page that the
    // request's own bytes make when they alone came back. Rendered only while something listens: the window and
    // quilvex-cli take ended's frame and render where they show it.
    void response(QString s);
    // The port is open and set up, or the connection is made (its name looked up included): the request goes
    // out now. Not emitted when the device could not be used.
    void connected();
    // Bytes of the reply received so far, each time more have come.
    void receiving(int bytes);
    // Every exchange that was not cut short ends with this one value, after response: the outcome, the frame to
    // show, the header note and the exchange as a recording keeps it.
    void ended(const ExchangeResult &result);

protected:
    void run() override;

private:
    QMutex mMutex;
    bool mDebugLines = true;
    std::atomic<int> mCutMs{0}; // the deadline that cut the running exchange; 0: none
    SerialGuard::DriverWatch mDriverWatch;
};
