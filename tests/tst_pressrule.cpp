// The window's press rule against the real quilvex-device process: no press is lost, presses made during an
// exchange do not pile up, and exchanges never overlap. Requests are counted where they arrive, at the device.
#include "devicefixture.h"
#include "operatorwindow.h"
#include "peer.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Spins on every core but one while it lives, so the worker, the GUI thread and the device compete for time.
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

// The request lines the device logged, and the tx lines that answered them, must alternate: a second request
// while a reply is still owed would be an overlap.
bool noOverlap(const DeviceFixture &device)
{
    bool owed = false;
    for (const QString &line : device.log()) {
        if (line.startsWith(QLatin1String("rx "))) {
            if (owed)
                return false;
            owed = true;
        } else if (line.startsWith(QLatin1String("tx "))) {
            owed = false;
        }
    }
    return true;
}

} // namespace

class TestPressRule : public QObject
{
    Q_OBJECT

private slots:
    // A press made the moment a page arrives is not lost, 50 times in a row, also with busy loops beside it.
    void pressFromThePageSlot()
    {
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false)));
        OperatorWindow w;
        w.conn->setText(QStringLiteral("dev=%1;adr=127").arg(device.dev()));

        const int presses = 50;
        int pages = 0;
        // textChanged comes from inside the window's page handler, while the worker's thread may not have ended.
        connect(w.display, &QTextEdit::textChanged, this, [&] {
            if (++pages <= presses)
                w.press(2);
        });
        BusyLoops load(2);
        w.press(2);
        QVERIFY2(QTest::qWaitFor([&] { return pages == presses + 1; }, 60000),
                 qPrintable(QStringLiteral("%1 pages").arg(pages)));
        QVERIFY(device.waitForLog(QStringLiteral("tx "), true));
        QCOMPARE(subCommands(device).size(), presses + 1);
        QVERIFY(noOverlap(device));
    }

    // Presses during a slow reply: the latest one runs after it with its own sub-command, the earlier ones not.
    void latestPressRunsAfter()
    {
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false) +
                             QStringList{QStringLiteral("--delay"), QStringLiteral("500")}));
        OperatorWindow w;
        w.conn->setText(QStringLiteral("dev=%1;adr=127").arg(device.dev()));

        w.press(3); // refresh, answered in 500 ms
        QVERIFY(device.waitForLog(QStringLiteral("rx 7f 42 00"), true));
        w.press(2);
        w.press(1); // replaces the ">" above: only the latest press waits
        QVERIFY(QTest::qWaitFor([&] { return subCommands(device).size() == 2; }, 10000));
        QVERIFY(device.waitForLog(QStringLiteral("tx 7f 42 02"), true));
        // Had both presses been kept, ">" would have come second.
        QCOMPARE(subCommands(device), (QList<int>{0x00, 0x02}));
        QVERIFY(noOverlap(device));
    }

    // A press while another's connection string is typed in runs with the string of its own moment.
    void pendingPressKeepsItsString()
    {
        DeviceFixture slow, other;
        QVERIFY(
            slow.start(DeviceFixture::lineArgs(false) + QStringList{QStringLiteral("--delay"), QStringLiteral("400")}));
        QVERIFY(other.start(DeviceFixture::lineArgs(false)));
        OperatorWindow w;
        w.conn->setText(QStringLiteral("dev=%1;adr=127").arg(slow.dev()));
        w.press(2);
        QVERIFY(slow.waitForLog(QStringLiteral("rx "), true));
        w.conn->setText(QStringLiteral("dev=%1;adr=127").arg(other.dev()));
        w.press(1);
        w.conn->setText(QStringLiteral("dev=/dev/quilvex-no-such-port"));
        QVERIFY(other.waitForLog(QStringLiteral("rx 7f 42 02"), true, 10000));
        QCOMPARE(subCommands(slow), QList<int>{0x01});
    }

    // On an idle window a press starts the exchange at once, before the GUI thread has done anything else.
    void idlePressStartsAtOnce()
    {
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false)));
        OperatorWindow w;
        w.conn->setText(QStringLiteral("dev=%1;adr=127").arg(device.dev()));
        StdoutCapture out;
        w.press(2);
        // No event is processed while waiting: the worker must have been started by the press itself.
        QElapsedTimer clock;
        clock.start();
        while (!out.text().contains("run\n") && clock.elapsed() < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        QCOMPARE(out.text(), QByteArray("run\n"));
        QVERIFY(QTest::qWaitFor([&] { return !w.page().trimmed().isEmpty(); }, 10000));
    }
};

QTEST_MAIN(TestPressRule)
#include "tst_pressrule.moc"
