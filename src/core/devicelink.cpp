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
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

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

// A host name looked up with the system's resolver on a thread of its own that nobody waits for. A silent name
// server can hold a lookup for many seconds, and Qt's own lookups (QTcpSocket::connectToHost with a name,
// QHostInfo) run on a pool that QtNetwork waits for when the application object goes: the process would outlive
// the exchange by that long. An abandoned lookup here ends with the process.
struct DeviceLink::Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int status = 0; // getaddrinfo()'s
    std::vector<sockaddr_storage> addresses;

    static std::shared_ptr<Lookup> start(const QByteArray &name)
    {
        auto lookup = std::make_shared<Lookup>();
        // Only the resolver and the lookup's own state: nothing here may be gone when the process ends.
        std::thread([lookup, name = std::string(name.constData())] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo *list = nullptr;
            const int status = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
            std::vector<sockaddr_storage> found;
            for (const addrinfo *a = status == 0 ? list : nullptr; a; a = a->ai_next) {
                sockaddr_storage address{};
                std::memcpy(&address, a->ai_addr, std::min(size_t(a->ai_addrlen), sizeof address));
                found.push_back(address);
            }
            if (list)
                ::freeaddrinfo(list);
            const std::lock_guard<std::mutex> lock(lookup->mutex);
            lookup->status = status;
            lookup->addresses = std::move(found);
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
        return lookup;
    }
};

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
    mFirst = 1;
    mConnected = false;
    mLookup.reset();
    mAddresses.clear();

    const Connection::Target target = Connection::target(mDev);
    if (target.kind == Connection::Target::Serial) {
        if (target.portName.isEmpty()) {
            mError = ExchangeError(ExchangeError::NoDevice);
            return;
        }
        auto *port = new QSerialPort;
        mDevice = port;
        port->setPortName(target.portName);
        {
            // A Windows driver can hold the thread in CreateFile or a settings call for as long as it likes: the
            // watchdog ends such a call when the open's own budget is spent.
#ifdef Q_OS_WIN
            QElapsedTimer clock;
            clock.start();
#endif
            const int openBudget = SerialGuard::openBudgetMs(mFirstTimeout);
            bool tooLong = false;
            {
                SerialGuard::Watchdog watchdog(openBudget);
                if (port->open(QIODevice::ReadWrite)) {
                    watchdog.cancelIoOf(*port);
                    applyLineSettings(port);
                    SerialGuard::setShortTimeouts(*port, openBudget); // a write on a stopped line gives up
                }
                tooLong = watchdog.fired();
            }
            if (tooLong) {
                mError = ExchangeError(ExchangeError::OpenTooLong, mDev, QString(), openBudget);
                if (port->isOpen()) {
                    const SerialGuard::Watchdog closing(1000);
                    port->close(); // its settings are half made
                }
            }
#ifdef Q_OS_WIN
            // Opening spends the first-reply budget, as connecting does.
            mFirstTimeout = qMax(0, mFirstTimeout - int(clock.elapsed()));
#endif
        }
        if (!port->isOpen()) {
            if (!mError.isError())
                recordOpenError();
            return;
        }
        port->clear(QSerialPort::Input); // whatever waited on the line belongs to nobody's request
    } else {
        if (target.host.isEmpty()) {
            mError = ExchangeError(ExchangeError::NoHost, mDev);
            return;
        }
        auto *socket = new QTcpSocket;
        mDevice = socket;
        mPort = target.port;
        QHostAddress literal;
        if (literal.setAddress(target.host)) {
            mAddresses = {literal};
        } else {
            // An internationalised name goes to the resolver as Qt would send it; one that has no such form
            // resolves to nothing.
            const QByteArray ace = QUrl::toAce(target.host);
            if (ace.isEmpty()) {
                mError = ExchangeError(ExchangeError::HostNotFound, target.host);
                return;
            }
            mLookup = Lookup::start(ace);
        }
        if (!mAddresses.isEmpty())
            socket->connectToHost(mAddresses.takeFirst(), mPort, QIODevice::ReadWrite);
    }
}

