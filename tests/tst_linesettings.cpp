// The serial framing keys reach the line: the link opens a pseudo-terminal, and the test reads the terminal's
// settings back while the link holds it open. And timeout= is the first-reply budget.
#include "devicelink.h"
#include "peer.h"

#include <QElapsedTimer>
#include <QtTest>

#include <termios.h>
#include <unistd.h>

namespace {} // namespace

class TestLineSettings : public QObject
{
    Q_OBJECT

private slots:
    // Linux's pseudo-terminal driver keeps every c_cflag bit a program sets except CSIZE and PARENB, which it
    // forces to CS8 and off. So the test reads back what the driver keeps: PARODD (odd against even), CMSPAR
    // (mark and space), CSTOPB (two stop bits), CRTSCTS and the speed. Each row starts the terminal from the
    // opposite of what it expects, so a link that leaves the line alone is caught.
    void framing_data()
    {
        QTest::addColumn<QString>("items");
        QTest::addColumn<uint>("set");   // c_cflag bits the link must have set
        QTest::addColumn<uint>("clear"); // and those it must have cleared
        QTest::addColumn<uint>("speed");
        const uint flow = CRTSCTS;
        QTest::newRow("old string: 8N1") << QStringLiteral("baud=19200") << 0u << uint(CSTOPB | CMSPAR | flow)
                                         << uint(B19200);
        QTest::newRow("8E1") << QStringLiteral("parity=E") << 0u << uint(PARODD | CSTOPB | CMSPAR | flow)
                             << uint(B9600);
        QTest::newRow("7O2") << QStringLiteral("data=7;parity=odd;stop=2;baud=2400") << uint(PARODD | CSTOPB)
                             << uint(CMSPAR | flow) << uint(B2400);
        QTest::newRow("mark") << QStringLiteral("parity=mark") << uint(CMSPAR | PARODD) << uint(CSTOPB | flow)
                              << uint(B9600);
        QTest::newRow("space, 2 stops") << QStringLiteral("parity=space;stop=2") << uint(CMSPAR | CSTOPB)
                                        << uint(PARODD | flow) << uint(B9600);
    }

    void framing()
    {
        QFETCH(QString, items);
        QFETCH(uint, set);
        QFETCH(uint, clear);
        QFETCH(uint, speed);

        TestPty pty;
        QVERIFY(!pty.path.isEmpty());
        termios before{};
        QCOMPARE(::tcgetattr(pty.slave, &before), 0);
        before.c_cflag = (before.c_cflag & ~tcflag_t(set)) | tcflag_t(clear);
        ::cfsetspeed(&before, speed == B9600 ? B4800 : B9600);
        QCOMPARE(::tcsetattr(pty.slave, TCSANOW, &before), 0);
        termios check{};
        QCOMPARE(::tcgetattr(pty.slave, &check), 0);
        QCOMPARE(uint(check.c_cflag & clear), clear); // the driver keeps these bits, so the test can see them

        DeviceLink link;
        link.parse(QStringLiteral("dev=%1;adr=127;%2").arg(pty.path, items).toUtf8().constData());
        link.open();
        QVERIFY(link.mDevice && link.mDevice->isOpen());

        // The terminal's settings are the line's, whichever descriptor reads them: here the test's own.
        termios now{};
        QCOMPARE(::tcgetattr(pty.slave, &now), 0);
        QCOMPARE(uint(now.c_cflag & set), set);
        QCOMPARE(uint(now.c_cflag & clear), 0u);
        QCOMPARE(uint(::cfgetospeed(&now)), speed);
    }

    void timeout_data()
    {
        QTest::addColumn<QString>("items");
        QTest::addColumn<int>("least");
        QTest::addColumn<int>("most");
        // The budget is spent in 100 ms slices: timeout / 100 + 1 of them.
        QTest::newRow("timeout=300") << QStringLiteral(";timeout=300") << 300 << 2500;
        QTest::newRow("timeout=0") << QStringLiteral(";timeout=0") << 0 << 1500;
        QTest::newRow("bad value keeps 6 s") << QStringLiteral(";timeout=-5") << 5900 << 12000;
    }

    // A silent device: the link gives up after the budget that timeout= sets.
    void timeout()
    {
        QFETCH(QString, items);
        QFETCH(int, least);
        QFETCH(int, most);
        ScriptedPeer::Options options;
        options.lingerMs = 20000; // silent, and connected for longer than any budget here
        auto peer = ScriptedPeer::tcp({}, options);
        DeviceLink link;
        link.parse(QStringLiteral("dev=%1;adr=127%2").arg(peer->device(), items).toUtf8().constData());
        link.open();
        QElapsedTimer clock;
        clock.start();
        const char request[5] = {0x7f, 0x42, 0x00, 0x70, char(0xb8)};
        QCOMPARE(link.transact(request, 5), 0);
        const qint64 took = clock.elapsed();
        QVERIFY2(took >= least && took < most, qPrintable(QString::number(took)));
        QCOMPARE(link.mError.kind, ExchangeError::NoReply);
    }
};

QTEST_GUILESS_MAIN(TestLineSettings)
#include "tst_linesettings.moc"
