// The serial guard's timing, driven with a fake blocking call: what a Windows driver does in CreateFile or a
// settings call (hold the thread until its I/O is cancelled) needs no driver to be imitated.

#include "serialguard.h"

#include <QElapsedTimer>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// A call that holds its thread for a while, or until it is cancelled; a cancel with no call under way is lost,
// as CancelSynchronousIo's is.
class FakeDriver
{
public:
    void cancel()
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        ++mCancels;
        mWake.notify_all();
    }

    // True when the call ran its course, false when it was cancelled.
    bool call(int holdMs)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        const int before = mCancels;
        return !mWake.wait_for(lock, std::chrono::milliseconds(holdMs), [&] { return mCancels != before; });
    }

    int cancels()
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        return mCancels;
    }

private:
    std::mutex mMutex;
    std::condition_variable mWake;
    int mCancels = 0;
};

constexpr int Forever = 60000; // a driver that never gives up; reaching it fails the test

} // namespace

class TestSerialGuard : public QObject
{
    Q_OBJECT

private slots:
    void openBudget_data()
    {
        QTest::addColumn<int>("replyBudget");
        QTest::addColumn<int>("openBudget");
        QTest::newRow("timeout=0") << 0 << 1000;
        QTest::newRow("scan's 300 ms") << 300 << 1000;
        QTest::newRow("the floor itself") << 1000 << 1000;
        QTest::newRow("just above") << 1001 << 1001;
        QTest::newRow("default 6 s") << 6000 << 6000;
    }

    // A small first-reply budget limits the wait for the reply, never the driver's open.
    void openBudget()
    {
        QFETCH(int, replyBudget);
        QFETCH(int, openBudget);
        QCOMPARE(SerialGuard::openBudgetMs(replyBudget), openBudget);
    }

    void slowOpenKept_data()
    {
        QTest::addColumn<int>("replyBudget");
        QTest::newRow("timeout=0") << 0;
        QTest::newRow("scan's 300 ms") << 300;
    }

    // A driver that takes a while to open a good port (longer than the reply budget, well within the floor) is
    // left to finish: the port is not closed under it.
    void slowOpenKept()
    {
        QFETCH(int, replyBudget);
        FakeDriver driver;
        bool completed = false;
        {
            const SerialGuard::CancelTimer timer(SerialGuard::openBudgetMs(replyBudget), [&] { driver.cancel(); });
            completed = driver.call(replyBudget + 150);
            QVERIFY(!timer.fired());
        }
        QVERIFY(completed);
        QCOMPARE(driver.cancels(), 0);
    }

    void heldCallCancelled_data()
    {
        QTest::addColumn<int>("budget");
        QTest::newRow("0 ms") << 0;
        QTest::newRow("50 ms") << 50;
        QTest::newRow("300 ms") << 300;
    }

    // A call the driver holds ends once the budget is spent, not before.
    void heldCallCancelled()
    {
        QFETCH(int, budget);
        FakeDriver driver;
        QElapsedTimer clock;
        clock.start();
        const SerialGuard::CancelTimer timer(budget, [&] { driver.cancel(); });
        QVERIFY(!driver.call(Forever));
        const qint64 waited = clock.elapsed();
        QVERIFY(timer.fired());
        QVERIFY2(waited >= budget, qPrintable(QString::number(waited)));
        QVERIFY2(waited < Forever / 2, qPrintable(QString::number(waited)));
    }

    // The calls after a cancelled one (the settings after an open) are cancelled in turn, each within the repeat.
    void laterCallsCancelledToo()
    {
        FakeDriver driver;
        const SerialGuard::CancelTimer timer(
            20, [&] { driver.cancel(); }, 30);
        for (int i = 0; i < 3; ++i)
            QVERIFY2(!driver.call(Forever), qPrintable(QString::number(i)));
        QVERIFY(timer.fired());
        QVERIFY(driver.cancels() >= 3);
    }

    // Once the timer goes no cancel runs: it would reach whatever the thread does next.
    void nothingCancelledAfterwards()
    {
        FakeDriver driver;
        {
            const SerialGuard::CancelTimer timer(
                0, [&] { driver.cancel(); }, 1);
            QVERIFY(!driver.call(Forever));
        }
        const int cancels = driver.cancels();
        QVERIFY(driver.call(300)); // the whole hold, uncancelled
        QCOMPARE(driver.cancels(), cancels);
    }
};

QTEST_GUILESS_MAIN(TestSerialGuard)
#include "tst_serialguard.moc"
