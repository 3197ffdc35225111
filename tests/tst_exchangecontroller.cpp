// The exchange controller against the real quilvex-device process, with no window: the press rule, live view's
// pace, cancel and progress. Requests are counted where they arrive, at the device, from its log.
#include "devicefixture.h"
#include "exchangecontroller.h"
#include "peer.h"
#include "protocol.h"
#include "serialguard.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Spins on every core but one while it lives, so the worker, the test's thread and the device compete for time.
class BusyLoops
{
public:
    explicit BusyLoops(int count)
    {
        for (int i = 0; i < count; ++i)
            mThreads.emplace_back([this] {
                while (!mStop.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~BusyLoops()
    {
        mStop = true;
        for (auto &t : mThreads)
            t.join();
    }

private:
    std::atomic<bool> mStop{false};
    std::vector<std::thread> mThreads;
};

// The sub-commands of the requests the device took, in order ("rx 7f 42 01 b1 78" gives 0x01).
QList<int> subCommands(const DeviceFixture &device)
{
    QList<int> subs;
    for (const QString &line : device.logLines(QStringLiteral("rx ")))
        subs.append(line.section(QLatin1Char(' '), 3, 3).toInt(nullptr, 16));
    return subs;
}

QString connTo(const DeviceFixture &device, const QString &extra = QString())
{
    return QStringLiteral("dev=%1;adr=127").arg(device.dev()) + extra;
}

} // namespace

class TestExchangeController : public QObject
{
    Q_OBJECT

private slots:
    // Failures are counted in a row for one string: a new string starts the count again.
    void failureCountPerString()
    {
        QTcpServer a, b;
        QVERIFY(a.listen(QHostAddress::LocalHost) && b.listen(QHostAddress::LocalHost));
        const QString first = QStringLiteral("dev=127.0.0.1:%1;adr=127").arg(a.serverPort());
        const QString second = QStringLiteral("dev=127.0.0.1:%1;adr=127").arg(b.serverPort());
        a.close();
        b.close(); // nothing listens: each exchange is refused at once
        ExchangeController controller;
        controller.setDebugLines(false);
        QSignalSpy idle(&controller, &ExchangeController::idle);
        const auto run = [&](const QString &conn) {
            controller.press(Protocol::Refresh, conn);
            return idle.wait(10000);
        };
        QVERIFY(run(first));
        QVERIFY(run(first));
        QCOMPARE(controller.failures(), 2);
        QVERIFY(run(second));
        QCOMPARE(controller.failures(), 1);
        QVERIFY(run(first));
        QCOMPARE(controller.failures(), 1);
    }

    // A driver call that does not return (held here as a stuck driver would hold it) ends the exchange within its
    // budget and a second: the worker is left behind, the port refused while the call is held, other ports served,
    // and once the call returns the port is tried again.
    void stuckDriverLeavesTheWorkerBehind()
    {
        auto serial = ScriptedPeer::pty({{0, replyFrame("after the driver let go")}});
        auto tcp = ScriptedPeer::tcp({{0, replyFrame("another port")}});
        const QString port = serial->device();
        std::mutex mutex;
        std::condition_variable wake;
        bool hold = true;
        int held = 0;
        SerialGuard::DriverCall::setTestHook([&](const QString &where) {
            std::unique_lock<std::mutex> lock(mutex);
            if (where != port || !hold)
                return;
            ++held;
            wake.wait(lock, [&] { return !hold; });
        });
        struct Unhook {
            ~Unhook() { SerialGuard::DriverCall::setTestHook(nullptr); }
        } unhook;
        const auto release = [&] {
            const std::lock_guard<std::mutex> lock(mutex);
            hold = false;
            wake.notify_all();
        };

        ExchangeController controller;
        controller.setDebugLines(false);
        QSignalSpy ended(&controller, &ExchangeController::ended);
        QSignalSpy idle(&controller, &ExchangeController::idle);
        const QString conn = QStringLiteral("dev=%1;adr=127;timeout=0").arg(port);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(controller.press(Protocol::Refresh, conn));
        QVERIFY(idle.wait(15000));
        // The open's budget (1 s at least) and the grace; the watch looks every quarter second.
        QVERIFY2(clock.elapsed() >= 2000 && clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(ended.count(), 1);
        ExchangeResult result = ended.takeFirst().at(0).value<ExchangeResult>();
        QCOMPARE(result.error.kind, ExchangeError::DriverStuck);
        QCOMPARE(result.error.message(),
                 QStringLiteral("The port %1 does not respond (its driver did not return within 2 s)").arg(port));
        QCOMPARE(result.exchange.outcome, ExchangeError::DriverStuck);
        QCOMPARE(controller.failures(), 1);
        QCOMPARE(controller.stuckPorts(), QStringList{port});

        // The same port again: refused at once, and its driver is not called a second time.
        QVERIFY(controller.press(Protocol::Refresh, conn));
        QVERIFY(idle.wait(5000));
        QCOMPARE(ended.count(), 1);
        QCOMPARE(ended.takeFirst().at(0).value<ExchangeResult>().error.kind, ExchangeError::DriverStuck);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            QCOMPARE(held, 1);
        }

        // Another port is served by a new worker.
        QVERIFY(controller.press(Protocol::Refresh, QStringLiteral("dev=%1;adr=127").arg(tcp->device())));
        QVERIFY(idle.wait(10000));
        QCOMPARE(ended.count(), 1);
        QVERIFY(ended.takeFirst().at(0).value<ExchangeResult>().isPage());

        // The driver lets go: the worker left behind ends, and the port is the operator's again.
        release();
        QTRY_VERIFY_WITH_TIMEOUT(controller.stuckPorts().isEmpty(), 10000);
        QVERIFY(controller.press(Protocol::Refresh, conn));
        QVERIFY(idle.wait(10000));
        QCOMPARE(ended.count(), 1);
        result = ended.takeFirst().at(0).value<ExchangeResult>();
        QVERIFY2(result.isPage(), qPrintable(result.error.message()));
    }

    // A press made the moment a page arrives is not lost, 50 times in a row, also with busy loops beside it.
    void pressFromThePageSlot()
    {
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false)));
        ExchangeController controller;
        controller.setDebugLines(false);
        const int presses = 50;
        int pages = 0;
        int idles = 0;
        connect(&controller, &ExchangeController::ended, this, [&] {
            // The worker's thread may not have ended yet: the press must wait for it, not be lost.
            if (++pages <= presses)
                controller.press(Protocol::NextPage, connTo(device));
        });
        connect(&controller, &ExchangeController::idle, this, [&] { ++idles; });
        BusyLoops load(2);
        controller.press(Protocol::NextPage, connTo(device));
        QVERIFY2(QTest::qWaitFor([&] { return pages == presses + 1 && !controller.isBusy(); }, 60000),
                 qPrintable(QStringLiteral("%1 pages").arg(pages)));
        QCOMPARE(idles, 1); // a waiting press runs before the controller goes idle
        QVERIFY(device.waitForLog(QStringLiteral("tx "), true));
        QCOMPARE(subCommands(device).size(), presses + 1);
        QVERIFY(answeredInTurn(device));
    }

