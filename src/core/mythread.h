#pragma once

#include "exchangeerror.h"
#include "page.h"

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

    // Starts one exchange in mode 1 ("<"), 2 (">") or 3 ("<>") unless one is running; then it does nothing.
    void request(int mode);

    // CRC-16/MODBUS of len bytes, computed in mCRC16.
    quint16 crc16(const char *data, int len);

    // Renders a reply frame (3 header bytes, page text, 2 CRC bytes) as a complete HTML page.
    static QString toHtml(const char *data, int len);

    QString mConn; // connection string for the next exchange; written only while the worker is idle
    int mMode = 0; // exchange mode of the next exchange, set by request()
    quint16 mCRC16 = 0xFFFF;
    // The "run" and "ir=" debug lines on stdout; a tool whose stdout carries the page turns them off.
    bool mDebugLines = true;

signals:
    void response(QString s);
    // Told in place of response when the exchange ends without an accepted reply (not when it was cut short).
    void failed(const ExchangeError &error);
    // Emitted with response: the accepted reply frame itself (header, text, CRC), for tools that show it
    // other than as the window's HTML.
    void replied(const QByteArray &frame);
    // Bytes of the reply received so far, each time more have come.
    void receiving(int bytes);

protected:
    void run() override;
};
