#pragma once

#include "exchangeerror.h"

#include <QHostAddress>
#include <QSerialPort>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <functional>
#include <memory>

class QAbstractSocket;
class QIODevice;

// One exchange's connection to the field device: parses the connection string, opens the serial port or the
// TCP socket, writes a request and collects the reply until the line falls silent. It does all its waiting
// with blocking waits in slices, so it needs no running event loop and can be cut short between slices.
class DeviceLink
{
public:
    static constexpr int BufferSize = 16384;
    static constexpr int SliceMs = 100;

    DeviceLink();
    ~DeviceLink();
    DeviceLink(const DeviceLink &) = delete;
    DeviceLink &operator=(const DeviceLink &) = delete;

    // Sets mDev, mBaud and mAdr, the serial framing and the first-reply budget (timeout=) from a UTF-8 connection
    // string; a null pointer is an empty string.
    void parse(const char *conn);
    // Creates the device that mDev names and opens it (serial) or starts connecting (TCP). Never fails loudly:
    // a device that can't be used gives a reply of 0 bytes.
    void open();
    // Writes len request bytes (none when len is 0) and collects the reply into mBuf. Returns its byte count,
    // 0 to BufferSize - 1; mBuf[count] is 0. Returns early, with what it has, once the calling thread is asked
    // to stop (QThread::requestInterruption).
    int transact(const char *data, int len);

    QIODevice *mDevice;
    QString mDev;
    qint32 mBaud;
    qint32 mAdr;
    qint32 mFirstTimeout; // ms to wait for the first reply byte after open(), connecting included
    qint32 mNextTimeout;  // the same for later transactions on this link
    qint32 mGapTimeout;   // silence that ends a reply once bytes have come
    qint32 mFirst;
    char mBuf[BufferSize];

    // The serial line's framing, applied by open(); TCP ignores it.
    QSerialPort::Parity mParity = QSerialPort::NoParity;
    QSerialPort::DataBits mDataBits = QSerialPort::Data8;
    QSerialPort::StopBits mStopBits = QSerialPort::OneStop;

    // Why the last open() or transact() got no reply: set when the port or the connection could not be opened or
    // set up, when the request could not be written, when the peer closed the connection, when an open line
    // stayed silent, or when the line was lost (then also after the part of a reply that came before). None after
    // a reply.
    ExchangeError mError;
    // Called on the calling thread with the bytes received so far, each time more have come.
    std::function<void(int received)> mOnBytes;

private:
    void closeDevice();
    void applyLineSettings(QSerialPort *port);
    static bool lineLost(QSerialPort *port);
    void recordLineError(QSerialPort *port);
    bool connectWithin(QAbstractSocket *socket, qint64 budgetMs);
    bool waitForConnection(QAbstractSocket *socket, qint64 budgetMs);
    QString endpoint() const;
    void recordOpenError();
    void recordConnectError(QAbstractSocket *socket);
    void discardInput();

    bool mConnected = false; // the TCP connection was made, since open()
    // TCP: the host's name being looked up, and the addresses to try in turn.
    struct Lookup;
    std::shared_ptr<Lookup> mLookup;
    QVector<QHostAddress> mAddresses;
    quint16 mPort = 0;
};
