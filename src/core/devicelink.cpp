#include "devicelink.h"

#include "connection.h"
#include "serialguard.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSerialPort>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <termios.h>
#include <unistd.h>
#endif

namespace {

bool interrupted()
{
    return QThread::currentThread()->isInterruptionRequested();
}

} // namespace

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
    if (!mDevice)
        return;
    {
        // Closing a serial port restores its settings, a call a stuck driver may hold.
        const SerialGuard::Watchdog watchdog(1000);
        mDevice->close();
    }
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

    const Connection::Target target = Connection::target(mDev);
    if (target.kind == Connection::Target::Serial) {
        auto *port = new QSerialPort;
        mDevice = port;
        port->setPortName(target.portName);
        {
            // A Windows driver can hold the thread in CreateFile or a settings call for as long as it likes: the
            // watchdog ends such a call when the first-reply budget is spent.
#ifdef Q_OS_WIN
            QElapsedTimer clock;
            clock.start();
#endif
            const SerialGuard::Watchdog watchdog(mFirstTimeout);
            // The results are not checked: a port that did not open shows as a reply of 0 bytes.
            port->open(QIODevice::ReadWrite);
            port->setBaudRate(mBaud, QSerialPort::AllDirections);
            port->setFlowControl(QSerialPort::NoFlowControl);
            port->setParity(mParity);
            port->setDataBits(mDataBits);
            port->setStopBits(mStopBits);
            if (port->isOpen())
                SerialGuard::setShortTimeouts(*port, mFirstTimeout); // a write on a stopped line gives up
            if (watchdog.fired() && port->isOpen())
                port->close(); // its settings are half made
#ifdef Q_OS_WIN
            // Opening spends the first-reply budget, as connecting does.
            mFirstTimeout = qMax(0, mFirstTimeout - int(clock.elapsed()));
#endif
        }
#ifdef CMSPAR
        // Qt sets CMSPAR for mark and space parity but never clears it, so a line a program left at mark or space
        // would stay there under "even" or "odd".
        if (port->isOpen() && mParity != QSerialPort::MarkParity && mParity != QSerialPort::SpaceParity) {
            termios tio{};
            if (::tcgetattr(int(port->handle()), &tio) == 0 && (tio.c_cflag & CMSPAR)) {
                tio.c_cflag &= ~tcflag_t(CMSPAR);
                ::tcsetattr(int(port->handle()), TCSANOW, &tio);
            }
        }
#endif
        if (port->isOpen())
            port->clear(QSerialPort::Input); // whatever waited on the line belongs to nobody's request
        else
            recordOpenError();
    } else {
        auto *socket = new QTcpSocket;
        mDevice = socket;
        socket->connectToHost(target.host, target.port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    }
    mFirst = 1;
}

void DeviceLink::recordOpenError()
{
    auto *port = static_cast<QSerialPort *>(mDevice);
    const QString detail = port->errorString();
    switch (port->error()) {
    case QSerialPort::DeviceNotFoundError:
        mError = ExchangeError(ExchangeError::NoSuchPort, mDev, detail);
        return;
    case QSerialPort::PermissionError: {
#ifdef Q_OS_UNIX
        // Qt reports a port held by another program (its lock file, or TIOCEXCL) as a permission error too; the
        // file's own access bits tell the two apart.
        const QString path = port->portName().startsWith(QLatin1Char('/')) ? port->portName()
                                                                           : QStringLiteral("/dev/") + port->portName();
        if (::access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0) {
            mError = ExchangeError(ExchangeError::PortBusy, mDev, detail);
            return;
        }
#endif
#ifdef Q_OS_WIN
        // Windows has no access rights on a COM port: it reports a port another program holds as access denied.
        mError = ExchangeError(ExchangeError::PortBusy, mDev, detail);
#else
        mError = ExchangeError(ExchangeError::PortAccessDenied, mDev, detail);
#endif
        return;
    }
    case QSerialPort::OpenError:
        mError = ExchangeError(ExchangeError::PortBusy, mDev, detail);
        return;
    default:
        mError = ExchangeError(ExchangeError::PortOpenFailed, mDev, detail);
        return;
    }
}

