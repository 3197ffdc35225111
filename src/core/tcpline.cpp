#include "tcpline.h"

#include "connection.h"
#include "textrules.h"

#include <QEventLoop>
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

namespace {

constexpr int SliceMs = 100; // how often a wait looks whether the thread is to stop

bool interrupted()
{
    return QThread::currentThread()->isInterruptionRequested();
}

} // namespace

// A host name looked up with the system's resolver on a thread of its own that nobody waits for. A silent name
// server can hold a lookup for many seconds, and Qt's own lookups (QTcpSocket::connectToHost with a name,
// QHostInfo) run on a pool that QtNetwork waits for when the application object goes: the process would outlive
// the exchange by that long. An abandoned lookup here ends with the process.
struct TcpConnector::Lookup {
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

TcpConnector::TcpConnector(const QString &where) : mWhere(where), mSocket(std::make_unique<QTcpSocket>())
{
    const Connection::Target target = Connection::target(where);
    mHost = target.host;
    mPort = target.port;
    if (mHost.isEmpty()) {
        mError = ExchangeError(ExchangeError::NoHost, where);
        return;
    }
    QHostAddress literal;
    if (literal.setAddress(mHost)) {
        mAddresses = {literal};
        tryNextAddress();
        return;
    }
    // An internationalised name goes to the resolver as Qt would send it; one that has no such form resolves to
    // nothing.
    const QByteArray ace = QUrl::toAce(mHost);
    if (ace.isEmpty()) {
        mError = ExchangeError(ExchangeError::HostNotFound, mHost);
        return;
    }
    mLookup = Lookup::start(ace);
}

TcpConnector::~TcpConnector() = default;

OpenedLine TcpConnector::connect(const QDeadlineTimer &deadline)
{
    OpenedLine line;
    if (mError.isError() || (mLookup && !lookUp(deadline))) {
        line.error = mError;
        return line;
    }
    // Each address the name has, in the resolver's order, until one takes the connection; a refusal or an
    // unreachable network moves on to the next.
    while (!waitForConnection(deadline)) {
        if (mSocket->state() != QAbstractSocket::UnconnectedState || interrupted() || mAddresses.isEmpty()) {
            line.error = connectError();
            return line;
        }
        tryNextAddress();
    }
    line.device = std::move(mSocket);
    return line;
}

bool TcpConnector::lookUp(const QDeadlineTimer &deadline)
{
    // The lookup spends the budget too, and is left to itself when it runs out or the thread is to stop.
    std::unique_lock<std::mutex> lock(mLookup->mutex);
    while (!mLookup->finished && !deadline.hasExpired() && !interrupted())
        mLookup->done.wait_for(lock, std::chrono::milliseconds(qMin<qint64>(SliceMs, deadline.remainingTime())));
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
        mError = ExchangeError(ExchangeError::HostNotFound, mHost, QString::fromLocal8Bit(::gai_strerror(status)));
        return false;
    }
    tryNextAddress();
    return true;
}

void TcpConnector::tryNextAddress()
{
    mSocket->connectToHost(mAddresses.takeFirst(), mPort, QIODevice::ReadWrite);
}

bool TcpConnector::waitForConnection(const QDeadlineTimer &deadline)
{
    // QAbstractSocket::waitForConnected() abandons the attempt when it times out, so it can't be called slice by
    // slice. A local event loop lets the connection run its course until it is made or fails, the budget is
    // spent or the thread is asked to stop.
    QEventLoop loop;
    QObject::connect(mSocket.get(), &QAbstractSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(mSocket.get(), &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    QTimer expiry;
    expiry.setSingleShot(true);
    QObject::connect(&expiry, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer slice;
    QObject::connect(&slice, &QTimer::timeout, &loop, [&loop] {
        if (interrupted())
            loop.quit();
    });

    if (mSocket->state() != QAbstractSocket::UnconnectedState && mSocket->state() != QAbstractSocket::ConnectedState &&
        !interrupted() && !deadline.hasExpired()) {
        expiry.start(int(qMin<qint64>(deadline.remainingTime(), Connection::MaxTimeoutMs)));
        slice.start(SliceMs);
        loop.exec();
    }
    return mSocket->state() == QAbstractSocket::ConnectedState;
}

QString TcpConnector::endpoint() const
{
    return TextRules::endpoint(mHost, mPort);
}

ExchangeError TcpConnector::connectError() const
{
    const QString detail = mSocket->errorString();
    if (mSocket->state() != QAbstractSocket::UnconnectedState && !interrupted())
        return ExchangeError(ExchangeError::ConnectTimeout, endpoint(), detail);
    if (mSocket->error() == QAbstractSocket::ConnectionRefusedError)
        return ExchangeError(ExchangeError::ConnectionRefused, endpoint(), detail);
    return ExchangeError(ExchangeError::ConnectFailed, endpoint(), detail);
}
