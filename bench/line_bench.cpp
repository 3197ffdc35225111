// The line's pace: a Line polling the addresses of one quilvex-device over loopback TCP, as fast as the line allows
// (interval 0, no pause), timed from its own signals: roundEnded for each round, busyChanged and exchangeEnded for
// each exchange's start and end. Not a Google Benchmark: what counts is a run of minutes with its back-off schedule,
// not a loop of iterations. Run by scripts/bench-line, which prints its Markdown.
//
//   quilvex_line_bench --device=PATH [--rounds=N] [--seconds=S] [--timeout=MS] [--answering-only | --silent-only]
//
// 1. Eight answering devices (--address 1-8): N rounds after one to settle; each round costs at least 8 silence
//    slices, the reply's end being known only after one, and the goal allows 5 ms above a slice per exchange.
// 2. Two of eight silent (--fault 3:silent --fault 6:silent, "timeout=MS" in the line's string): S seconds, from
//    the first poll, so the losses (3 failures each) and the retries after 2, 4, 8 ... 60 s all fall into the run.
#include "devicelink.h"
#include "exchange.h"
#include "line.h"
#include "linescheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QVector>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// The goal's allowance for one exchange above its silence slice.
constexpr double AllowanceMs = 5.0;

struct ExchangeTime {
    qint64 startMs = 0; // from the run's start
    qint64 endMs = 0;
    double ms = 0;
    int address = -1;
    bool page = false;
};

struct RunResult {
    QVector<double> rounds;      // roundEnded's ms
    QVector<qint64> roundEndsAt; // when each round ended, from the run's start
    QVector<ExchangeTime> exchanges;
    QVector<double> gaps; // from an exchange's end to the next one's start
    QMap<int, QVector<qint64>> lostAt;
    double wallMs = 0;
    QString error;
};

double percentile(QVector<double> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(int(p * double(values.size() - 1) + 0.5));
}

double mean(const QVector<double> &values)
{
    double sum = 0;
    for (const double v : values)
        sum += v;
    return values.isEmpty() ? 0 : sum / double(values.size());
}

// quilvex-device on a loopback port of its own; ended with the object.
class Device
{
public:
    bool start(const QString &path, const QStringList &options, QString *error)
    {
        mProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mProcess.start(
            path, QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--quiet")} +
                      options);
        if (!mProcess.waitForStarted(5000)) {
            *error = QStringLiteral("%1 did not start: %2").arg(path, mProcess.errorString());
            return false;
        }
        static const QRegularExpression ready(QStringLiteral("listening on .*:(\\d+)\\s*$"));
        while (mProcess.waitForReadyRead(5000) || mProcess.canReadLine()) {
            while (mProcess.canReadLine()) {
                const QRegularExpressionMatch m = ready.match(QString::fromUtf8(mProcess.readLine()));
                if (m.hasMatch()) {
                    mPort = quint16(m.captured(1).toUInt());
                    return mPort != 0;
                }
            }
        }
        *error = QStringLiteral("%1 never said where it listens").arg(path);
        return false;
    }
    ~Device()
    {
        if (mProcess.state() == QProcess::NotRunning)
            return;
        mProcess.terminate();
        if (!mProcess.waitForFinished(3000)) {
            mProcess.kill();
            mProcess.waitForFinished(3000);
        }
    }
    quint16 port() const { return mPort; }

private:
    QProcess mProcess;
    quint16 mPort = 0;
};

