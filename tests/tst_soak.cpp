// Thousands of exchanges in a row through the real worker against real quilvex-device processes, with modes and
// faults mixed: memory must not grow with the number of exchanges.
#include "devicefixture.h"
#include "mythread.h"
#include "peer.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

class TestSoak : public QObject
{
    Q_OBJECT

private slots:
    void exchangesDoNotGrowMemory()
    {
        const int total = qEnvironmentVariableIntValue("QUILVEX_SOAK_EXCHANGES") > 0
                              ? qEnvironmentVariableIntValue("QUILVEX_SOAK_EXCHANGES")
                              : 2000;
        const int warmUp = total / 10;

        // Fast outcomes only, so the run stays short: good pages, bad CRC, hang-up, oversize, refused, no port.
        const QStringList tcp{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--quiet")};
        DeviceFixture good, badCrc, hangUp, oversize;
        QVERIFY(good.start(tcp));
        QVERIFY(badCrc.start(tcp + QStringList{QStringLiteral("--bad-crc")}));
        QVERIFY(hangUp.start(tcp + QStringList{QStringLiteral("--hang-up")}));
        QVERIFY(oversize.start(tcp + QStringList{QStringLiteral("--oversize"), QStringLiteral("20000")}));
        const auto conn = [](const DeviceFixture &d) { return QStringLiteral("dev=%1;adr=127").arg(d.dev()); };
        const QStringList conns{conn(good),
                                conn(good),
                                conn(badCrc),
                                conn(hangUp),
                                conn(good),
                                conn(oversize),
                                QStringLiteral("dev=127.0.0.1:1;adr=127"),
                                QStringLiteral("dev=/dev/quilvex-no-such-port")};

        MyThread worker;
        int pages = 0, failures = 0;
        connect(&worker, &MyThread::response, this, [&] { ++pages; });
        connect(&worker, &MyThread::ended, this, [&](const ExchangeResult &result) {
            if (!result.isPage())
                ++failures;
        });

        long afterWarmUp = 0;
        bool allEnded = true;
        {
            StdoutCapture quiet; // thousands of "run" lines are not worth keeping
            for (int i = 0; i < total && allEnded; ++i) {
                worker.mConn = conns.at(i % conns.size());
                worker.request(i % 3 + 1);
                allEnded = worker.wait(20000);
                QCoreApplication::processEvents();
                if (i + 1 == warmUp)
                    afterWarmUp = residentKb(QCoreApplication::applicationPid());
            }
            QCoreApplication::processEvents();
        }
        QVERIFY(allEnded);
        const long atEnd = residentKb(QCoreApplication::applicationPid());

        QCOMPARE(pages + failures, total);
        int goodOnes = 0;
        for (int i = 0; i < total; ++i)
            goodOnes += conns.at(i % conns.size()) == conn(good);
        QCOMPARE(pages, goodOnes);
        qInfo("resident after %d exchanges: %ld kB, after %d: %ld kB", warmUp, afterWarmUp, total, atEnd);
#ifdef __SANITIZE_ADDRESS__
        // AddressSanitizer holds freed memory in quarantine, so resident size says nothing here; LeakSanitizer
        // checks at exit instead that nothing was lost.
        return;
#endif
        QVERIFY2(atEnd - afterWarmUp < 2048, qPrintable(QStringLiteral("grew by %1 kB").arg(atEnd - afterWarmUp)));
    }
};

QTEST_GUILESS_MAIN(TestSoak)
#include "tst_soak.moc"
