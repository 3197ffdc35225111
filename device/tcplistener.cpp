#include "tcplistener.h"

#include "textrules.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int WatchMs = 25;
// A client that does not come within this long after a release has given up; the queue is filled again.
constexpr int RearmMs = 20000;
// How soon accept() is tried again after it failed for want of descriptors, when no client goes before.
constexpr int RetryMs = 100;

socklen_t toSockaddr(const QHostAddress &address, quint16 port, sockaddr_storage *storage)
{
    std::memset(storage, 0, sizeof *storage);
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *a6 = reinterpret_cast<sockaddr_in6 *>(storage);
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(port);
        const Q_IPV6ADDR ip = address.toIPv6Address();
        std::memcpy(&a6->sin6_addr, &ip, sizeof ip);
        return sizeof(sockaddr_in6);
    }
    auto *a4 = reinterpret_cast<sockaddr_in *>(storage);
    a4->sin_family = AF_INET;
    a4->sin_port = htons(port);
    a4->sin_addr.s_addr = htonl(address.toIPv4Address());
    return sizeof(sockaddr_in);
}

quint16 localPort(int fd)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return 0;
    if (addr.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in *>(&addr)->sin_port);
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

TcpListener::TcpListener(QObject *parent) : QObject(parent)
{
    mWatch.setInterval(WatchMs);
    connect(&mWatch, &QTimer::timeout, this, &TcpListener::watch);
    mRelease.setSingleShot(true);
    connect(&mRelease, &QTimer::timeout, this, &TcpListener::release);
    mRearm.setSingleShot(true);
    mRearm.setInterval(RearmMs);
    connect(&mRearm, &QTimer::timeout, this, &TcpListener::arm);
    mRetry.setSingleShot(true);
    mRetry.setInterval(RetryMs);
    connect(&mRetry, &QTimer::timeout, this, &TcpListener::retryAccept);
}

TcpListener::~TcpListener()
{
    closeFillers();
    delete mNotifier;
    if (mFd >= 0)
        ::close(mFd);
}

bool TcpListener::listen(const QHostAddress &address, quint16 port, int acceptDelayMs, QString *error)
{
    mAddress = address;
    mAcceptDelayMs = acceptDelayMs;
    sockaddr_storage addr{};
    const socklen_t len = toSockaddr(address, port, &addr);
    const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 ||
        ::listen(fd, acceptDelayMs > 0 ? 0 : SOMAXCONN) != 0) {
        *error = systemError();
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    mPort = localPort(fd);
    mFd = fd;
    mNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(mNotifier, &QSocketNotifier::activated, this, &TcpListener::takeConnections);
    if (mAcceptDelayMs > 0)
        arm();
    return true;
}

QString TcpListener::endpoint() const
{
    return TextRules::endpoint(mAddress.toString(), mPort);
}

void TcpListener::takeConnections()
{
    while (mAccepting) {
        const int fd = ::accept4(mFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
                continue; // that client is gone; the next may be there
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                mNotifier->setEnabled(true);
                return;
            }
            // Out of descriptors or memory (or worse): the queue stays as it is until accept() is tried again.
            mNotifier->setEnabled(false);
            if (!mHeld) {
                mHeld = true;
                emit acceptHeld(systemError());
            }
            mRetry.start();
            return;
        }
        auto *socket = new QTcpSocket;
        if (!socket->setSocketDescriptor(fd)) {
            ::close(fd);
            delete socket;
            continue;
        }
        if (mFillerPorts.contains(socket->peerPort()) && socket->peerAddress().isLoopback()) {
            // Our own filler, let out of the queue so the waiting client can take its place.
            mFillerPorts.remove(socket->peerPort());
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (mHeld) {
            mHeld = false;
            emit acceptResumed();
        }
        // A client that goes frees a descriptor: clients held in the queue need not wait for the timer.
        connect(socket, &QObject::destroyed, this, &TcpListener::retryAccept);
        emit clientConnected(socket);
        if (mAcceptDelayMs > 0) {
            // The queue closes behind each client; arm() connects a filler that must not be taken here.
            arm();
            return;
        }
    }
}

void TcpListener::setAccepting(bool on)
{
    mAccepting = on;
    mNotifier->setEnabled(on && !mRetry.isActive());
}

void TcpListener::retryAccept()
{
    mRetry.stop();
    if (mHeld && mAccepting)
        takeConnections();
}

void TcpListener::arm()
{
    mRearm.stop();
    setAccepting(false);
    closeFillers();

    // A wildcard listener is reached through loopback.
    QHostAddress target = mAddress;
    if (target == QHostAddress::AnyIPv4 || target == QHostAddress::Any)
        target = QHostAddress(QHostAddress::LocalHost);
    else if (target == QHostAddress::AnyIPv6)
        target = QHostAddress(QHostAddress::LocalHostIPv6);
    sockaddr_storage addr{};
    const socklen_t len = toSockaddr(target, mPort, &addr);
    const int filler = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (filler >= 0) {
        // On loopback the handshake completes within connect(), so the queue is full when this returns.
        const int rc = ::connect(filler, reinterpret_cast<sockaddr *>(&addr), len);
        if (rc == 0 || errno == EINPROGRESS) {
            mFillers.append(filler);
            mFillerPorts.insert(localPort(filler));
        } else {
            ::close(filler);
        }
    }
    mWatch.start();
}

void TcpListener::watch()
{
    if (!clientWaiting())
        return;
    mWatch.stop();
    mRelease.start(mAcceptDelayMs);
}

void TcpListener::release()
{
    setAccepting(true);
    mRearm.start();
}

void TcpListener::closeFillers()
{
    for (int fd : std::as_const(mFillers))
        ::close(fd);
    mFillers.clear();
}

bool TcpListener::clientWaiting() const
{
    // Lines read "sl local_address rem_address st ...", addresses as HEX:PORT, state 02 being SYN_SENT.
    for (const char *path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray &line : lines) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 4 || fields.at(3) != "02")
                continue;
            const quint16 remotePort = quint16(fields.at(2).mid(fields.at(2).indexOf(':') + 1).toUInt(nullptr, 16));
            const quint16 ownPort = quint16(fields.at(1).mid(fields.at(1).indexOf(':') + 1).toUInt(nullptr, 16));
            if (remotePort == mPort && !mFillerPorts.contains(ownPort))
                return true;
        }
    }
    return false;
}
