// Recording and replay: what recording adds to an exchange (collecting its chunks, then writing its line whole),
// how closely quilvex-device --replay keeps the recorded offsets of each chunk on loopback, and the memory it takes
// for a long recording.
#include "protocol.h"
#include "recording.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <cmath>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace Recording;

namespace {

const QByteArray Request = QByteArray::fromHex("7f420070b8");

qint64 nowUs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// A reply of size bytes that arrived in four chunks, as a real one does over a slow line.
QByteArray replyBytes(int size)
{
    QByteArray reply(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        reply[i] = char(i % 5 == 0 ? 1 + i % 5 : 0xC0 + i % 64);
    return reply;
}

// Recording one exchange: its chunks collected from the link's running totals, then its line built, written with
// one write(2) and so on disk's page cache. Goal: well under 1 ms, next to an exchange's 100 ms quiet slice.
void BM_RecordExchange(benchmark::State &state)
{
    const int size = int(state.range(0));
    const QByteArray reply = replyBytes(size);
    QTemporaryDir dir;
    RecordingWriter writer;
    if (!dir.isValid() || !writer.open(dir.filePath(QStringLiteral("bench.jsonl")),
                                       {QStringLiteral("quilvex_bench"), QStringLiteral("0"), QDateTime()})) {
        state.SkipWithError(writer.message().toUtf8().constData());
        return;
    }
    ChunkCollector collector;
    Exchange exchange;
    exchange.connection = QStringLiteral("dev=127.0.0.1:10001;adr=127");
    exchange.request = Request;
    exchange.mode = 3;
    for (auto _ : state) {
        collector.start();
        for (int part = 1; part <= 4; ++part)
            collector.received(reply.constData(), size * part / 4, part * 10);
        exchange.time = QDateTime::currentDateTime();
        exchange.chunks = collector.chunks();
        if (writer.write(exchange) != RecordingWriter::Written) {
            state.SkipWithError(writer.message().toUtf8().constData());
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_RecordExchange)->Arg(80)->Arg(1024)->Arg(16383)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// The device replaying one request's reply in chunks at these offsets, again and again (--loop); the client writes
// the request and notes when each chunk's last byte is in. Counters: how late (or early) the chunks came against
// their recorded offsets, in ms. Goal: within 5 ms of each chunk.
void BM_ReplayOffsets(benchmark::State &state)
{
#ifndef QUILVEX_DEVICE_PATH
    state.SkipWithError("no quilvex-device in this build");
    return;
#else
    const QString program = QStringLiteral(QUILVEX_DEVICE_PATH);
    const std::vector<int> offsets{0, 5, 20, 50, 120, 250};
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("replay.jsonl"));
    {
        RecordingWriter writer;
        Exchange exchange;
        exchange.connection = QStringLiteral("dev=127.0.0.1:10001;adr=127");
        exchange.request = Request;
        exchange.time = QDateTime::currentDateTime();
        for (int i = 0; i < int(offsets.size()); ++i)
            exchange.chunks.append(Chunk{offsets[size_t(i)], QByteArray(16, char('a' + i))});
        // A silence limit that takes the longest gap as inside the reply: the replay keeps such a gap as it is.
        exchange.silenceMs = 1000;
        if (!QFileInfo(program).isExecutable() || !writer.open(file, {QStringLiteral("quilvex_bench"), {}, {}}) ||
            writer.write(exchange) != RecordingWriter::Written) {
            state.SkipWithError("cannot write the recording or find quilvex-device");
            return;
        }
    }
    QProcess device;
    device.start(program, {QStringLiteral("--replay"), file, QStringLiteral("--loop"), QStringLiteral("--quiet"),
                           QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    if (!device.waitForStarted(5000) || !device.waitForReadyRead(5000)) {
        state.SkipWithError("quilvex-device did not start");
        return;
    }
    const QByteArray announce = device.readLine().trimmed();
    const int port = announce.mid(announce.lastIndexOf(':') + 1).toInt();

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (port <= 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        state.SkipWithError("cannot connect to quilvex-device");
        return;
    }

    const int total = int(offsets.size()) * 16;
    std::vector<double> deviations; // ms, late positive
    for (auto _ : state) {
        const qint64 start = nowUs();
        if (::write(fd, Request.constData(), size_t(Request.size())) != Request.size()) {
            state.SkipWithError("write failed");
            break;
        }
        int got = 0;
        size_t next = 0; // the chunk whose last byte is awaited
        char buffer[256];
        while (got < total) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0)
                break;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            const double atMs = double(nowUs() - start) / 1000.0;
            got += int(n);
            while (next < offsets.size() && got >= int(next + 1) * 16) {
                deviations.push_back(atMs - offsets[next]);
                ++next;
            }
        }
        if (got < total) {
            state.SkipWithError("the replay stopped short");
            break;
        }
        // Past the device's 100 ms quiet rule, as the next exchange of a client would be.
        ::usleep(20000);
    }
    ::close(fd);
    device.kill();
    device.waitForFinished(3000);
    if (deviations.empty())
        return;
    std::sort(deviations.begin(), deviations.end());
    double sum = 0, worst = 0;
    for (double d : deviations) {
        sum += d;
        worst = std::max(worst, std::fabs(d));
    }
    state.counters["mean_late_ms"] = sum / double(deviations.size());
    state.counters["p99_late_ms"] = deviations[size_t(double(deviations.size() - 1) * 0.99)];
    state.counters["worst_ms"] = worst;
    state.counters["earliest_ms"] = deviations.front();
#endif
}
BENCHMARK(BM_ReplayOffsets)->Iterations(40)->Unit(benchmark::kMillisecond);

// The device's memory once it has read a recording of this many exchanges (three requests in turn, each reply a
// 45-byte page in one chunk), and how long the reading took: it is ready when it says where it listens. Counters:
// peak_mb (VmHWM), resident_mb (VmRSS), load_s. Goal: well under the recording's own size.
void BM_ReplayMemory(benchmark::State &state)
{
#ifndef QUILVEX_DEVICE_PATH
    state.SkipWithError("no quilvex-device in this build");
    return;
#else
    const QString program = QStringLiteral(QUILVEX_DEVICE_PATH);
    const int count = int(state.range(0));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("long.jsonl"));
    {
        QFile out(file);
        if (!QFileInfo(program).isExecutable() || !out.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the recording or find quilvex-device");
            return;
        }
        out.write(headerLine({QStringLiteral("quilvex_bench"), QStringLiteral("0"), QDateTime::currentDateTime()}));
        Exchange exchange;
        exchange.time = QDateTime::currentDateTime();
        exchange.connection = QStringLiteral("dev=127.0.0.1:10001;adr=127");
        exchange.length = 45;
        exchange.endMs = 100;
        exchange.ending = Ending::Silence;
        exchange.silenceMs = 100;
        const QByteArray requests[] = {Protocol::requestFrame(127, Protocol::Refresh),
                                       Protocol::requestFrame(127, Protocol::NextPage),
                                       Protocol::requestFrame(127, Protocol::PreviousPage)};
        const QByteArray reply = replyBytes(45);
        exchange.chunks = {Chunk{0, reply}};
        // One write per thousand lines: this is the recording, not the recorder, being measured.
        QByteArray lines;
        for (int i = 0; i < count; ++i) {
            exchange.request = requests[i % 3];
            lines += exchangeLine(exchange);
            if (i % 1000 == 999 || i == count - 1) {
                out.write(lines);
                lines.clear();
            }
        }
    }
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QProcess device;
        device.start(program, {QStringLiteral("--replay"), file, QStringLiteral("--quiet"), QStringLiteral("--listen"),
                               QStringLiteral("127.0.0.1:0")});
        if (!device.waitForStarted(5000) || !device.waitForReadyRead(600000)) {
            state.SkipWithError("quilvex-device did not start");
            return;
        }
        const double loadS = double(clock.elapsed()) / 1000.0;
        QFile status(QStringLiteral("/proc/%1/status").arg(device.processId()));
        double peakMb = -1, residentMb = -1;
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n')) {
                const QList<QByteArray> fields = line.simplified().split(' ');
                if (fields.size() >= 2 && fields.at(0) == "VmHWM:")
                    peakMb = fields.at(1).toDouble() / 1024.0;
                if (fields.size() >= 2 && fields.at(0) == "VmRSS:")
                    residentMb = fields.at(1).toDouble() / 1024.0;
            }
        }
        device.kill();
        device.waitForFinished(3000);
        state.counters["peak_mb"] = peakMb;
        state.counters["resident_mb"] = residentMb;
        state.counters["load_s"] = loadS;
        state.counters["file_mb"] = double(QFileInfo(file).size()) / (1024.0 * 1024.0);
    }
#endif
}
BENCHMARK(BM_ReplayMemory)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
