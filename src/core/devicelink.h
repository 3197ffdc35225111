#pragma once

#include "exchangeerror.h"
#include "replyreader.h"
#include "tcpline.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

class QIODevice;

// One exchange's connection to the field device: parses the connection string, opens the serial port or the
// TCP socket, writes a request and gathers the reply until no more bytes come. It does all its waiting
// with blocking waits in slices, so it needs no running event loop and can be cut short between slices. The
// serial line (serialline.h), the TCP connection (tcpline.h) and the reply (replyreader.h) each have their own
// part; this class holds the exchange's state and its budgets.
class DeviceLink
{
public:
    static constexpr int BufferSize = 16384;
    static constexpr int SliceMs = ReplyReader::SliceMs;

    DeviceLink();
    ~DeviceLink();
    DeviceLink(const DeviceLink &) = delete;
    DeviceLink &operator=(const DeviceLink &) = delete;

    // Sets mDev, mBaud and mAdr, the serial framing and the first-reply budget (timeout=) from a UTF-8 connection
    // string; a null pointer is an empty string.
    void parse(const char *conn);
    // Creates the device that mDev names and opens it (serial) or starts connecting (TCP). Never fails loudly:
    // when the device can't be used, transact() comes back empty and mError says why.
    void open();
    // Writes len request bytes (none when len is 0) and collects the reply into mBuf. Returns its byte count,
    // 0 to BufferSize - 1; mBuf[count] is 0. Returns early, with what it has, once the calling thread is asked
    // to stop (QThread::requestInterruption). A reply longer than the buffer holds gives its first
    // BufferSize - 1 bytes and mError ReplyTooLong.
    int transact(const char *data, int len);

    QIODevice *mDevice;
    QString mDev;
    qint32 mBaud;
    qint32 mAdr;
    qint32 mFirstTimeout; // ms the first transact() after open() allows for connecting and the reply's first byte
    qint32 mNextTimeout;  // ms each later transact() on this link allows for the reply's first byte
    qint32 mGapTimeout;   // ms without a new byte after which a reply that has started is complete
    qint32 mFirst;
    char mBuf[BufferSize];

    // The serial line's framing, applied by open(); TCP ignores it.
    QSerialPort::Parity mParity = QSerialPort::NoParity;
    QSerialPort::DataBits mDataBits = QSerialPort::Data8;
    QSerialPort::StopBits mStopBits = QSerialPort::OneStop;

    // Why the last open() or transact() got no reply: set when the port or the connection could not be opened or
    // set up, when the request could not be written, when the peer closed the connection, when an open line
    // stayed silent, when the line was lost (then also after the part of a reply that came before), or when the
    // reply was longer than the buffer holds (then with its first bytes). None after a reply.
    ExchangeError mError;
    // Every byte the last transact() received, those beyond the buffer included, and the CRC-16 register over
    // all of them (0xFFFF when none came): what came, before any echo of the request is told apart.
    qint64 mCame = 0;
    quint16 mCameCrc = 0xFFFF;
    // How the last transact()'s wait for the reply ended (Unknown when no request went out), and the silence that
    // ended a reply in it, in ms.
    Recording::Ending mEnding = Recording::Ending::Unknown;
    qint64 mSilenceMs = 0;
    // Called on the calling thread with the bytes received so far, each time more have come.
    std::function<void(int received)> mOnBytes;
    // Called on the calling thread once the port is open and set up, or the connection is made (its name looked
    // up included), right before the request is written; not when the device could not be used.
    std::function<void()> mOnConnected;
    // Called on the calling thread once the whole request was handed to the device.
    std::function<void()> mOnWritten;

private:
    void closeDevice();
    bool connect(const QDeadlineTimer &deadline);
    // Writes the request; on a serial line also waits, at most budgetMs, until it has left.
    bool write(const char *data, int len, int budgetMs);
    void discardInput();

    std::unique_ptr<TcpConnector> mConnector; // TCP, until the connection is made
};
