#include "devicelink.h"

#include "connection.h"
#include "serialguard.h"
#include "serialline.h"

#include <QSerialPort>
#include <QTcpSocket>

#include <climits>
#include <optional>

DeviceLink::DeviceLink()
    : mDevice(nullptr), mDev(Connection::defaultDevice()), mBaud(9600), mAdr(0), mFirstTimeout(6000),
      mNextTimeout(6000), mGapTimeout(90), mFirst(0)
{}

DeviceLink::~DeviceLink()
{
    closeDevice();
}

void DeviceLink::closeDevice()
{
    mConnector.reset();
    if (!mDevice)
        return;
    std::optional<SerialGuard::DriverCall> call;
    if (qobject_cast<QSerialPort *>(mDevice))
        call.emplace(mDev, SerialGuard::CloseBudgetMs);
    SerialGuard::closeGuarded(*mDevice);
    delete mDevice;
    mDevice = nullptr;
}

void DeviceLink::parse(const char *conn)
{
    Connection::Settings current;
    current.dev = mDev;
    current.baud = mBaud;
    current.adr = mAdr;
    current.parity = mParity;
    current.dataBits = mDataBits;
    current.stopBits = mStopBits;
    current.timeout = mFirstTimeout;
    const Connection::Settings s = Connection::parse(QString::fromUtf8(conn ? conn : ""), current);
    mDev = s.dev;
    mBaud = s.baud;
    mAdr = s.adr;
    mParity = s.parity;
    mDataBits = s.dataBits;
    mStopBits = s.stopBits;
    // One link serves one exchange, so the first-reply budget is the one that counts; later ones follow it.
    mFirstTimeout = s.timeout;
    mNextTimeout = s.timeout;
}

void DeviceLink::open()
{
    // A second open replaces the first device rather than leaking it.
    closeDevice();
    mError = ExchangeError();
    mFirst = 1;

    const Connection::Target target = Connection::target(mDev);
    if (target.kind == Connection::Target::Tcp) {
        // Connecting waits in transact(), within the first reply's budget.
        mConnector = std::make_unique<TcpConnector>(mDev);
        mError = mConnector->error();
        return;
    }
    if (target.portName.isEmpty()) {
        mError = ExchangeError(ExchangeError::NoDevice);
        return;
    }
    // Opening and the settings have a budget of their own; the reply's counts from the request's leaving.
    OpenedLine line = SerialLine::open({mDev, target.portName, mBaud, mParity, mDataBits, mStopBits}, mFirstTimeout);
    mDevice = line.device.release();
    mError = line.error;
}

bool DeviceLink::connect(const QDeadlineTimer &deadline)
{
    if (!mConnector)
        return true; // a serial port, open since open()
    OpenedLine line = mConnector->connect(deadline);
    mConnector.reset();
    mDevice = line.device.release();
    mError = line.error;
    return mDevice != nullptr;
}

void DeviceLink::discardInput()
{
    // Bytes that came before the request (a late reply to an earlier one, a converter's buffer) are no part of
    // this reply.
    if (auto *port = qobject_cast<QSerialPort *>(mDevice)) {
        port->clear(QSerialPort::Input);
        return;
    }
    mDevice->readAll();
    if (mDevice->waitForReadyRead(0))
        mDevice->readAll();
}

bool DeviceLink::write(const char *data, int len, int budgetMs)
{
    // A device that gets less than the whole request will not answer it.
    if (len != 0 && mDevice->write(data, qint64(len)) != qint64(len)) {
        mError = ExchangeError(ExchangeError::WriteFailed, mDev, mDevice->errorString());
        return false;
    }
    // A serial port hands the bytes to the driver only while it is waited on: the request leaves within a budget
    // of its own, so a reply's budget of 0 or 50 ms is spent on the reply and the port is never closed under a
    // request still on its way. A TCP request goes out during the first wait, within the one deadline.
    auto *port = qobject_cast<QSerialPort *>(mDevice);
    if (port && len != 0) {
        const SerialGuard::DriverCall call(mDev, budgetMs);
        QDeadlineTimer left(budgetMs, Qt::PreciseTimer);
        while (port->bytesToWrite() > 0 && !left.hasExpired() && !SerialLine::lost(port)) {
            if (!port->waitForBytesWritten(int(qMin<qint64>(SliceMs, left.remainingTime()))) &&
                port->error() != QSerialPort::NoError && port->error() != QSerialPort::TimeoutError)
                break;
        }
        if (port->bytesToWrite() > 0) {
            mError = SerialLine::lost(port)
                         ? SerialLine::lostError(*port, mDev)
                         : ExchangeError(ExchangeError::WriteFailed, mDev,
                                         ExchangeError::tr("the request did not leave within %1 ms").arg(budgetMs));
            return false;
        }
    }
    if (mOnWritten)
        mOnWritten();
    return true;
}

int DeviceLink::transact(const char *data, int len)
{
    // The budgets are public members that anyone may set: kept within a day and not below 0.
    const qint64 timeout = qBound(0, mFirst ? mFirstTimeout : mNextTimeout, Connection::MaxTimeoutMs);
    // The silence that ends a reply is counted in whole 100 ms slices, one more than mGapTimeout fills: a device
    // may pause up to 100 ms inside its reply at the default of 90, as it always could.
    const qint64 gap = (qint64(qBound(0, mGapTimeout, Connection::MaxTimeoutMs)) / 100 + 1) * 100;
    // Connecting, lookup included, spends the same budget as waiting for the first byte.
    const QDeadlineTimer firstReply(timeout, Qt::PreciseTimer);
    mFirst = 0;
    mCame = 0;
    mCameCrc = 0xFFFF;
    mEnding = Recording::Ending::Unknown;
    mSilenceMs = gap;
    mBuf[0] = 0;
    if (mError.openFailed())
        return 0; // the port did not open: nothing to wait for
    mError = ExchangeError();
    if (auto *port = qobject_cast<QSerialPort *>(mDevice))
        port->clearError(); // what the setters left behind is no part of this exchange
    // However small the budget, a connection that comes at once is made: a slice for it at least.
    if (!connect(qMax(firstReply, QDeadlineTimer(SliceMs, Qt::PreciseTimer))))
        return 0;
    if (mOnConnected)
        mOnConnected();

    discardInput();
    auto *serial = qobject_cast<QSerialPort *>(mDevice);
    if (!write(data, len, SerialGuard::writeBudgetMs(int(timeout))))
        return 0;
    // On a serial line the reply's budget starts now that the request has left, and is at least one slice, as
    // the slices count it: timeout=0 waits one.
    const qint64 replyMs = serial ? qMax<qint64>(timeout, SliceMs) : timeout;
    const QDeadlineTimer replyDeadline = serial ? QDeadlineTimer(replyMs, Qt::PreciseTimer) : firstReply;

    ReplyReader reader(mDevice, mBuf, BufferSize);
    reader.where = mDev;
    if (mOnBytes)
        reader.onBytes = [this](qint64 received) { mOnBytes(int(qMin<qint64>(received, INT_MAX))); };
    const int received = reader.collect(data, len, replyDeadline, replyMs, gap);
    mCame = reader.came();
    mCameCrc = reader.crc();
    mEnding = reader.ending();

    if (SerialLine::lost(serial))
        mError = SerialLine::lostError(*serial, mDev);
    else if (reader.overflowed())
        mError = ExchangeError(ExchangeError::ReplyTooLong, mDev);
    else if (received == 0)
        mError = ExchangeError(reader.closed() ? ExchangeError::ConnectionClosed : ExchangeError::NoReply, mDev);
    return received;
}
