// Every fault of the device or the line, end to end: the real window (offscreen) drives the real worker against
// the real quilvex-device process.
#include "devicefixture.h"
#include "operatorwindow.h"
#include "peer.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

namespace {

const QString noReply = QStringLiteral("No reply from the device");
const QString badChecksum = QStringLiteral("The reply failed its checksum");

// A loopback port on which nothing listens: bound once, then released.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// Measures the longest stretch in which a timer on the GUI thread could not fire.
class Heartbeat : public QObject
{
public:
    Heartbeat()
    {
        mTimer.setInterval(20);
        connect(&mTimer, &QTimer::timeout, this, [this] { mLongestGap = qMax(mLongestGap, mClock.restart()); });
        mClock.start();
        mTimer.start();
    }
    // The stretch still open counts too: an exchange may end before the first beat.
    qint64 longestGap() const { return qMax(mLongestGap, mClock.elapsed()); }

private:
    QTimer mTimer;
    QElapsedTimer mClock;
    qint64 mLongestGap = 0;
};

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void matrix_data()
    {
        QTest::addColumn<QStringList>("deviceArgs"); // empty: no device is started
        QTest::addColumn<QString>("conn");           // %1 stands for the device's endpoint
        QTest::addColumn<bool>("page");
        QTest::addColumn<int>("count"); // bytes reported by "<>": 0, -1 for some, or the exact number
        QTest::addColumn<QString>("status");

        const QStringList tcp{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")};
        const QString dev = QStringLiteral("dev=%1;adr=127");
        auto with = [&](std::initializer_list<QString> more) { return tcp + QStringList(more); };
        auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };

        row("good page") << tcp << dev << true << 0 << QString();
        row("good page over a pseudo-terminal")
            << QStringList{QStringLiteral("--serial")} << dev << true << 0 << QString();
        row("silent device") << with({QStringLiteral("--silent")}) << dev << false << 0 << noReply;
        row("bad CRC") << with({QStringLiteral("--bad-crc")}) << dev << false << -1 << badChecksum;
        row("slow accept, 1 s") << with({QStringLiteral("--accept-delay"), QStringLiteral("1000")}) << dev << true << 0
                                << QString();
        row("pause mid-reply") << with({QStringLiteral("--pause-mid"), QStringLiteral("400")}) << dev << false << -1
                               << badChecksum;
        row("oversize reply") << with({QStringLiteral("--oversize"), QStringLiteral("20000")}) << dev << false << 20005
                              << QStringLiteral("The reply is longer than 16,383 bytes");
        // Well inside the link's gap of 90 ms: on a busy machine a 50 ms drip has come late enough to
        // end the reply, which tells nothing about the tool.
        row("drip, 20 ms apart") << with({QStringLiteral("--drip"), QStringLiteral("20")}) << dev << true << 0
                                 << QString();
        // %1 in the status stands for the device's endpoint too.
        row("hang-up after the request") << with({QStringLiteral("--hang-up")}) << dev << false << 0
                                         << QStringLiteral("Connection closed by %1 without a reply");
        const QString refused = QStringLiteral("127.0.0.1:%1").arg(closedPort());
        row("connection refused") << QStringList() << QStringLiteral("dev=%1;adr=127").arg(refused) << false << 0
                                  << QStringLiteral("Connection refused by %1").arg(refused);
        row("serial port that does not exist")
            << QStringList() << QStringLiteral("dev=/dev/quilvex-no-such-port;adr=127") << false << 0
            << QStringLiteral("Cannot open /dev/quilvex-no-such-port: No such port");
        row("host name that does not resolve")
            << QStringList() << QStringLiteral("dev=no-such-host.invalid:10001;adr=127") << false << 0
            << QStringLiteral("Host not found: no-such-host.invalid");
    }

    void matrix()
    {
        QFETCH(QStringList, deviceArgs);
        QFETCH(QString, conn);
        QFETCH(bool, page);
        QFETCH(int, count);
        QFETCH(QString, status);

        DeviceFixture device;
        if (!deviceArgs.isEmpty()) {
            QVERIFY(device.start(deviceArgs + QStringList{QStringLiteral("--quiet")}));
            conn = conn.arg(device.dev());
            if (status.contains(QLatin1String("%1")))
                status = status.arg(device.dev());
        }

        OperatorWindow w;
        w.window.show();
        Heartbeat heartbeat;
        bool ended = false;
        QString printed;
        {
            // Only the exchange's own lines: test failures must still reach the log.
            StdoutCapture out;
            w.conn->setText(conn);
            w.press(3);
            ended = page ? QTest::qWaitFor([&] { return !w.page().trimmed().isEmpty(); }, 15000)
                         : w.waitForStatus(status, 15000);
            // Anything else the exchange might wrongly send or print comes before its thread has ended.
            ended = ended && w.waitForExchangeEnd();
            printed = QString::fromLatin1(out.text());
        }
        QVERIFY2(ended, qPrintable(QStringLiteral("page \"%1\", status \"%2\"").arg(w.page(), w.status())));
        QCOMPARE(w.status(), status);
        QCOMPARE(!w.page().trimmed().isEmpty(), page);
        QVERIFY2(heartbeat.longestGap() < 1000,
                 qPrintable(QStringLiteral("GUI thread stalled for %1 ms").arg(heartbeat.longestGap())));

        if (page) {
            QCOMPARE(printed, QStringLiteral("run\n"));
            return;
        }
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^run\\nir=(\\d+), mCRC16=(\\d+)\\n$")).match(printed);
        QVERIFY2(m.hasMatch(), qPrintable(printed));
        const int reported = m.captured(1).toInt();
        const int remainder = m.captured(2).toInt();
        if (count == 0) {
            QCOMPARE(reported, 0);
            QCOMPARE(remainder, 47216); // the request's own CRC: nothing arrived to check
        } else {
            // A reply that fails its checksum never has a remainder of 0; one that is only too long may check.
            QVERIFY(reported > 0 && (remainder != 0 || status != badChecksum));
            if (count > 0)
                QCOMPARE(reported, count);
        }
    }

    // Closing the window while its exchange waits on a silent device, again and again: no crash, no Qt fatal
    // message about a thread destroyed while running, and each close is prompt.
    void closeMidExchange()
    {
        DeviceFixture device;
        QVERIFY(device.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--silent"),
                              QStringLiteral("--quiet")}));
        const QString conn = QStringLiteral("dev=%1;adr=127").arg(device.dev());
        qint64 slowest = 0;
        for (int i = 0; i < 50; ++i) {
            auto *w = new OperatorWindow;
            w->conn->setText(conn);
            w->press(i % 3 + 1);
            // Not a wait for something: the close lands at a different moment of the exchange each time, in the
            // connect, in the wait, anywhere.
            QTest::qWait(10 + (i * 7) % 60);
            QElapsedTimer clock;
            clock.start();
            delete w;
            slowest = qMax(slowest, clock.elapsed());
        }
        QVERIFY2(slowest < 1500, qPrintable(QString::number(slowest)));
        QVERIFY(device.running());
    }
};

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
