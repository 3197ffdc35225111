// quilvex-monitor's Prometheus endpoint: a whole scrape of 128 devices' series over loopback HTTP, as Prometheus
// makes it (one connection a scrape), and the cost of one ended exchange to the exporter on the Qt thread.
#include "metrics.h"

#include <benchmark/benchmark.h>

#include <QDateTime>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// 4 lines of 32 devices give the 128 that the scrape benchmark carries in its name, so a change to
// either number makes that name wrong.
constexpr int Lines = 4;
constexpr int DevicesPerLine = 32;

// An exporter serving Lines lines of DevicesPerLine devices, each with pages, failures and a few outcomes counted.
std::unique_ptr<MetricsExporter> busyExporter()
{
    auto exporter = std::make_unique<MetricsExporter>(QStringLiteral("bench"));
    QString error;
    // Port 0 lets the system pick a free port, which scrape() later gets from port(). If listening
    // fails, the caller gets null and has to skip its benchmark.
    if (!exporter->listen(QStringLiteral("127.0.0.1:0"), &error))
        return nullptr;
    const QStringList outcomes = {QStringLiteral("page"), QStringLiteral("NoReply"), QStringLiteral("BadChecksum"),
                                  QStringLiteral("OtherAddress")};
    for (int l = 0; l < Lines; ++l) {
        MonitorLine line;
        line.name = QStringLiteral("line-%1").arg(l);
        // Addresses run from 1 to 32; odd ones get a name such as device-7, even ones a null
        // string, so the series cover both cases.
        for (int a = 1; a <= DevicesPerLine; ++a)
            line.devices << MonitorDevice{a, a % 2 ? QStringLiteral("device-%1").arg(a) : QString()};
        exporter->lineAdded(line);
        for (const MonitorDevice &d : line.devices) {
            for (int i = 0; i < 20; ++i) {
                MonitorSample s;
                s.line = line.name;
                s.address = d.address;
                s.name = d.name;
                // 20 samples over 4 outcomes count each outcome 5 times per device, with durations
                // rising from 0.005 to 0.1 s.
                s.outcome = outcomes.at(i % outcomes.size());
                s.seconds = 0.005 * (i + 1);
                s.at = QDateTime::currentDateTimeUtc();
                exporter->exchangeEnded(s);
            }
        }
        exporter->roundEnded(line.name, 1.5);
    }
    return exporter;
}

// One GET of /metrics on its own connection; the bytes of the answer, -1 on a failure.
long scrape(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A stalled peer makes recv fail after 5 s instead of hanging the benchmark; that failure ends
    // in the -1 branch below.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    long total = -1;
    static const char request[] = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // The - 1 keeps the literal's closing NUL off the wire. MSG_NOSIGNAL turns a closed connection
    // into an error return instead of a SIGPIPE that would end the process. A short send leaves
    // total at -1.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0 &&
        ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == ssize_t(sizeof request - 1)) {
        char buffer[65536];
        total = 0;
        // The answer's end is the peer closing the connection, as the request's Connection: close
        // asks. Headers count towards total too; the bytes themselves are overwritten unread.
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                total += n;
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                // Drops the partial count, so a broken answer can't pass for a short one; EINTR
                // alone just retries.
                total = -1;
                break;
            }
        }
    }
    ::close(fd);
    return total;
}

void BM_MetricsScrape128Devices(benchmark::State &state)
{
    const std::unique_ptr<MetricsExporter> exporter = busyExporter();
    if (!exporter) {
        state.SkipWithError("cannot serve metrics on a loopback port");
        return;
    }
    long bytes = 0;
    for (auto _ : state) {
        bytes = scrape(exporter->port());
        // 0 means the connection closed without a single byte, which is as much a failure as -1.
        if (bytes <= 0) {
            state.SkipWithError("the scrape failed");
            return;
        }
    }
    state.counters["bytes"] = double(bytes);
}
// Wall time, because the benchmark thread spends part of a scrape blocked in recv, which its own
// CPU time would leave out.
BENCHMARK(BM_MetricsScrape128Devices)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MetricsExchangeEnded(benchmark::State &state)
{
    const std::unique_ptr<MetricsExporter> exporter = busyExporter();
    if (!exporter) {
        state.SkipWithError("cannot serve metrics on a loopback port");
        return;
    }
    // Built once outside the loop, so the timing holds neither string building nor the clock read.
    // line-1 and address 7 are among those busyExporter() added.
    MonitorSample s;
    s.line = QStringLiteral("line-1");
    s.address = 7;
    s.outcome = QStringLiteral("page");
    s.seconds = 0.04;
    s.at = QDateTime::currentDateTimeUtc();
    for (auto _ : state)
        exporter->exchangeEnded(s);
}
BENCHMARK(BM_MetricsExchangeEnded)->Unit(benchmark::kMicrosecond);

} // namespace