    // The slow devices below answer 2 s after the request, so that a press the test makes once it has seen the
    // request at the device still falls into the exchange on a loaded machine.

    // A press while the operator's own exchange runs is ignored as a whole: it is refused at once, and it never
    // runs, then or later. The next press after the exchange is the one the device sees next.
    void pressDuringOwnExchangeIgnored()
    {
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false) +
                             QStringList{QStringLiteral("--delay"), QStringLiteral("2000")}));
        ExchangeController controller;
        controller.setDebugLines(false);
        QSignalSpy started(&controller, &ExchangeController::started);
        QSignalSpy idle(&controller, &ExchangeController::idle);
        QVERIFY(controller.press(Protocol::Refresh, connTo(device)));
        QVERIFY(device.waitForLog(QStringLiteral("rx 7f 42 00"), true));
        QVERIFY(!controller.press(Protocol::NextPage, connTo(device)));
        QCOMPARE(controller.connection(), connTo(device));
        QVERIFY(idle.wait(10000));
        QVERIFY(controller.press(Protocol::PreviousPage, connTo(device)));
        QVERIFY(device.waitForLog(QStringLiteral("rx 7f 42 02"), true));
        QVERIFY(QTest::qWaitFor([&] { return !controller.isBusy(); }, 10000));
        QCOMPARE(subCommands(device), (QList<int>{0x00, 0x02}));
        QCOMPARE(started.count(), 2);
        QVERIFY(answeredInTurn(device));
    }

    // Presses during a slow live refresh: the latest one runs right after it with its own sub-command, the earlier
    // ones not, and before the next refresh.
    void latestPressRunsAfterARefresh()
    {
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false) +
                             QStringList{QStringLiteral("--delay"), QStringLiteral("2000")}));
        ExchangeController controller;
        controller.setDebugLines(false);
        QSignalSpy started(&controller, &ExchangeController::started);
        controller.setLiveConnection(connTo(device));
        controller.setLiveInterval(ExchangeController::MaxLiveInterval); // one refresh, then none for a day
        controller.setLive(true);
        QVERIFY(device.waitForLog(QStringLiteral("rx 7f 42 00"), true));
        QVERIFY(controller.press(Protocol::NextPage, connTo(device)));
        QVERIFY(controller.press(Protocol::PreviousPage, connTo(device))); // replaces ">": only the latest waits
        QVERIFY(QTest::qWaitFor([&] { return subCommands(device).size() == 2 && !controller.isBusy(); }, 10000));
        QCOMPARE(subCommands(device), (QList<int>{0x00, 0x02}));
        QCOMPARE(started.count(), 2);
        QCOMPARE(started.at(0).at(2).toBool(), true); // the refresh
        QCOMPARE(started.at(1).at(0).toInt(), int(Protocol::PreviousPage));
        QCOMPARE(started.at(1).at(2).toBool(), false); // a press, not a refresh
        QVERIFY(answeredInTurn(device));
    }

    // A press that waits for a refresh runs with the string of its own moment, not with what was typed since.
    void pendingPressKeepsItsString()
    {
        DeviceFixture slow, other;
        QVERIFY(slow.start(DeviceFixture::lineArgs(false) +
                           QStringList{QStringLiteral("--delay"), QStringLiteral("2000")}));
        QVERIFY(other.start(DeviceFixture::lineArgs(false)));
        ExchangeController controller;
        controller.setDebugLines(false);
        controller.setLiveConnection(connTo(slow));
        controller.setLiveInterval(ExchangeController::MaxLiveInterval);
        controller.setLive(true);
        QVERIFY(slow.waitForLog(QStringLiteral("rx "), true));
        QVERIFY(controller.press(Protocol::PreviousPage, connTo(other)));
        controller.setLiveConnection(QStringLiteral("dev=/dev/quilvex-no-such-port"));
        QVERIFY(other.waitForLog(QStringLiteral("rx 7f 42 02"), true, 10000));
        QCOMPARE(subCommands(slow), QList<int>{0x00});
        QCOMPARE(controller.connection(), connTo(other));
    }

    // Esc and then a press gets past a slow exchange: the press waits for the cut exchange to stop, then runs.
    void pressAfterCancelRuns()
    {
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false) +
                             QStringList{QStringLiteral("--delay"), QStringLiteral("3000")}));
        DeviceFixture quick;
        QVERIFY(quick.start(DeviceFixture::lineArgs(false)));
        ExchangeController controller;
        controller.setDebugLines(false);
        QVERIFY(controller.press(Protocol::Refresh, connTo(device)));
        QVERIFY(device.waitForLog(QStringLiteral("rx 7f 42 00"), true));
        controller.cancel();
        QVERIFY(controller.press(Protocol::NextPage, connTo(quick)));
        QVERIFY(quick.waitForLog(QStringLiteral("rx 7f 42 01"), true, 10000));
    }

    // On an idle controller a press starts the exchange at once, before any event is handled.
    void idlePressStartsAtOnce()
    {
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false)));
        ExchangeController controller;
        StdoutCapture out;
        controller.press(Protocol::NextPage, connTo(device));
        QVERIFY(controller.isBusy());
        QElapsedTimer clock;
        clock.start();
        while (!out.text().contains("run\n") && clock.elapsed() < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        QCOMPARE(out.text(), QByteArray("run\n"));
        QSignalSpy pages(&controller, &ExchangeController::ended);
        QVERIFY(pages.wait(10000));
        QCOMPARE(pages.at(0).at(0).value<ExchangeResult>().frame.left(2).toHex(), QByteArray("7f42"));
    }

    // Each refresh starts an interval after the previous exchange ended; off means no more requests.
    void liveCadence()
    {
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false)));
        const int interval = 200;
        ExchangeController controller;
        controller.setDebugLines(false);
        controller.setLiveInterval(interval);
        controller.setLiveConnection(connTo(device));
        QElapsedTimer clock;
        clock.start();
        RequestClock requests(device, clock);
        controller.setLive(true);
        QVERIFY(requests.waitFor(8, 8 * (interval + 2000)));
        for (qint64 gap : requests.gaps())
            QVERIFY2(gap >= interval, qPrintable(requests.text()));
        QVERIFY(subCommands(device).count(0x00) == subCommands(device).size());
        QVERIFY(answeredInTurn(device));
        QVERIFY(controller.lastPageTime().isValid());
        QCOMPARE(controller.failures(), 0);

        controller.setLive(false);
        QVERIFY(QTest::qWaitFor([&] { return !controller.isBusy(); }, 10000));
        const int before = subCommands(device).size();
        // A press later than any refresh would have come: the device's next request is the press's.
        QSignalSpy idle(&controller, &ExchangeController::idle);
        QTimer::singleShot(interval + 100, &controller, [&] { controller.press(Protocol::NextPage, connTo(device)); });
        QVERIFY(idle.wait(10000));
        QVERIFY(device.waitForLog(QStringLiteral("tx "), true));
        QCOMPARE(subCommands(device).mid(before), QList<int>{0x01});
    }

    // A silent spell keeps the pace (the interval after each failed exchange) and counts the failures; the page's
    // time stays that of the last good page, and a page ends the count.
    void liveThroughFailures()
    {
        DeviceFixture good, silent;
        QVERIFY(good.start(DeviceFixture::lineArgs(false)));
        QVERIFY(silent.start(DeviceFixture::lineArgs(false) + QStringList{QStringLiteral("--silent")}));
        const int interval = 200;
        ExchangeController controller;
        controller.setDebugLines(false);
        controller.setLiveInterval(interval);
        controller.setLiveConnection(connTo(good));
        int pages = 0;
        connect(&controller, &ExchangeController::ended, this, [&](const ExchangeResult &result) {
            if (result.isPage())
                ++pages;
        });
        controller.setLive(true);
        QVERIFY(QTest::qWaitFor([&] { return pages > 0; }, 10000));
        const QDateTime firstPage = controller.lastPageTime();

        QElapsedTimer clock;
        clock.start();
        RequestClock requests(silent, clock);
        // timeout=200: 200 ms of silence end each exchange.
        controller.setLiveConnection(connTo(silent, QStringLiteral(";timeout=200")));
        QVERIFY(QTest::qWaitFor(
            [&] {
                requests.poll();
                return controller.failures() >= 1;
            },
            10000));
        const QDateTime lastGood = controller.lastPageTime();
        QVERIFY(lastGood >= firstPage);
        QVERIFY(requests.waitFor(5, 15000));
        for (qint64 gap : requests.gaps())
            QVERIFY2(gap >= interval + 200 - 60, qPrintable(requests.text()));
        QVERIFY(controller.failures() >= 4);
        QCOMPARE(controller.lastPageTime(), lastGood);

        const int pagesBefore = pages;
        controller.setLiveConnection(connTo(good));
        QVERIFY(QTest::qWaitFor([&] { return pages > pagesBefore; }, 10000));
        QCOMPARE(controller.failures(), 0);
        QVERIFY(controller.lastPageTime() > firstPage);
    }

    // A press during live view goes before the next refresh, and the refreshes go on after it.
    void pressGoesFirst()
    {
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false) +
                             QStringList{QStringLiteral("--delay"), QStringLiteral("300")}));
        ExchangeController controller;
        controller.setDebugLines(false);
        controller.setLiveInterval(200);
        controller.setLiveConnection(connTo(device));
        controller.setLive(true);
        QVERIFY(device.waitForLog(QStringLiteral("rx "), true));
        controller.press(Protocol::NextPage, connTo(device)); // the first refresh still waits for its reply
        QVERIFY(QTest::qWaitFor([&] { return subCommands(device).size() >= 3; }, 15000));
        QCOMPARE(subCommands(device).mid(0, 3), (QList<int>{0x00, 0x01, 0x00}));
        QVERIFY(answeredInTurn(device));
    }

    // Cancel against a device that drips its reply for minutes: progress first after about 300 ms, then at most
    // five times a second with growing counts; cut short within a slice, with no failure told; the next press
    // goes out at once.
    void cancelDuringDrip()
    {
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false) +
                             QStringList{QStringLiteral("--oversize"), QStringLiteral("100000"),
                                         QStringLiteral("--drip"), QStringLiteral("20")}));
        ExchangeController controller;
        controller.setDebugLines(false);
        QElapsedTimer clock;
        QVector<qint64> shown;
        QVector<int> counts;
        connect(&controller, &ExchangeController::progress, this, [&](int bytes) {
            shown << clock.elapsed();
            counts << bytes;
        });
        QSignalSpy ended(&controller, &ExchangeController::ended);
        QSignalSpy cancelled(&controller, &ExchangeController::cancelled);
        QSignalSpy idle(&controller, &ExchangeController::idle);
        int progressAtNext = -1; // what had been shown when the next exchange started
        connect(&controller, &ExchangeController::started, this, [&] {
            if (idle.count() > 0)
                progressAtNext = shown.size();
        });

        clock.start();
        controller.press(Protocol::Refresh, connTo(device));
        QVERIFY(QTest::qWaitFor([&] { return shown.size() >= 4; }, 15000));
        QVERIFY(!controller.press(Protocol::NextPage, connTo(device))); // the operator's own exchange runs
        controller.cancel();
        QVERIFY(idle.wait(3000));
        QCOMPARE(cancelled.count(), 1);
        QCOMPARE(ended.count(), 0);
        QVERIFY(!controller.isBusy());

        QVERIFY2(shown.first() >= ExchangeController::ProgressDelayMs - 5, qPrintable(QString::number(shown.first())));
        for (int i = 1; i < shown.size(); ++i) {
            QVERIFY(shown[i] - shown[i - 1] >= ExchangeController::ProgressIntervalMs - 5);
            QVERIFY(counts[i] > counts[i - 1]);
        }
        const int progressCount = shown.size();
        QCOMPARE(subCommands(device), QList<int>{0x00});

        // No progress of the cancelled exchange comes late: none between the cancel and the next start.
        controller.press(Protocol::NextPage, connTo(device));
        QVERIFY(device.waitForLog(QStringLiteral("rx 7f 42 01"), true, 3000));
        QCOMPARE(progressAtNext, progressCount);
    }
};

QTEST_GUILESS_MAIN(TestExchangeController)
#include "tst_exchangecontroller.moc"
