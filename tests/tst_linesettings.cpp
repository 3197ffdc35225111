// The serial framing keys reach the line: the link opens a pseudo-terminal, and the test reads the terminal's
// settings back while the link holds it open. And timeout= is the first-reply budget.
#include "devicelink.h"
#include "peer.h"

#include <QElapsedTimer>
#include <QtTest>

#include <climits>

#include <poll.h>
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

    // Settings the port refuses are reported, and no request goes out on a line set up wrong. Linux's
    // pseudo-terminals refuse a speed of 0 or below, 6 and 7 data bits and even parity (Qt reads the settings back,
    // and the driver keeps CS8 and no parity bit); they take everything else. The refusal named is the first in the
    // order the link sets up the line: speed, flow control, parity, data bits, stop bits.
    void refused_data()
    {
        QTest::addColumn<QString>("items");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message"); // %1 is the port, Qt's own text follows
        QTest::newRow("baud 0") << QStringLiteral("baud=0") << int(ExchangeError::BaudRefused)
                                << QStringLiteral("Cannot set %1 to 0 baud: ");
        QTest::newRow("negative baud") << QStringLiteral("baud=-9600") << int(ExchangeError::BaudRefused)
                                       << QStringLiteral("Cannot set %1 to -9600 baud: ");
        QTest::newRow("baud not a number") << QStringLiteral("baud=fast") << int(ExchangeError::BaudRefused)
                                           << QStringLiteral("Cannot set %1 to 0 baud: ");
        QTest::newRow("6 data bits") << QStringLiteral("data=6") << int(ExchangeError::DataBitsRefused)
                                     << QStringLiteral("Cannot set %1 to 6 data bits: ");
        QTest::newRow("7 data bits") << QStringLiteral("data=7;stop=2") << int(ExchangeError::DataBitsRefused)
                                     << QStringLiteral("Cannot set %1 to 7 data bits: ");
        QTest::newRow("even parity") << QStringLiteral("parity=even") << int(ExchangeError::ParityRefused)
                                     << QStringLiteral("Cannot set %1 to even parity: ");
        QTest::newRow("parity before data bits")
            << QStringLiteral("data=7;parity=E") << int(ExchangeError::ParityRefused)
            << QStringLiteral("Cannot set %1 to even parity: ");
        QTest::newRow("speed first") << QStringLiteral("data=7;parity=E;baud=0") << int(ExchangeError::BaudRefused)
                                     << QStringLiteral("Cannot set %1 to 0 baud: ");
    }

    void refused()
    {
        QFETCH(QString, items);
        QFETCH(int, kind);
        QFETCH(QString, message);
        TestPty pty;
        QVERIFY(!pty.path.isEmpty());
        DeviceLink link;
        link.parse(QStringLiteral("dev=%1;adr=127;timeout=300;%2").arg(pty.path, items).toUtf8().constData());
        link.open();
        QCOMPARE(int(link.mError.kind), kind);
        QVERIFY(link.mError.openFailed());
        QVERIFY(!link.mError.detail.isEmpty());
        QCOMPARE(link.mError.message(), message.arg(pty.path) + link.mError.detail);

        const char request[5] = {0x7f, 0x42, 0x00, 0x70, char(0xb8)};
        QCOMPARE(link.transact(request, 5), 0);
        QCOMPARE(int(link.mError.kind), kind);
        pollfd master = {pty.master, POLLIN, 0};
        QCOMPARE(::poll(&master, 1, 0), 0); // nothing was sent
    }

    // What the pseudo-terminal takes is not reported as refused.
    void accepted_data()
    {
        QTest::addColumn<QString>("items");
        QTest::newRow("8N1 at 9600") << QStringLiteral("baud=9600");
        QTest::newRow("5 data bits, odd, 2 stops, any speed") << QStringLiteral("data=5;parity=O;stop=2;baud=123457");
        QTest::newRow("mark") << QStringLiteral("parity=M");
        QTest::newRow("space") << QStringLiteral("parity=S");
    }

    void accepted()
    {
        QFETCH(QString, items);
        TestPty pty;
        QVERIFY(!pty.path.isEmpty());
        DeviceLink link;
        link.parse(QStringLiteral("dev=%1;%2").arg(pty.path, items).toUtf8().constData());
        link.open();
        QVERIFY2(!link.mError.isError(), qPrintable(link.mError.message()));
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
        options.lingerMs = 600000; // a link that waited on would wait past the test's own time // silent, and connected
                                   // for longer than any budget here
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

    void longBudget_data()
    {
        QTest::addColumn<QString>("items");
        QTest::addColumn<qint64>("member"); // put straight into mFirstTimeout after parsing, when not 0
        QTest::newRow("timeout=2^31-1") << QStringLiteral(";timeout=2147483647") << qint64(0);
        QTest::newRow("timeout=2147483600") << QStringLiteral(";timeout=2147483600") << qint64(0);
        QTest::newRow("timeout=2^40") << QStringLiteral(";timeout=1099511627776") << qint64(0);
        QTest::newRow("member 2^31-1") << QString() << qint64(INT_MAX);
    }

    // A budget of days is no reason for arithmetic to overflow: the reply that comes at once is taken.
    void longBudget()
    {
        QFETCH(QString, items);
        QFETCH(qint64, member);
        const QByteArray reply = replyFrame("in time");
        auto peer = ScriptedPeer::tcp({{0, reply}});
        DeviceLink link;
        link.parse(QStringLiteral("dev=%1;adr=127%2").arg(peer->device(), items).toUtf8().constData());
        if (member != 0)
            link.mFirstTimeout = int(member);
        link.open();
        const char request[5] = {0x7f, 0x42, 0x00, 0x70, char(0xb8)};
        QCOMPARE(QByteArray(link.mBuf, link.transact(request, 5)), reply);
        QCOMPARE(link.mError.kind, ExchangeError::None);
    }

    void negativeBudget_data()
    {
        QTest::addColumn<int>("member");
        QTest::newRow("-1") << -1;
        QTest::newRow("-250") << -250;
        QTest::newRow("-2^31") << INT_MIN;
    }

    // A budget set below 0 on the link itself is no budget: the link looks once and gives up, it does not wait on.
    void negativeBudget()
    {
        QFETCH(int, member);
        ScriptedPeer::Options options;
        options.lingerMs = 600000; // a link that waited on would wait past the test's own time
        auto peer = ScriptedPeer::tcp({}, options);
        DeviceLink link;
        link.parse(QStringLiteral("dev=%1;adr=127").arg(peer->device()).toUtf8().constData());
        link.mFirstTimeout = member;
        link.mGapTimeout = member;
        link.open();
        const char request[5] = {0x7f, 0x42, 0x00, 0x70, char(0xb8)};
        QCOMPARE(link.transact(request, 5), 0);
        QCOMPARE(link.mError.kind, ExchangeError::NoReply);
    }
};

QTEST_GUILESS_MAIN(TestLineSettings)
#include "tst_linesettings.moc"
