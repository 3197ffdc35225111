/*
 * Serves one scripted connection from a background thread, over a loopback socket or a
 * pseudo-terminal, while the test thread stays free to block in the code it exercises. Both
 * factories finish setting up the endpoint before they start the thread, so the published device
 * string can be used as soon as they return, and both routes end in serveFd. The thread waits with
 * poll on its descriptor and on the read end of a pipe, and finish() stops it by writing one byte
 * there and joining. Received bytes cross between the threads under a mutex.
 */
#include "peer.h"

#include "protocol.h"

#include <QElapsedTimer>
#include <QFile>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

enum class Wait { Readable, TimedOut, Woken };

// Waits up to ms for fd to become readable, unless the wake pipe fires first.
Wait waitReadable(int fd, int wakeFd, int ms)
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int n = ::poll(fds, 2, ms);
    // The pipe is looked at before fd, so a stop request wins even when fd has data too. A hang-up
    // on fd without POLLIN still comes back as Readable, and the read or accept that follows
    // reports it.
    if (n > 0 && (fds[1].revents & POLLIN))
        return Wait::Woken;
    return n > 0 ? Wait::Readable : Wait::TimedOut;
}

// True when the full ms passed, false when the pipe became readable first. The stop byte is not
// drained, so once it is written later waits on the pipe return at once.
bool sleepUnlessWoken(int wakeFd, int ms)
{
    pollfd fd = {wakeFd, POLLIN, 0};
    return ::poll(&fd, 1, ms) == 0;
}

} // namespace

TestPty::TestPty()
{
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) == 0)
        path = QString::fromLocal8Bit(name);
}

TestPty::~TestPty()
{
    if (slave >= 0)
        ::close(slave);
    if (master >= 0)
        ::close(master);
}

ScriptedPeer::ScriptedPeer()
{
    ::signal(SIGPIPE, SIG_IGN);
    // The pipe has to exist before either factory starts the thread, which polls it from its first
    // wait on.
    if (::pipe(mWakeFd) != 0)
        std::abort();
}

std::unique_ptr<ScriptedPeer> ScriptedPeer::tcp(QVector<Chunk> script, Options options)
{
    std::unique_ptr<ScriptedPeer> peer(new ScriptedPeer);
    const int family = options.ipv6 ? AF_INET6 : AF_INET;
    const int listener = ::socket(family, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage addr{};
    socklen_t len = options.ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (options.ipv6) {
        auto *a6 = reinterpret_cast<sockaddr_in6 *>(&addr);
        a6->sin6_family = AF_INET6;
        a6->sin6_addr = in6addr_loopback;
    } else {
        auto *a4 = reinterpret_cast<sockaddr_in *>(&addr);
        a4->sin_family = AF_INET;
        a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    // getsockname overwrites len, so the size that bind and the fillers' connect need is kept
    // apart.
    const socklen_t addrLen = len;
    // The address was zeroed, so bind gets port 0 and the kernel picks a free one; getsockname
    // then tells which.
    if (::bind(listener, reinterpret_cast<sockaddr *>(&addr), addrLen) != 0 ||
        ::listen(listener, options.connectDelayMs > 0 ? 0 : 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        std::abort();
    peer->mPort = ntohs(options.ipv6 ? reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_port
                                     : reinterpret_cast<sockaddr_in *>(&addr)->sin_port);
    peer->mDevice = (options.ipv6 ? QStringLiteral("[::1]:%1") : QStringLiteral("127.0.0.1:%1")).arg(peer->mPort);

    // With a backlog of 0 the kernel completes one handshake for the queue and ignores later SYNs; connections
    // that are never accepted keep it full, so the client under test stays in its connecting state until they
    // are taken off the queue and its SYN is retried.
    QVector<int> fillers;
    if (options.connectDelayMs > 0) {
        for (int i = 0; i < 2; ++i) {
            // Non-blocking, so connect returns at once even for a filler whose handshake the full
            // queue holds back.
            const int filler = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr *>(&addr), addrLen);
            fillers.append(filler);
        }
        // The first one's handshake must be complete, so that it holds the queue before the client comes.
        pollfd done = {fillers.first(), POLLOUT, 0};
        ::poll(&done, 1, 5000);
    }

    // The fillers are told from the client by their own ports, whatever order the kernel queues them in.
    QVector<quint16> fillerPorts;
    for (int filler : fillers) {
        sockaddr_storage own{};
        socklen_t ownLen = sizeof own;
        ::getsockname(filler, reinterpret_cast<sockaddr *>(&own), &ownLen);
        fillerPorts.append(ntohs(options.ipv6 ? reinterpret_cast<sockaddr_in6 *>(&own)->sin6_port
                                              : reinterpret_cast<sockaddr_in *>(&own)->sin_port));
    }

    // The thread gets a bare pointer while the caller owns the object. That holds because the
    // destructor joins the thread before the members go. mPort and mDevice are set before the
    // thread starts and need no lock.
    ScriptedPeer *raw = peer.get();
    peer->mThread = std::thread([raw, listener, script = std::move(script), options, fillers, fillerPorts] {
        if (options.connectDelayMs > 0) {
            // The result may be ignored: if a stop cut the wait short, serveTcp sees the same byte
            // in the pipe and returns without serving.
            sleepUnlessWoken(raw->mWakeFd[0], options.connectDelayMs);
            for (int filler : fillers)
                ::close(filler);
        }
        raw->serveTcp(listener, script, options, fillerPorts);
        ::close(listener);
    });
    return peer;
}

// Serves the first connection that is not a filler's and returns, so a second client is not
// accepted. It also gives up after 15 s without a connection, or on a stop.
void ScriptedPeer::serveTcp(int listener, QVector<Chunk> script, Options options, QVector<quint16> fillerPorts)
{
    // The fillers' connections may still sit in the queue ahead of the client's: skip them.
    while (waitReadable(listener, mWakeFd[0], 15000) == Wait::Readable) {
        sockaddr_storage from{};
        socklen_t fromLen = sizeof from;
        const int fd = ::accept(listener, reinterpret_cast<sockaddr *>(&from), &fromLen);
        if (fd < 0)
            return;
        const quint16 fromPort = ntohs(from.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&from)->sin6_port
                                                                  : reinterpret_cast<sockaddr_in *>(&from)->sin_port);
        if (fillerPorts.contains(fromPort)) {
            ::close(fd);
            continue;
        }
        serveFd(fd, script, options);
        ::close(fd);
        return;
    }
}

std::unique_ptr<ScriptedPeer> ScriptedPeer::pty(QVector<Chunk> script, Options options)
{
    std::unique_ptr<ScriptedPeer> peer(new ScriptedPeer);
    int master = -1;
    char name[256] = {};
    // Raw settings keep the terminal from echoing, translating or line-buffering the binary
    // frames.
    termios raw{};
    ::cfmakeraw(&raw);
    if (::openpty(&master, &peer->mPtySlave, name, &raw, nullptr) != 0)
        std::abort();
    peer->mDevice = QString::fromLocal8Bit(name);
    ScriptedPeer *self = peer.get();
    peer->mThread = std::thread([self, master, script = std::move(script), options] {
        self->serveFd(master, script, options);
        ::close(master);
    });
    return peer;
}

void ScriptedPeer::record(const char *data, long n)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mReceived.append(data, int(n));
}

void ScriptedPeer::serveFd(int fd, const QVector<Chunk> &script, const Options &options)
{
    char buf[4096];
    // Bytes read, 0 when nothing came in time, -1 when the client is gone or the peer is told to stop.
    auto readSome = [&](int ms) {
        const Wait w = waitReadable(fd, mWakeFd[0], ms);
        if (w != Wait::Readable)
            return w == Wait::Woken ? -1L : 0L;
        const long n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            record(buf, n);
        // End of stream and a read error both become -1, so callers have one condition for
        // leaving.
        return n <= 0 ? -1L : n;
    };

    QElapsedTimer clock;
    clock.start();
    int got = 0;
    // If the request stays short for ten seconds the script is played anyway. The 100 ms slices
    // let the clock be looked at again between reads.
    while (got < options.expectBytes && clock.elapsed() < 10000) {
        const long n = readSome(100);
        if (n < 0)
            return;
        got += int(n);
    }

    for (const Chunk &chunk : script) {
        if (chunk.delayMs > 0 && !sleepUnlessWoken(mWakeFd[0], chunk.delayMs))
            return;
        // A client that went away makes the write fail (SIGPIPE is ignored); the peer goes on recording.
        if (!chunk.bytes.isEmpty())
            (void)::write(fd, chunk.bytes.constData(), size_t(chunk.bytes.size()));
    }

    clock.restart();
    while (clock.elapsed() < options.lingerMs) {
        if (readSome(50) < 0)
            return;
    }
}

QByteArray ScriptedPeer::received()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mReceived;
}

