/*
 * Plays several devices on one line from a worker thread, over loopback TCP or a pseudo-terminal.
 * Both factories open the device, start the thread in serve() and return an object whose device
 * name is already set. serve() polls a wake pipe, the listener and the open links, cuts the
 * incoming bytes into requests and answers each by its address's rule. The rules, the request list
 * and the connection count are shared with the caller's thread under mMutex. The destructor writes
 * to the pipe and joins the thread before it closes what the thread polls.
 */
#include "lineresponder.h"

#include "protocol.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

// SIGPIPE is ignored for the whole process: a reply written to a connection the client has closed
// then fails with an error instead of ending the test.
LineResponder::LineResponder()
{
    ::signal(SIGPIPE, SIG_IGN);
    if (::pipe(mWake) != 0)
        std::abort();
}

LineResponder::~LineResponder()
{
    if (mThread.joinable()) {
        const char stop = 1;
        (void)::write(mWake[1], &stop, 1);
        mThread.join();
    }
    for (int fd : {mWake[0], mWake[1], mSlave}) {
        if (fd >= 0)
            ::close(fd);
    }
}

QByteArray LineResponder::page(int address, char sub)
{
    // An address above 127 turns negative as a char, but the byte is the same: 200 is stored as
    // 0xC8, and serve() gets 200 back from such a byte through uchar. The text carries the number
    // in decimal.
    return Protocol::replyFrame("page of " + QByteArray::number(address), char(address), sub);
}

std::unique_ptr<LineResponder> LineResponder::tcp(const Rules &rules)
{
    std::unique_ptr<LineResponder> r(new LineResponder);
    r->mRules = rules;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still 0, so the kernel picks a free one and getsockname() writes it back
    // into addr. Clients can connect from listen() on, before the thread polls.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&addr), len) != 0 || ::listen(listener, 8) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        std::abort();
    r->mDevice = QStringLiteral("127.0.0.1:%1").arg(ntohs(addr.sin_port));
    LineResponder *self = r.get();
    // The thread uses a plain pointer to the object, which stays valid because the destructor
    // joins first. The listener belongs to the thread, which closes it when serve() returns.
    r->mThread = std::thread([self, listener] {
        self->serve(listener, -1);
        ::close(listener);
    });
    return r;
}

std::unique_ptr<LineResponder> LineResponder::pty(const Rules &rules)
{
    std::unique_ptr<LineResponder> r(new LineResponder);
    r->mRules = rules;
    int master = -1;
    char name[256] = {};
    // Raw mode passes the binary frames unchanged. Otherwise the terminal would echo them,
    // translate characters and hold input back until a line ends.
    termios raw{};
    ::cfmakeraw(&raw);
    if (::openpty(&master, &r->mSlave, name, &raw, nullptr) != 0)
        std::abort();
    r->mDevice = QString::fromLocal8Bit(name);
    LineResponder *self = r.get();
    r->mThread = std::thread([self, master] {
        self->serve(-1, master);
        ::close(master);
    });
    return r;
}

void LineResponder::setRule(int address, const Rule &rule)
{
    // Counts from the next request on: a reply already held or waiting for its time keeps the rule
    // it was made under.
    const std::lock_guard<std::mutex> lock(mMutex);
    mRules.insert(address, rule);
}

QVector<LineResponder::Request> LineResponder::requests() const
{
    const std::lock_guard<std::mutex> lock(mMutex);
    return mRequests;
}

QList<int> LineResponder::asked() const
{
    QList<int> addresses;
    // requests() takes the lock and returns a copy. Locking here as well would deadlock, since the
    // mutex is not recursive.
    for (const Request &r : requests())
        addresses << r.address;
    return addresses;
}

int LineResponder::mostAtOnce() const
{
    const std::lock_guard<std::mutex> lock(mMutex);
    return mMostAtOnce;
}