void DeviceLink::recordConnectError(QAbstractSocket *socket)
{
    const Connection::Target target = Connection::target(mDev);
    const QString host =
        target.host.contains(QLatin1Char(':')) ? QLatin1Char('[') + target.host + QLatin1Char(']') : target.host;
    const QString endpoint = host + QLatin1Char(':') + QString::number(target.port);
    const QString detail = socket->errorString();
    if (socket->state() != QAbstractSocket::UnconnectedState && !interrupted()) {
        mError = ExchangeError(ExchangeError::ConnectTimeout, endpoint, detail);
        return;
    }
    switch (socket->error()) {
    case QAbstractSocket::ConnectionRefusedError:
        mError = ExchangeError(ExchangeError::ConnectionRefused, endpoint, detail);
        return;
    case QAbstractSocket::HostNotFoundError:
        mError = ExchangeError(ExchangeError::HostNotFound, target.host, detail);
        return;
    default:
        mError = ExchangeError(ExchangeError::ConnectFailed, endpoint, detail);
        return;
    }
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

bool DeviceLink::waitForConnection(QAbstractSocket *socket, int budgetMs)
{
    // QAbstractSocket::waitForConnected() abandons the attempt when it times out, so it can't be called slice by
    // slice. A local event loop lets the lookup and the connection run their course until they end, the budget
    // is spent or the thread is asked to stop.
    QEventLoop loop;
    QObject::connect(socket, &QAbstractSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(socket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer slice;
    QObject::connect(&slice, &QTimer::timeout, &loop, [&loop] {
        if (interrupted())
            loop.quit();
    });

    if (socket->state() != QAbstractSocket::UnconnectedState && !interrupted()) {
        deadline.start(budgetMs);
        slice.start(SliceMs);
        loop.exec();
    }
    return socket->state() == QAbstractSocket::ConnectedState;
}

int DeviceLink::transact(const char *data, int len)
{
    const int timeout = mFirst ? mFirstTimeout : mNextTimeout;
    mFirst = 0;
    if (mError.openFailed()) {
        mBuf[0] = 0;
        return 0; // the port did not open: nothing to wait for
    }
    mError = ExchangeError();
    int received = 0;
    int polls = timeout / SliceMs + 1;

    auto *socket = qobject_cast<QAbstractSocket *>(mDevice);
    if (socket && socket->state() != QAbstractSocket::ConnectedState) {
        // Connecting, lookup included, spends the same budget as waiting for the first byte.
        QElapsedTimer clock;
        clock.start();
        if (!waitForConnection(socket, polls * SliceMs)) {
            recordConnectError(socket);
            mBuf[0] = 0;
            return 0;
        }
        const int spent = int((clock.elapsed() + SliceMs - 1) / SliceMs);
        polls = qMax(1, polls - spent);
    }

    // A device that did not open refuses the request; asking it anyway would only log a warning.
    if (mDevice && mDevice->isOpen()) {
        discardInput();
        if (len != 0)
            mDevice->write(data, qint64(len)); // sent during the first wait
    }

    while (polls != 0) {
        if (!mDevice || !mDevice->isOpen() || interrupted())
            break;
        mDevice->waitForReadyRead(SliceMs);
        const qint64 got = mDevice->read(mBuf + received, qint64(BufferSize - 1 - received));
        if (got > 0) {
            received += int(got);
            polls = mGapTimeout / SliceMs + 1;
            if (mOnBytes)
                mOnBytes(received);
            if (received > BufferSize - 2)
                break;
        } else {
            --polls;
        }
    }

    if (received == 0) {
        const bool closed = socket && socket->state() != QAbstractSocket::ConnectedState;
        mError = ExchangeError(closed ? ExchangeError::ConnectionClosed : ExchangeError::NoReply, mDev);
    }
    mBuf[received] = 0;
    return received;
}
