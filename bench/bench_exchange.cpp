// Whole exchanges over loopback. The reply's end is only known after one silent slice (100 ms) behind its last
// byte, so an exchange can't take less than the device's delay plus one slice; these benchmarks show how much
// the worker adds on top, and how soon a worker that waits for a silent device lets itself be destroyed.
#include "bench.h"
#include "standin.h"

#include "devicelink.h"
#include "mythread.h"
#include "protocol.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QPair>
#include <QThread>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>
#include <vector>

namespace {

QString gDevicePath;

// The worker prints a line per exchange on stdout; it would break up the benchmark's table.
class StdoutSilencer
{
public:
    StdoutSilencer()
    {
        std::cout.flush();
        std::fflush(stdout);
        mSaved = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::close(null);
        }
    }
    ~StdoutSilencer()
    {
        std::fflush(stdout);
        if (mSaved >= 0) {
            ::dup2(mSaved, STDOUT_FILENO);
            ::close(mSaved);
        }
    }
    StdoutSilencer(const StdoutSilencer &) = delete;
    StdoutSilencer &operator=(const StdoutSilencer &) = delete;

private:
    int mSaved = -1;
};

std::unique_ptr<StandInDevice> startDevice(benchmark::State &state, const QString &path, int delayMs, bool silent)
{
    QString error;
    std::unique_ptr<StandInDevice> device = StandInDevice::start(path, delayMs, silent, &error);
    if (device)
        state.SetLabel(device->kind().toStdString());
    else
        state.SkipWithError(error.toUtf8().constData());
    return device;
}

QString connectionTo(const StandInDevice &device)
{
    return QStringLiteral("dev=127.0.0.1:%1;adr=127").arg(device.port());
}

void BM_Exchange(benchmark::State &state, const QString &devicePath)
{
    const int delayMs = int(state.range(0));
    const std::unique_ptr<StandInDevice> device = startDevice(state, devicePath, delayMs, false);
    if (!device)
        return;

    std::atomic<int> pages{0};
    std::atomic<int> failures{0};
    std::vector<double> times;
    {
        const StdoutSilencer quiet;
        for (auto _ : state) {
            MyThread worker;
            worker.mConn = connectionTo(*device);
            // No context object: the lambdas run in the worker thread, no event loop needed here.
            QObject::connect(&worker, &MyThread::response, [&pages](const QString &) { ++pages; });
            QObject::connect(&worker, &MyThread::ended, [&failures](const ExchangeResult &result) {
                if (!result.isPage())
                    ++failures;
            });
            QElapsedTimer clock;
            clock.start();
            worker.request(Protocol::NextPage);
            worker.wait();
            const qint64 ns = clock.nsecsElapsed();
            state.SetIterationTime(double(ns) / 1e9);
            times.push_back(double(ns) / 1e6);
        }
    }
    // The median as well as the mean: on a shared machine one exchange that waited for a core moves the mean.
    std::sort(times.begin(), times.end());
    state.counters["delay_ms"] = delayMs;
    state.counters["floor_ms"] = delayMs + DeviceLink::SliceMs;
    state.counters["median_ms"] = times.empty() ? 0 : times[times.size() / 2];
    state.counters["worst_ms"] = times.empty() ? 0 : times.back();
    state.counters["pages"] = pages.load();
    state.counters["failures"] = failures.load();
}

void BM_CloseWhileWaiting(benchmark::State &state)
{
    const std::unique_ptr<StandInDevice> device = startDevice(state, gDevicePath, 0, true);
    if (!device)
        return;

    int round = 0;
    int notWaiting = 0;
    double worstMs = 0;
    {
        const StdoutSilencer quiet;
        for (auto _ : state) {
            auto *worker = new MyThread;
            worker->mConn = connectionTo(*device);
            worker->request(Protocol::NextPage);
            // Well inside the wait for the first reply byte (6 s), at a different point of a slice each round.
            QThread::msleep(200 + (round++ * 37) % DeviceLink::SliceMs);
            if (!worker->isRunning())
                ++notWaiting;
            QElapsedTimer clock;
            clock.start();
            delete worker;
            const qint64 ns = clock.nsecsElapsed();
            state.SetIterationTime(double(ns) / 1e9);
            worstMs = qMax(worstMs, double(ns) / 1e6);
        }
    }
    state.counters["worst_ms"] = worstMs;
    state.counters["not_waiting"] = notWaiting;
}

} // namespace

void registerExchangeBenchmarks(const QString &devicePath)
{
    gDevicePath = devicePath;
    const int rounds[][2] = {{0, 15}, {50, 15}, {200, 11}};
    // Against quilvex-device when there is one: the figure the operator gets. Against the responder in this
    // process as well: its timing is exact, so what is left over the floor is the worker's own cost.
    QVector<QPair<const char *, QString>> devices{{"BM_Exchange_Responder", QString()}};
    if (!devicePath.isEmpty())
        devices.prepend({"BM_Exchange_Device", devicePath});
    for (const auto &device : devices) {
        for (const auto &r : rounds) {
            benchmark::RegisterBenchmark(device.first, BM_Exchange, device.second)
                ->Arg(r[0])
                ->UseManualTime()
                ->Iterations(r[1])
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RegisterBenchmark("BM_CloseWhileWaiting", BM_CloseWhileWaiting)
        ->UseManualTime()
        ->Iterations(12)
        ->Unit(benchmark::kMillisecond);
}