void LineResponder::serve(int listener, int master)
{
    QElapsedTimer clock;
    clock.start();
    struct Link {
        int fd = -1;
        // Bytes received but not yet a whole request, kept per connection so that two clients'
        // fragments never mix.
        QByteArray heard;
    };
    std::vector<Link> links; // TCP: the open connections, the newest last; a pseudo-terminal: its master alone
    if (master >= 0)
        links.push_back({master, {}});
    struct Due {
        qint64 atMs = 0;
        QByteArray bytes;
    };
    std::vector<Due> due;
    QByteArray held; // a late reply, until the next request
    const auto send = [&links](const QByteArray &bytes) {
        // The reply goes out where the line is connected now: the newest connection.
        if (!links.empty() && !bytes.isEmpty())
            (void)::write(links.back().fd, bytes.constData(), size_t(bytes.size()));
    };

    for (;;) {
        // Rebuilt each round in a fixed order: the wake pipe at 0, the listener at 1 (TCP only),
        // then the links. The indices used below rely on it.
        std::vector<pollfd> fds{{mWake[0], POLLIN, 0}};
        if (listener >= 0)
            fds.push_back({listener, POLLIN, 0});
        for (const Link &l : links)
            fds.push_back({l.fd, POLLIN, 0});
        int wait = 50;
        // Shortens the wait to the nearest reply: one due at 120 ms with the clock at 100 gives
        // 20, one overdue gives 0, and with none near it stays 50.
        for (const Due &d : due)
            wait = int(qBound(qint64(0), d.atMs - clock.elapsed(), qint64(wait)));
        if (::poll(fds.data(), nfds_t(fds.size()), wait) < 0)
            continue;
        if (fds[0].revents & POLLIN)
            break;
        for (auto it = due.begin(); it != due.end();) {
            if (it->atMs <= clock.elapsed()) {
                send(it->bytes);
                it = due.erase(it);
            } else {
                ++it;
            }
        }
        const size_t first = listener >= 0 ? 2 : 1;
        // Each link that polled readable, read once; a connection the client closed goes.
        for (size_t i = first; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            // Looked up by descriptor, not by index, because erasing a closed link earlier in this
            // loop shifts the ones after it.
            auto link = std::find_if(links.begin(), links.end(), [&](const Link &l) { return l.fd == fds[i].fd; });
            char buffer[512];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                // Only a TCP link ends here. The pseudo-terminal's master stays in the list, so a
                // failed read does not end the service.
                if (listener >= 0) {
                    ::close(link->fd);
                    links.erase(link);
                }
                continue;
            }
            link->heard.append(buffer, int(n));
            // One read may bring several requests or part of one: of two and a half, two are
            // answered and the half waits for more bytes.
            while (link->heard.size() >= Protocol::RequestSize) {
                const QByteArray request = link->heard.left(Protocol::RequestSize);
                link->heard.remove(0, Protocol::RequestSize);
                const int address = uchar(request.at(0));
                Rule rule{Reply::Silent, 0};
                {
                    // Noted before any reply goes out, so a client that has its answer finds its
                    // request in requests(). The lock is released before the writes.
                    const std::lock_guard<std::mutex> lock(mMutex);
                    mRequests.append({clock.elapsed(), address});
                    rule = mRules.value(address, rule);
                }
                // What was held goes out now: the reply of the device asked before, heard under this request.
                send(std::exchange(held, QByteArray()));
                QByteArray reply = page(address, request.at(2));
                // XOR with a value other than zero changes the byte whatever it was: 0x10 becomes
                // 0x4A.
                if (rule.reply == Reply::Garbage)
                    reply[reply.size() - 1] = char(reply.at(reply.size() - 1) ^ 0x5A);
                // The slot is empty by now, so no held reply is overwritten. With address 1 late
                // and 2 immediate, asking 1 then 2 sends page 1, then page 2.
                if (rule.reply == Reply::Late)
                    held = reply;
                else if (rule.reply == Reply::Silent)
                    continue;
                else if (rule.delayMs <= 0)
                    send(reply);
                else
                    due.push_back({clock.elapsed() + rule.delayMs, reply});
            }
        }
        // A new connection after the reads, so that one the client has closed since is gone before it counts.
        if (listener >= 0 && (fds[1].revents & POLLIN)) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                for (auto it = links.begin(); it != links.end();) {
                    char byte = 0;
                    // Peeking returns 0 only when the peer has closed and nothing is left to read.
                    // An idle link gives -1 at once and stays, and waiting bytes are left for the
                    // read of the next round.
                    if (::recv(it->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
                        ::close(it->fd);
                        it = links.erase(it);
                    } else {
                        ++it;
                    }
                }
                links.push_back({fd, {}});
                const std::lock_guard<std::mutex> lock(mMutex);
                mMostAtOnce = qMax(mMostAtOnce, int(links.size()));
            }
        }
    }
    for (const Link &l : links) {
        // The master is closed by the thread's own function after serve() returns; closing it here
        // too would close it twice.
        if (l.fd != master)
            ::close(l.fd);
    }
}
