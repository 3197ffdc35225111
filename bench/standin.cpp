/*
 * Gives the benchmarks a loopback peer that answers requests with pages, run either as a child
 * process or as a thread on plain sockets. start() picks one of the two, and on success the port
 * is in mPort before it returns. The thread runs serve(), which waits on its sockets and on the
 * read end of the mWake pipe. The destructor writes to that pipe, joins the thread and only then
 * closes the descriptors the two share.
 */
#include "standin.h"

#include "pages.h"

#include <QProcess>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>

std::unique_ptr<StandInDevice> StandInDevice::start(const QString &devicePath, int delayMs, bool silent, QString *error)
{
    std::unique_ptr<StandInDevice> device(new StandInDevice);
    const bool ok = devicePath.isEmpty() ? device->startResponder(delayMs, silent, error)
                                         : device->startProcess(devicePath, delayMs, silent, error);
    // Dropping a half-started device runs its destructor, which ends the process or closes
    // whichever descriptors were already open; the caller then gets null.
    if (!ok)
        device.reset();
    return device;
}

StandInDevice::~StandInDevice()
{
    if (mProcess) {
        mProcess->terminate();
        if (!mProcess->waitForFinished(3000))
            mProcess->kill();
        mProcess->waitForFinished(3000);
    }
    if (mThread.joinable()) {
        // Nothing reads this byte, so the pipe stays readable and the next poll in serve() returns
        // at once, whichever of its two it is. Without it join() could block forever, since those
        // polls may have no time limit.
        const char stop = 's';
        (void)::write(mWake[1], &stop, 1);
        mThread.join();
    }
    // Closed only after the join, because serve() polls these descriptors until it returns. A
    // value of -1 marks one that was never opened, as when a process is used.
    for (const int fd : {mListener, mWake[0], mWake[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

QString StandInDevice::kind() const
{
    return mProcess ? QStringLiteral("quilvex-device") : QStringLiteral("in-process responder");
}

bool StandInDevice::startProcess(const QString &path, int delayMs, bool silent, QString *error)
{
    mProcess = std::make_unique<QProcess>();
    // Port 0 lets the system choose a free port, which is why the real one has to be read from the
    // output below.
    QStringList args{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--delay"),
                     QString::number(delayMs), QStringLiteral("--quiet")};
    if (silent)
        args << QStringLiteral("--silent");
    mProcess->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mProcess->start(path, args);
    if (!mProcess->waitForStarted(5000)) {
        *error = QStringLiteral("%1 did not start: %2").arg(path, mProcess->errorString());
        return false;
    }
    // The device tells its port once it listens.
    static const QRegularExpression ready(QStringLiteral("listening on .*:(\\d+)\\s*$"));
    QByteArray seen;
    while (mProcess->waitForReadyRead(5000) || mProcess->canReadLine()) {
        while (mProcess->canReadLine()) {
            const QString line = QString::fromUtf8(mProcess->readLine());
            seen += line.toUtf8();
            const QRegularExpressionMatch m = ready.match(line);
            if (m.hasMatch()) {
                mPort = quint16(m.captured(1).toUInt());
                return mPort != 0;
            }
        }
    }
    *error = QStringLiteral("%1 never said where it listens (output: %2)").arg(path, QString::fromUtf8(seen));
    return false;
}

bool StandInDevice::startResponder(int delayMs, bool silent, QString *error)
{
    mListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The calls run in this order and the first failure ends the chain, so errno belongs to that
    // call. The port in addr is still zero, so bind() takes a free one and getsockname() writes it
    // back into addr. The pipe has to exist before the thread starts polling it.
    if (mListener < 0 || ::bind(mListener, reinterpret_cast<sockaddr *>(&addr), len) != 0 ||
        ::listen(mListener, 4) != 0 || ::getsockname(mListener, reinterpret_cast<sockaddr *>(&addr), &len) != 0 ||
        ::pipe2(mWake, O_CLOEXEC) != 0) {
        *error = QStringLiteral("loopback responder: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    mPort = ntohs(addr.sin_port);
    mThread = std::thread([this, delayMs, silent] { serve(delayMs, silent); });
    return true;
}

// One connection at a time, as the worker makes them: read the five request bytes, answer after the delay with a
// page for the asked sub-command, then keep reading until the worker hangs up.
void StandInDevice::serve(int delayMs, bool silent)
{
    const QByteArray text = BenchPages::mixedText(300);
    for (;;) {
        pollfd waitAccept[2] = {{mListener, POLLIN, 0}, {mWake[0], POLLIN, 0}};
        if (::poll(waitAccept, 2, -1) < 0 || waitAccept[1].revents)
            return;
        const int conn = ::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0)
            continue;
        // The request and its state start afresh with each connection, so a connection gets at
        // most one reply.
        QByteArray request;
        bool answered = false;
        std::chrono::steady_clock::time_point due;
        for (;;) {
            int timeout = -1;
            if (!silent && !answered && request.size() >= 5) {
                // The time left is worked out again on each pass, because incoming bytes can end
                // the poll early: with a delay of 50 ms and a stray byte after 20 ms, the next
                // poll waits about 30 ms.
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
                timeout = int(left.count());
                if (timeout <= 0) {
                    const QByteArray frame = BenchPages::replyFrame(text, request.at(0), request.at(2));
                    (void)::send(conn, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL);
                    answered = true;
                    continue;
                }
            }
            pollfd waitData[2] = {{conn, POLLIN, 0}, {mWake[0], POLLIN, 0}};
            if (::poll(waitData, 2, timeout) < 0 || waitData[1].revents) {
                ::close(conn);
                // The destructor doesn't know conn, so it is closed here before the thread ends.
                return;
            }
            if (waitData[0].revents) {
                char buf[256];
                const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                // Only the read that completes the five bytes sets the due time. If 3 bytes come
                // and then 2, the delay runs from the second read, and later bytes don't move it.
                const bool complete = request.size() >= 5;
                request.append(buf, int(n));
                if (!complete && request.size() >= 5)
                    due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
            }
        }
        ::close(conn);
    }
}