void DeviceLink::applyLineSettings(QSerialPort *port)
{
    // Every setting is tried, so the line is as near to the string as the port allows; the first one refused is
    // the one reported. The port stays open: the link closes it when it goes.
    const auto refused = [this, port](ExchangeError::Kind kind, int value) {
        if (!mError.isError())
            mError = ExchangeError(kind, mDev, port->errorString(), value);
        port->clearError();
    };
    if (!port->setBaudRate(mBaud, QSerialPort::AllDirections))
        refused(ExchangeError::BaudRefused, mBaud);
    if (!port->setFlowControl(QSerialPort::NoFlowControl))
        refused(ExchangeError::FlowControlRefused, QSerialPort::NoFlowControl);
    if (!port->setParity(mParity))
        refused(ExchangeError::ParityRefused, mParity);
    if (!port->setDataBits(mDataBits))
        refused(ExchangeError::DataBitsRefused, mDataBits);
    if (!port->setStopBits(mStopBits))
        refused(ExchangeError::StopBitsRefused, mStopBits);
#ifdef CMSPAR
    // Qt sets CMSPAR for mark and space parity but never clears it, so a line a program left at mark or space
    // would stay there under "even" or "odd".
    if (mParity != QSerialPort::MarkParity && mParity != QSerialPort::SpaceParity) {
        termios tio{};
        if (::tcgetattr(int(port->handle()), &tio) == 0 && (tio.c_cflag & CMSPAR)) {
            tio.c_cflag &= ~tcflag_t(CMSPAR);
            ::tcsetattr(int(port->handle()), TCSANOW, &tio);
        }
    }
#endif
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

QString DeviceLink::endpoint() const
{
    const Connection::Target target = Connection::target(mDev);
    const QString host =
        target.host.contains(QLatin1Char(':')) ? QLatin1Char('[') + target.host + QLatin1Char(']') : target.host;
    return host + QLatin1Char(':') + QString::number(target.port);
}

void DeviceLink::recordConnectError(QAbstractSocket *socket)
{
    const QString detail = socket->errorString();
    if (socket->state() != QAbstractSocket::UnconnectedState && !interrupted()) {
        mError = ExchangeError(ExchangeError::ConnectTimeout, endpoint(), detail);
        return;
    }
    switch (socket->error()) {
    case QAbstractSocket::ConnectionRefusedError:
        mError = ExchangeError(ExchangeError::ConnectionRefused, endpoint(), detail);
        return;
    default:
        mError = ExchangeError(ExchangeError::ConnectFailed, endpoint(), detail);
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

bool DeviceLink::connectWithin(QAbstractSocket *socket, qint64 budgetMs)
{
    QElapsedTimer clock;
    clock.start();
    if (mLookup) {
        // The lookup spends the budget too, and is left to itself when it runs out or the thread is to stop.
        std::unique_lock<std::mutex> lock(mLookup->mutex);
        while (!mLookup->finished && clock.elapsed() < budgetMs && !interrupted())
            mLookup->done.wait_for(lock, std::chrono::milliseconds(qMin<qint64>(SliceMs, budgetMs - clock.elapsed())));
        if (!mLookup->finished) {
            mError =
                ExchangeError(interrupted() ? ExchangeError::ConnectFailed : ExchangeError::ConnectTimeout, endpoint());
            return false;
        }
        for (const sockaddr_storage &address : mLookup->addresses)
            mAddresses.append(QHostAddress(reinterpret_cast<const sockaddr *>(&address)));
        const int status = mLookup->status;
        lock.unlock();
        mLookup.reset();
        if (mAddresses.isEmpty()) {
            mError = ExchangeError(ExchangeError::HostNotFound, Connection::target(mDev).host,
                                   QString::fromLocal8Bit(::gai_strerror(status)));
            return false;
        }
        socket->connectToHost(mAddresses.takeFirst(), mPort, QIODevice::ReadWrite);
    }
    // Each address the name has, in the resolver's order, until one takes the connection; a refusal or an
    // unreachable network moves on to the next.
    for (;;) {
        if (waitForConnection(socket, budgetMs - clock.elapsed()))
            return true;
        if (socket->state() != QAbstractSocket::UnconnectedState || interrupted() || mAddresses.isEmpty())
            break;
        socket->connectToHost(mAddresses.takeFirst(), mPort, QIODevice::ReadWrite);
    }
    recordConnectError(socket);
    return false;
}

bool DeviceLink::waitForConnection(QAbstractSocket *socket, qint64 budgetMs)
{
    // QAbstractSocket::waitForConnected() abandons the attempt when it times out, so it can't be called slice by
    // slice. A local event loop lets the connection run its course until it is made or fails, the budget is
    // spent or the thread is asked to stop.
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

    if (socket->state() != QAbstractSocket::UnconnectedState && !interrupted() && budgetMs > 0) {
        deadline.start(int(budgetMs)); // at most a day and a slice
        slice.start(SliceMs);
        loop.exec();
    }
    return socket->state() == QAbstractSocket::ConnectedState;
}

int DeviceLink::transact(const char *data, int len)
{
    // The budgets are public members that anyone may set: kept within a day, so no sum below can overflow.
    const qint64 timeout = qBound(0, mFirst ? mFirstTimeout : mNextTimeout, Connection::MaxTimeoutMs);
    const qint64 gapPolls = qBound(0, mGapTimeout, Connection::MaxTimeoutMs) / SliceMs + 1;
    mFirst = 0;
    if (mError.openFailed()) {
        mBuf[0] = 0;
        return 0; // the port did not open: nothing to wait for
    }
    mError = ExchangeError();
    int received = 0;
    qint64 polls = timeout / SliceMs + 1;

    auto *socket = qobject_cast<QAbstractSocket *>(mDevice);
    auto *port = qobject_cast<QSerialPort *>(mDevice);
    if (port)
        port->clearError(); // what the setters left behind is no part of this exchange
    if (socket && !mConnected) {
        // Connecting, lookup included, spends the same budget as waiting for the first byte.
        QElapsedTimer clock;
        clock.start();
        if (!connectWithin(socket, polls * SliceMs)) {
            mBuf[0] = 0;
            return 0;
        }
        mConnected = true;
        const qint64 spent = (clock.elapsed() + SliceMs - 1) / SliceMs;
        polls = qMax<qint64>(1, polls - spent);
    }

    discardInput();
    if (len != 0) {
        // Sent during the first wait; a device that gets less than the whole request will not answer it.
        const qint64 written = mDevice->write(data, qint64(len));
        if (written != qint64(len)) {
            mError = ExchangeError(ExchangeError::WriteFailed, mDev, mDevice->errorString());
            mBuf[0] = 0;
            return 0;
        }
    }

    // On a two-wire line the request comes back first; the device's reply may follow it as late as a reply that
    // has no echo before it, so the echo does not start the gap rule.
    bool echoPossible = len > 0;
    while (polls != 0) {
        if (!mDevice->isOpen() || interrupted() || lineLost(port))
            break;
        mDevice->waitForReadyRead(SliceMs);
        const qint64 got = mDevice->read(mBuf + received, qint64(BufferSize - 1 - received));
        if (got > 0) {
            received += int(got);
            polls = gapPolls;
            if (echoPossible && received >= len) {
                echoPossible = false;
                if (received == len && std::memcmp(mBuf, data, size_t(len)) == 0)
                    polls = timeout / SliceMs + 1;
            }
            if (mOnBytes)
                mOnBytes(received);
            if (received > BufferSize - 2)
                break;
        } else {
            --polls;
        }
    }

    if (port && lineLost(port)) {
        recordLineError(port);
    } else if (received == 0) {
        const bool closed = socket && socket->state() != QAbstractSocket::ConnectedState;
        mError = ExchangeError(closed ? ExchangeError::ConnectionClosed : ExchangeError::NoReply, mDev);
    }
    mBuf[received] = 0;
    return received;
}

bool DeviceLink::lineLost(QSerialPort *port)
{
    if (!port)
        return false;
    switch (port->error()) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
        return true;
    default:
        return false;
    }
}

void DeviceLink::recordLineError(QSerialPort *port)
{
    switch (port->error()) {
    case QSerialPort::ResourceError:
        mError = ExchangeError(ExchangeError::PortLost, mDev, port->errorString());
        return;
    case QSerialPort::ReadError:
        // On Linux a line that hangs up (a pseudo-terminal's other end closed, an adapter gone) reads as the end
        // of its data, and Qt reports a read error whose text is whatever errno held before: not worth showing.
        mError = ExchangeError(ExchangeError::PortLost, mDev);
        return;
    case QSerialPort::WriteError:
        mError = ExchangeError(ExchangeError::WriteFailed, mDev, port->errorString());
        return;
    default:
        return;
    }
}
