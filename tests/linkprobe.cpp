// One exchange through DeviceLink from a process of its own, so a test can run it as another user or in network
// and mount namespaces of its own: prints the reply's byte count, the failure's kind and its message, and the
// milliseconds the exchange took, one per line.
//
//   linkprobe CONNECTION-STRING
//   linkprobe --silent-nameserver [--interrupt] CONNECTION-STRING
//
// --silent-nameserver is for a process started by "unshare --map-root-user --net --mount": it brings the new
// namespace's loopback up, listens on 127.0.0.1:53 for UDP and never answers, and points /etc/resolv.conf (bind
// mounted, in this namespace only) there, so that every name lookup hangs. --interrupt runs the exchange on a
// thread and asks that thread to stop once the first query has reached the silent name server.
#include "devicelink.h"
#include "protocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaEnum>
#include <QTemporaryFile>
#include <QThread>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "linkprobe: %s: %s\n", what, std::strerror(errno));
    std::exit(3);
}

// The bound socket of a name server that hears every query and answers none.
int silentNameServer(QTemporaryFile &resolvConf)
{
    const int control = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq lo{};
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(control, SIOCGIFFLAGS, &lo) != 0)
        fail("reading the loopback's flags");
    lo.ifr_flags = short(lo.ifr_flags | IFF_UP);
    if (::ioctl(control, SIOCSIFFLAGS, &lo) != 0)
        fail("bringing the loopback up");
    ::close(control);

    const int server = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        fail("listening on 127.0.0.1:53");

    if (!resolvConf.open() || resolvConf.write("nameserver 127.0.0.1\n") < 0 || !resolvConf.flush())
        fail("writing a resolv.conf");
    if (::mount(QFile::encodeName(resolvConf.fileName()).constData(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) !=
        0)
        fail("mounting it on /etc/resolv.conf");
    return server;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool silentDns = args.removeAll(QStringLiteral("--silent-nameserver")) > 0;
    const bool interrupt = args.removeAll(QStringLiteral("--interrupt")) > 0;
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: linkprobe [--silent-nameserver [--interrupt]] CONNECTION-STRING\n");
        return 2;
    }
    QTemporaryFile resolvConf;
    const int nameServer = silentDns ? silentNameServer(resolvConf) : -1;

    const QByteArray conn = args.first().toUtf8();
    int count = -1;
    ExchangeError error;
    bool connected = false;
    const auto exchange = [&] {
        DeviceLink link;
        link.mOnConnected = [&connected] { connected = true; };
        link.mFirstTimeout = 200;
        link.parse(conn.constData());
        link.open();
        const QByteArray request = Protocol::requestFrame(link.mAdr, Protocol::Refresh);
        count = link.transact(request.constData(), request.size());
        error = link.mError;
    };
    QElapsedTimer clock;
    if (interrupt) {
        QScopedPointer<QThread> thread(QThread::create(exchange));
        thread->start();
        pollfd query = {nameServer, POLLIN, 0};
        if (::poll(&query, 1, 10000) != 1)
            fail("waiting for a query");
        clock.start(); // from the request to stop
        thread->requestInterruption();
        thread->wait();
    } else {
        clock.start();
        exchange();
    }
    std::printf("%d\n%s\n%s\n%lld\n%d\n", count, QMetaEnum::fromType<ExchangeError::Kind>().valueToKey(error.kind),
                qPrintable(error.message()), static_cast<long long>(clock.elapsed()), int(connected));
    std::fflush(stdout);
    return 0;
}