// Polls addresses 1-8 of a device started with deviceOptions until rounds rounds have ended after the first (the
// settling one), or seconds have passed.
RunResult runLine(const QString &devicePath, const QStringList &deviceOptions, const QString &extra, int rounds,
                  int seconds)
{
    RunResult run;
    Device device;
    if (!device.start(devicePath, deviceOptions, &run.error))
        return run;

    Line line(QStringLiteral("dev=127.0.0.1:%1%2").arg(device.port()).arg(extra));
    line.setInterval(0);
    line.setPause(0);
    line.setAddresses({1, 2, 3, 4, 5, 6, 7, 8});

    QElapsedTimer clock;
    QEventLoop loop;
    qint64 startNs = -1;
    qint64 lastEndNs = -1;
    int roundsSeen = 0;
    QObject::connect(&line, &Line::busyChanged, &loop, [&] {
        if (line.busyAddress() < 0 || startNs >= 0)
            return;
        startNs = clock.nsecsElapsed();
        if (lastEndNs >= 0)
            run.gaps.append(double(startNs - lastEndNs) / 1e6);
    });
    QObject::connect(&line, &Line::exchangeEnded, &loop, [&](int address, const ExchangeResult &result, bool poll) {
        if (!poll || startNs < 0)
            return;
        lastEndNs = clock.nsecsElapsed();
        run.exchanges.append(ExchangeTime{startNs / 1000000, lastEndNs / 1000000, double(lastEndNs - startNs) / 1e6,
                                          address, result.isPage()});
        startNs = -1;
    });
    QObject::connect(&line, &Line::roundEnded, &loop, [&](qint64 ms) {
        if (roundsSeen++ == 0 && rounds > 0)
            return; // the first round settles the device and the process
        run.rounds.append(double(ms));
        run.roundEndsAt.append(clock.elapsed());
        if (rounds > 0 && run.rounds.size() >= rounds)
            loop.quit();
    });
    QObject::connect(&line, &Line::lost, &loop,
                     [&](int address, qint64) { run.lostAt[address].append(clock.elapsed()); });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // A run of rounds ends on its count; the limit only keeps a stuck run from hanging.
    deadline.start(rounds > 0 ? 120000 + rounds * 2000 : seconds * 1000);

    clock.start();
    line.setPolling(true);
    loop.exec();
    run.wallMs = double(clock.nsecsElapsed()) / 1e6;
    line.setPolling(false);
    // The exchange in flight ends as it would (at most one budget); the line is destroyed idle.
    QElapsedTimer drain;
    drain.start();
    while (line.isBusy() && drain.elapsed() < 15000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (rounds > 0 && run.rounds.size() < rounds)
        run.error = QStringLiteral("only %1 of %2 rounds within the limit").arg(run.rounds.size()).arg(rounds);
    return run;
}

void printAnswering(const RunResult &run)
{
    const double slice = DeviceLink::SliceMs;
    const double ideal = 8 * (slice + AllowanceMs);
    QVector<double> exchanges;
    int pages = 0;
    for (const ExchangeTime &e : run.exchanges) {
        exchanges.append(e.ms);
        pages += e.page ? 1 : 0;
    }
    const double median = percentile(run.rounds, 0.5);
    std::printf("### Eight answering devices, interval 0\n\n");
    std::printf("| rounds | round median (ms) | round p95 (ms) | worst (ms) | ideal 8 x (%.0f + %.0f) (ms) | "
                "median / ideal | median / 8 slices | exchange median (ms) | exchange p95 (ms) | end to next start, "
                "median (ms) | p95 (ms) | pages / exchanges |\n",
                slice, AllowanceMs);
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::printf("| %d | %.1f | %.1f | %.1f | %.0f | %.3f | %.3f | %.1f | %.1f | %.2f | %.2f | %d/%d |\n\n",
                int(run.rounds.size()), median, percentile(run.rounds, 0.95), percentile(run.rounds, 1.0), ideal,
                median / ideal, median / (8 * slice), percentile(exchanges, 0.5), percentile(exchanges, 0.95),
                percentile(run.gaps, 0.5), percentile(run.gaps, 0.95), pages, int(run.exchanges.size()));
    std::printf("Goal (median round within 8 x (slice + 5 ms)): %s\n\n", median <= ideal ? "met" : "NOT met");
}

// The retries a lost device gets within seconds after it was lost: 2, 4, 8 ... then every 60 s, each wait counted
// from the end of the last retry (which costs failMs).
int retriesWithin(double ms, double failMs)
{
    int count = 0;
    double wait = LineScheduler::FirstRetryMs;
    double at = wait;
    while (at + failMs <= ms) {
        ++count;
        at += failMs;
        wait = qMin<double>(wait * 2, LineScheduler::MaxRetryMs);
        at += wait;
    }
    return count;
}

void printSilent(const RunResult &run, int timeoutMs)
{
    const double slice = DeviceLink::SliceMs;
    QVector<double> answered;
    QVector<double> failed;
    QMap<int, QVector<qint64>> failStarts;
    for (const ExchangeTime &e : run.exchanges) {
        if (e.page)
            answered.append(e.ms);
        else {
            failed.append(e.ms);
            failStarts[e.address].append(e.startMs);
        }
    }
    // Rounds by how many exchanges without a reply fell into them (an exchange belongs to the round it ended in),
    // each against its own ideal: a slice and the allowance per answer, the budget and a slice per silence.
    const double ideal1 = slice + AllowanceMs;
    QMap<int, QVector<double>> byFailures;
    QMap<int, QVector<double>> ratios;
    QMap<int, QVector<double>> asked;
    int next = 0;
    for (int r = 0; r < run.rounds.size(); ++r) {
        int failures = 0;
        int count = 0;
        while (next < run.exchanges.size() && run.exchanges.at(next).endMs <= run.roundEndsAt.at(r)) {
            failures += run.exchanges.at(next).page ? 0 : 1;
            ++count;
            ++next;
        }
        const double ideal = (count - failures) * ideal1 + failures * (timeoutMs + AllowanceMs);
        byFailures[failures].append(run.rounds.at(r));
        ratios[failures].append(ideal > 0 ? run.rounds.at(r) / ideal : 0);
        asked[failures].append(count);
    }

    const double a = percentile(answered, 0.5);
    const double f = percentile(failed, 0.5);
    std::printf("### Two of eight silent (3 and 6), timeout=%d, interval 0, %.0f s from the first poll\n\n", timeoutMs,
                run.wallMs / 1000);
    std::printf("| exchanges | median (ms) | p95 (ms) | worst (ms) | count |\n|---|---|---|---|---|\n");
    std::printf("| answered | %.1f | %.1f | %.1f | %d |\n", a, percentile(answered, 0.95), percentile(answered, 1.0),
                int(answered.size()));
    std::printf("| no reply (budget %d ms) | %.1f | %.1f | %.1f | %d |\n\n", timeoutMs, f, percentile(failed, 0.95),
                percentile(failed, 1.0), int(failed.size()));

    std::printf("| rounds with N exchanges that got no reply | rounds | exchanges per round | median (ms) | worst (ms) "
                "| median / its ideal | worst / its ideal |\n|---|---|---|---|---|---|---|\n");
    for (auto it = byFailures.cbegin(); it != byFailures.cend(); ++it) {
        std::printf("| %d | %d | %.0f | %.1f | %.1f | %.3f | %.3f |\n", it.key(), int(it.value().size()),
                    percentile(asked.value(it.key()), 0.5), percentile(it.value(), 0.5), percentile(it.value(), 1.0),
                    percentile(ratios.value(it.key()), 0.5), percentile(ratios.value(it.key()), 1.0));
    }
    std::printf("\nideal: each answering exchange %.0f ms (a slice + %.0f), each exchange without a reply its budget "
                "plus %.0f (%.0f ms)\n\n",
                ideal1, AllowanceMs, AllowanceMs, timeoutMs + AllowanceMs);

    for (auto it = failStarts.cbegin(); it != failStarts.cend(); ++it) {
        std::printf("address %d: no reply at", it.key());
        qint64 previous = -1;
        for (const qint64 t : it.value()) {
            if (previous < 0)
                std::printf(" %.1f s", double(t) / 1000);
            else
                std::printf(" %.1f s (+%.1f)", double(t) / 1000, double(t - previous) / 1000);
            previous = t;
        }
        const QVector<qint64> lost = run.lostAt.value(it.key());
        if (lost.isEmpty())
            std::printf("; never lost\n");
        else
            std::printf("; lost at %.1f s\n", double(lost.first()) / 1000);
    }

    // Over 10 minutes: measured when the run lasted that long; else from the back-off schedule and the measured
    // per-exchange costs.
    const double tenMin = 600000;
    const double gap = percentile(run.gaps, 0.5);
    const int retries = retriesWithin(tenMin, f + gap);
    const double failTime = 2 * (3 + retries) * (f + gap);
    const double roundsIn10 = (tenMin - failTime) / (6 * (a + gap));
    const double meanRound = tenMin / roundsIn10;
    const double ideal8 = 8 * ideal1;
    std::printf("\n| over 10 minutes | rounds | mean round (ms) | / ideal of the 6 answering (%.0f ms) | / ideal of 8 "
                "(%.0f ms) | exchanges without a reply | time in them |\n|---|---|---|---|---|---|---|\n",
                6 * ideal1, ideal8);
    std::printf("| computed (schedule + measured costs) | %.0f | %.1f | %.3f | %.3f | %d | %.1f s (%.2f %%) |\n",
                roundsIn10, meanRound, meanRound / (6 * ideal1), meanRound / ideal8, 2 * (3 + retries), failTime / 1000,
                100 * failTime / tenMin);
    if (run.wallMs >= tenMin - 1000) {
        const double measured = run.wallMs / double(run.rounds.size());
        std::printf("| measured (%.0f s) | %d | %.1f | %.3f | %.3f | %d | %.1f s (%.2f %%) |\n", run.wallMs / 1000,
                    int(run.rounds.size()), measured, measured / (6 * ideal1), measured / ideal8, int(failed.size()),
                    mean(failed) * failed.size() / 1000, 100 * mean(failed) * failed.size() / run.wallMs);
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString devicePath;
    int rounds = 40;
    int seconds = 150;
    int timeoutMs = 300;
    bool answering = true;
    bool silent = true;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strncmp(arg, "--device=", 9) == 0)
            devicePath = QString::fromLocal8Bit(arg + 9);
        else if (std::strncmp(arg, "--rounds=", 9) == 0)
            rounds = qMax(1, std::atoi(arg + 9));
        else if (std::strncmp(arg, "--seconds=", 10) == 0)
            seconds = qMax(1, std::atoi(arg + 10));
        else if (std::strncmp(arg, "--timeout=", 10) == 0)
            timeoutMs = qMax(1, std::atoi(arg + 10));
        else if (std::strcmp(arg, "--answering-only") == 0)
            silent = false;
        else if (std::strcmp(arg, "--silent-only") == 0)
            answering = false;
        else {
            std::fprintf(stderr, "quilvex_line_bench: unknown argument %s\n", arg);
            return 2;
        }
    }
    if (devicePath.isEmpty()) {
        std::fprintf(stderr, "quilvex_line_bench: --device=PATH is needed\n");
        return 2;
    }

    int status = 0;
    if (answering) {
        const RunResult run =
            runLine(devicePath, {QStringLiteral("--address"), QStringLiteral("1-8")}, QString(), rounds, 0);
        if (!run.error.isEmpty()) {
            std::fprintf(stderr, "quilvex_line_bench: %s\n", qPrintable(run.error));
            status = 1;
        }
        if (!run.rounds.isEmpty())
            printAnswering(run);
    }
    if (silent) {
        const RunResult run =
            runLine(devicePath,
                    {QStringLiteral("--address"), QStringLiteral("1-8"), QStringLiteral("--fault"),
                     QStringLiteral("3:silent"), QStringLiteral("--fault"), QStringLiteral("6:silent")},
                    QStringLiteral(";timeout=%1").arg(timeoutMs), 0, seconds);
        if (!run.error.isEmpty()) {
            std::fprintf(stderr, "quilvex_line_bench: %s\n", qPrintable(run.error));
            status = 1;
        }
        if (!run.rounds.isEmpty())
            printSilent(run, timeoutMs);
    }
    std::fflush(stdout);
    return status;
}