QByteArray ScriptedPeer::finish()
{
    // After the first call the thread is no longer joinable, so a repeated call, such as the
    // destructor's, just returns the bytes.
    if (mThread.joinable()) {
        const char stop = 1;
        (void)::write(mWakeFd[1], &stop, 1);
        mThread.join();
    }
    std::lock_guard<std::mutex> lock(mMutex);
    return mReceived;
}

ScriptedPeer::~ScriptedPeer()
{
    // The thread must be joined before the pipe is closed, since it may still be polling it.
    finish();
    for (int fd : {mWakeFd[0], mWakeFd[1], mPtySlave})
        if (fd >= 0)
            ::close(fd);
}

int connectingTo(quint16 port)
{
    // Lines of /proc/net/tcp read "sl local_address rem_address st ...", state 02 is SYN_SENT.
    QFile file(QStringLiteral("/proc/net/tcp"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    int n = 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // The port is matched as four upper-case hex digits: 10001 gives ":2711", and 80 gives
        // ":0050" thanks to the padding.
        if (fields.size() > 3 && fields.at(3) == "02" &&
            fields.at(2).endsWith(':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0')))
            ++n;
    }
    return n;
}

StdoutCapture::StdoutCapture(int fd) : mFd(fd)
{
    // Text buffered before the capture is flushed to the old destination, so it does not turn up
    // in the file.
    std::fflush(stdout);
    std::fflush(stderr);
    char path[] = "/tmp/quilvex-stdout-XXXXXX";
    mFile = ::mkstemp(path);
    ::unlink(path);
    mSaved = ::dup(mFd);
    ::dup2(mFile, mFd);
}

StdoutCapture::~StdoutCapture()
{
    // Flushed while mFd still points at the file, so captured text does not leak to the restored
    // output.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(mSaved, mFd);
    ::close(mSaved);
    ::close(mFile);
}

QByteArray StdoutCapture::text()
{
    std::fflush(stdout);
    std::fflush(stderr);
    QByteArray out;
    char buf[4096];
    long n;
    off_t at = 0;
    // pread keeps its own position. The file offset is shared with mFd through dup2, so a plain
    // read would move the place where the next output is written.
    while ((n = ::pread(mFile, buf, sizeof buf, at)) > 0) {
        out.append(buf, int(n));
        at += n;
    }
    return out;
}
