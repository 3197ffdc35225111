// CRC-16 and page rendering: pure CPU work on one buffer, repeated enough to be measured side by side.
#include "pages.h"

#include "page.h"
#include "protocol.h"

#include <benchmark/benchmark.h>
#include <boost/crc.hpp>

#include <QByteArray>
#include <QElapsedTimer>

namespace {

constexpr int CrcBytes = 16 * 1024;
constexpr int Repeats = 5;

const QByteArray &crcBuffer()
{
    static const QByteArray buffer = [] {
        QByteArray b(CrcBytes, Qt::Uninitialized);
        quint32 x = 2463534242u;
        for (char &c : b) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = char(x);
        }
        return b;
    }();
    return buffer;
}

// The definition, one bit at a time, for reference.
quint16 bitwiseCrc(const char *data, int len)
{
    quint16 crc = 0xFFFF;
    for (int i = 0; i < len; ++i) {
        crc ^= uchar(data[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

void BM_Crc16_Protocol(benchmark::State &state)
{
    const QByteArray &buf = crcBuffer();
    for (auto _ : state) {
        benchmark::DoNotOptimize(buf.constData());
        benchmark::DoNotOptimize(Protocol::crc16(buf.constData(), buf.size()));
    }
    state.SetBytesProcessed(state.iterations() * buf.size());
}

void BM_Crc16_Boost(benchmark::State &state)
{
    const QByteArray &buf = crcBuffer();
    for (auto _ : state) {
        benchmark::DoNotOptimize(buf.constData());
        boost::crc_optimal<16, 0x8005, 0xFFFF, 0, true, true> crc;
        crc.process_bytes(buf.constData(), size_t(buf.size()));
        benchmark::DoNotOptimize(crc.checksum());
    }
    state.SetBytesProcessed(state.iterations() * buf.size());
}

void BM_Crc16_Bitwise(benchmark::State &state)
{
    const QByteArray &buf = crcBuffer();
    for (auto _ : state) {
        benchmark::DoNotOptimize(buf.constData());
        benchmark::DoNotOptimize(bitwiseCrc(buf.constData(), buf.size()));
    }
    state.SetBytesProcessed(state.iterations() * buf.size());
}

// Protocol::crc16 and Boost.CRC on the same buffer in turn, each timed on its own, so both meet the same load
// of a shared machine; the counter speed_vs_boost is Boost's time over ours (above 1: ours is faster).
void BM_Crc16_Paired(benchmark::State &state)
{
    const QByteArray &buf = crcBuffer();
    qint64 oursNs = 0;
    qint64 boostNs = 0;
    bool oursFirst = true;
    QElapsedTimer clock;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool ours = (turn == 0) == oursFirst;
            clock.start();
            if (ours) {
                benchmark::DoNotOptimize(Protocol::crc16(buf.constData(), buf.size()));
                oursNs += clock.nsecsElapsed();
            } else {
                boost::crc_optimal<16, 0x8005, 0xFFFF, 0, true, true> crc;
                crc.process_bytes(buf.constData(), size_t(buf.size()));
                benchmark::DoNotOptimize(crc.checksum());
                boostNs += clock.nsecsElapsed();
            }
            benchmark::ClobberMemory();
        }
        oursFirst = !oursFirst;
    }
    state.counters["speed_vs_boost"] = double(boostNs) / double(qMax<qint64>(1, oursNs));
}

// The whole reply, header and CRC included, as the worker hands it over; 16383 bytes is the most it takes.
void BM_ToHtml(benchmark::State &state)
{
    const int replyBytes = int(state.range(0));
    const QByteArray frame =
        BenchPages::replyFrame(BenchPages::mixedText(replyBytes - Protocol::ReplyHeaderSize - Protocol::CrcSize));
    int pageChars = 0;
    for (auto _ : state) {
        const QString page = Page::html(Page::decodeFrame(frame.constData(), frame.size()));
        pageChars = page.size();
        benchmark::DoNotOptimize(page.constData());
    }
    state.SetBytesProcessed(state.iterations() * frame.size());
    state.counters["page_chars"] = pageChars;
}

} // namespace

BENCHMARK(BM_Crc16_Protocol)->Repetitions(Repeats)->DisplayAggregatesOnly(true);
BENCHMARK(BM_Crc16_Boost)->Repetitions(Repeats)->DisplayAggregatesOnly(true);
BENCHMARK(BM_Crc16_Bitwise)->Repetitions(Repeats)->DisplayAggregatesOnly(true);
BENCHMARK(BM_Crc16_Paired)->Repetitions(Repeats)->DisplayAggregatesOnly(true);
BENCHMARK(BM_ToHtml)
    ->Arg(1024)
    ->Arg(4096)
    ->Arg(16383)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(Repeats)
    ->DisplayAggregatesOnly(true);
