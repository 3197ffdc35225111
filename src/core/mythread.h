#pragma once

#include "exchangeerror.h"
#include "page.h"
#include "recording.h"

#include <QMutex>
#include <QString>
#include <QThread>

// Runs one request/reply exchange with the field device per request(), away from the GUI thread. Results come
// back only by signal; the worker never touches a widget.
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
    void response(QString s);
    // Told in place of response when the exchange ends without an accepted reply (not when it was cut short).
    void failed(const ExchangeError &error);
    // Emitted right before response for the same page: the accepted reply frame itself (header, text, CRC), for
    // tools that show it other than as the window's HTML, and what its header says that does not fit the request
    // (Protocol::headerNote; empty when it fits).
    void replied(const QByteArray &frame, const QString &note);
    // The port is open and set up, or the connection is made (its name looked up included): the request goes
    // out now. Not emitted when the device could not be used.
    void connected();
    // Bytes of the reply received so far, each time more have come.
    void receiving(int bytes);
    // The request frame of the exchange, as it goes out.
    void requested(const QByteArray &frame);
    // The whole exchange as a recording keeps it, emitted when it ends, right before replied or failed: when the
    // request went out, every reply chunk with its offset, the outcome and what the operator is told. Not
    // emitted for an exchange that was cut short.
    void exchanged(const Recording::Exchange &exchange);

protected:
    void run() override;

private:
    QMutex mMutex;
    bool mDebugLines = true;
};
