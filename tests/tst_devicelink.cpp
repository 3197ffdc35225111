#include "devicelink.h"
#include "peer.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QThread>
#include <QtTest>

namespace {

using Chunks = QVector<ScriptedPeer::Chunk>;

// Runs one exchange on a fresh link: parse, open, transact. Fills in the reply and the time it took.
struct Exchange {
    int count = -1;
    QByteArray reply;
    qint64 elapsedMs = 0;
    bool lastByteZero = false;
};

Exchange exchange(const QString &conn, const QByteArray &request, int firstTimeout = 1000)
{
    DeviceLink link;
    link.mFirstTimeout = firstTimeout;
    link.parse(conn.toUtf8().constData());
    QElapsedTimer clock;
    clock.start();
    link.open();
    Exchange e;
    e.count = link.transact(request.constData(), request.size());
    e.elapsedMs = clock.elapsed();
    e.reply = QByteArray(link.mBuf, e.count);
    e.lastByteZero = link.mBuf[e.count] == 0;
    return e;
}

QString devOf(const ScriptedPeer &peer)
{
    return QStringLiteral("dev=") + peer.device();
}

// A port on which nothing listens: bound once, then released.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

const QByteArray request = QByteArray::fromHex("7F4201B178");

} // namespace

class TestDeviceLink : public QObject
{
    Q_OBJECT

private slots:
    void defaults()
    {
        DeviceLink link;
        QVERIFY(link.mDevice == nullptr);
        QCOMPARE(link.mBaud, 9600);
        QCOMPARE(link.mAdr, 0);
        QCOMPARE(link.mFirstTimeout, 6000);
        QCOMPARE(link.mNextTimeout, 6000);
        QCOMPARE(link.mGapTimeout, 90);
        QCOMPARE(link.mFirst, 0);
    }

    void replyCollected_data()
    {
        QTest::addColumn<bool>("serial");
        QTest::addColumn<bool>("ipv6");
        QTest::newRow("tcp") << false << false;
        QTest::newRow("tcp over IPv6") << false << true;
        QTest::newRow("pseudo-terminal") << true << false;
    }

    // The request arrives byte for byte, and a reply sent in pieces without a long pause is collected whole.
    void replyCollected()
    {
        QFETCH(bool, serial);
        QFETCH(bool, ipv6);
        const QByteArray reply = replyFrame("Hello\n\xC0\xC1");
        const Chunks script = {{0, reply.left(4)}, {30, reply.mid(4)}};
        ScriptedPeer::Options options;
        options.ipv6 = ipv6;
        auto peer = serial ? ScriptedPeer::pty(script, options) : ScriptedPeer::tcp(script, options);
        const Exchange e = exchange(devOf(*peer) + QStringLiteral(";baud=19200"), request);
        QCOMPARE(e.reply.toHex(), reply.toHex());
        QVERIFY(e.lastByteZero);
        QCOMPARE(peer->finish().toHex(), request.toHex());
    }

    void pauseEndsReply_data()
    {
        QTest::addColumn<bool>("serial");
        QTest::newRow("tcp") << false;
        QTest::newRow("pseudo-terminal") << true;
    }

    // A pause of several slices ends the reply: what came after it is not part of it.
    void pauseEndsReply()
    {
        QFETCH(bool, serial);
        const Chunks script = {{0, "first"}, {500, "second"}};
        auto peer = serial ? ScriptedPeer::pty(script) : ScriptedPeer::tcp(script);
        const Exchange e = exchange(devOf(*peer), request);
        QCOMPARE(e.reply, QByteArray("first"));
    }

    void echoThenReply_data()
    {
        QTest::addColumn<QByteArray>("first"); // what comes back at once
        QTest::addColumn<int>("delayMs");      // before the reply
        QTest::addColumn<bool>("whole");       // whether the reply is part of what the link returns
        QTest::newRow("echo, then the reply at once") << request << 0 << true;
        QTest::newRow("echo, then the reply 150 ms later") << request << 150 << true;
        QTest::newRow("echo, then the reply 1 s later") << request << 1000 << true;
        QTest::newRow("not the request: the pause ends it") << QByteArray("abcde") << 150 << false;
        QTest::newRow("request with a byte more: the pause ends it") << request + 'x' << 150 << false;
    }

    // On a two-wire line the request comes back before the device answers. After the echo the reply still gets
    // the first-reply budget, as if the echo had not been there; any other first bytes start the gap rule.
    void echoThenReply()
    {
        QFETCH(QByteArray, first);
        QFETCH(int, delayMs);
        QFETCH(bool, whole);
        const QByteArray reply = replyFrame("after the echo");
        auto peer = ScriptedPeer::pty({{0, first}, {delayMs, reply}});
        const Exchange e = exchange(devOf(*peer), request, 3000);
        QCOMPARE(e.reply.toHex(), (whole ? first + reply : first).toHex());
        QVERIFY(e.lastByteZero);
    }

    // A flood longer than the buffer: the link keeps BufferSize - 1 bytes, ends them with a 0 and drops the rest.
    void longReplyIsCut()
    {
        QByteArray flood(20000, Qt::Uninitialized);
        for (int i = 0; i < flood.size(); ++i)
            flood[i] = char('a' + i % 26);
        auto peer = ScriptedPeer::tcp({{0, flood}});
        const Exchange e = exchange(devOf(*peer), request);
        QCOMPARE(e.count, DeviceLink::BufferSize - 1);
        QCOMPARE(e.reply, flood.left(DeviceLink::BufferSize - 1));
        QVERIFY(e.lastByteZero);
    }

    void replyTooLong_data()
    {
        QTest::addColumn<bool>("serial");
        QTest::addColumn<int>("extra"); // bytes after a good frame that fills the buffer to one short of its size
        QTest::newRow("the largest reply") << false << 0;
        QTest::newRow("one byte more") << false << 1;
        QTest::newRow("one byte more, pseudo-terminal") << true << 1;
        QTest::newRow("3,617 bytes more") << false << 3617;
    }

    // A reply one byte longer than the buffer holds is told as such, whatever its first bytes make: the link reads
    // it to its end and counts every byte, and the line is quiet for the next request.
    void replyTooLong()
    {
        QFETCH(bool, serial);
        QFETCH(int, extra);
        const QByteArray frame = replyFrame(QByteArray(DeviceLink::BufferSize - 1 - Protocol::MinReplySize, 'a'));
        QCOMPARE(frame.size(), DeviceLink::BufferSize - 1);
        const QByteArray reply = frame + QByteArray(extra, 'z');
        auto peer = serial ? ScriptedPeer::pty({{0, reply}}) : ScriptedPeer::tcp({{0, reply}});
        DeviceLink link;
        link.mFirstTimeout = 3000;
        link.parse(devOf(*peer).toUtf8().constData());
        link.open();
        const int count = link.transact(request.constData(), request.size());
        QCOMPARE(count, frame.size());
        QCOMPARE(QByteArray(link.mBuf, count), frame);
        QCOMPARE(link.mBuf[count], '\0');
        QCOMPARE(link.mError.kind, extra > 0 ? ExchangeError::ReplyTooLong : ExchangeError::None);
        QCOMPARE(link.mCame, qint64(reply.size()));
        QCOMPARE(link.mCameCrc, Protocol::crc16(reply.constData(), reply.size()));
    }

    void emptyRequestStillCollects()
    {
        ScriptedPeer::Options options;
        options.expectBytes = 0;
        auto peer = ScriptedPeer::tcp({{200, "unasked"}}, options);
        const Exchange e = exchange(devOf(*peer), QByteArray());
        QCOMPARE(e.reply, QByteArray("unasked"));
        QVERIFY(peer->finish().isEmpty());
    }

    // Reusing a link: the later transact() runs on mNextTimeout, and its shorter reply overwrites mBuf from byte 0.
    void secondTransaction()
    {
        auto peer = ScriptedPeer::pty({{0, "longer reply"}, {400, "two"}});
        DeviceLink link;
        link.mFirstTimeout = 1000;
        link.mNextTimeout = 1000;
        link.parse(devOf(*peer).toUtf8().constData());
        link.open();
        QCOMPARE(link.mFirst, 1);
        QCOMPARE(link.transact(request.constData(), request.size()), 12);
        QCOMPARE(link.mFirst, 0);
        QCOMPARE(link.transact(nullptr, 0), 3);
        QCOMPARE(QByteArray(link.mBuf, 4), QByteArray("two\0", 4));
    }

    // Nothing to talk to: the link gives up at once rather than waiting out its budget.
    void unusableDevice_data()
    {
        QTest::addColumn<QString>("conn");
        QTest::newRow("serial port that names nothing") << QStringLiteral("dev=/dev/quilvex-no-such-port");
        QTest::newRow("empty device") << QStringLiteral("dev=");
        QTest::newRow("refused") << QStringLiteral("dev=127.0.0.1:%1").arg(closedPort());
        QTest::newRow("port 0") << QStringLiteral("dev=127.0.0.1:0");
        QTest::newRow("unresolvable host") << QStringLiteral("dev=no-such-host.invalid:10001");
    }

    void unusableDevice()
    {
        QFETCH(QString, conn);
        const Exchange e = exchange(conn, request, 6000);
        QCOMPARE(e.count, 0);
        QVERIFY(e.lastByteZero);
        QVERIFY2(e.elapsedMs < 3000, qPrintable(QString::number(e.elapsedMs)));
    }

    void smallBudgetOnASerialLine_data()
    {
        QTest::addColumn<QString>("timeout");
        QTest::addColumn<int>("answerMs"); // when the device answers the request
        QTest::newRow("timeout=0") << QStringLiteral("0") << 20;
        QTest::newRow("timeout=50") << QStringLiteral("50") << 40;
    }

    // On a serial line the reply's budget counts from the request's leaving, and is at least one slice: a small
    // timeout= still sends the request, and a device that answers within the slice gives its page.
    void smallBudgetOnASerialLine()
    {
        QFETCH(QString, timeout);
        QFETCH(int, answerMs);
        const QByteArray reply = replyFrame("quick");
        auto peer = ScriptedPeer::pty({{answerMs, reply}});
        const Exchange e = exchange(devOf(*peer) + QStringLiteral(";timeout=") + timeout, request, 6000);
        QCOMPARE(e.reply.toHex(), reply.toHex());
        QCOMPARE(peer->finish().toHex(), request.toHex());
    }

    // A device that stays silent gets its whole first-reply budget, and no more than a slice beyond it.
    void silentDevice()
    {
        auto peer = ScriptedPeer::tcp({});
        const Exchange e = exchange(devOf(*peer), request, 500);
        QCOMPARE(e.count, 0);
        QVERIFY2(e.elapsedMs >= 450 && e.elapsedMs < 3000, qPrintable(QString::number(e.elapsedMs)));
        QCOMPARE(peer->finish(), request);
    }

    // A listener that takes a second to accept still gets the request and sends its page.
    void slowConnection()
    {
        ScriptedPeer::Options options;
        options.connectDelayMs = 1200;
        const QByteArray reply = replyFrame("late but fine");
        auto peer = ScriptedPeer::tcp({{0, reply}}, options);
        const Exchange e = exchange(devOf(*peer), request, 6000);
        QVERIFY2(e.elapsedMs >= 1000, "the fixture did not hold the connection back");
        QCOMPARE(e.reply, reply);
        QCOMPARE(peer->finish(), request);
    }

    // The connection may use the first-reply budget, but not more.
    void slowConnectionGivesUpWithinBudget()
    {
        ScriptedPeer::Options options;
        options.connectDelayMs = 5000;
        auto peer = ScriptedPeer::tcp({{0, replyFrame("too late")}}, options);
        const Exchange e = exchange(devOf(*peer), request, 500);
        QCOMPARE(e.count, 0);
        QVERIFY2(e.elapsedMs < 3000, qPrintable(QString::number(e.elapsedMs)));
    }

    void interruption_data()
    {
        QTest::addColumn<int>("connectDelayMs");
        QTest::newRow("waiting for the reply") << 0;
        QTest::newRow("waiting for the connection") << 5000;
    }

    // Asking the thread to stop ends the link's waits within a few slices and returns what it has.
    void interruption()
    {
        QFETCH(int, connectDelayMs);
        ScriptedPeer::Options options;
        options.connectDelayMs = connectDelayMs;
        auto peer = ScriptedPeer::tcp({}, options);
        // A budget of ten minutes: only the cut can end the wait in time for the test.
        const QByteArray conn = (devOf(*peer) + QStringLiteral(";timeout=600000")).toUtf8();
        int count = -1;
        QScopedPointer<QThread> thread(QThread::create([&] {
            DeviceLink link;
            link.parse(conn.constData());
            link.open();
            count = link.transact(request.constData(), request.size());
        }));
        const int heldBack = connectingTo(peer->port()); // the peer's own fillers
        thread->start();
        // In the wait that is to be cut short: the request is out, or the link's connection is held back too.
        if (connectDelayMs > 0)
            QVERIFY(QTest::qWaitFor([&] { return connectingTo(peer->port()) > heldBack; }, 10000));
        else
            QVERIFY(QTest::qWaitFor([&] { return peer->received() == request; }, 10000));
        QVERIFY(thread->isRunning());
        thread->requestInterruption();
        QVERIFY(thread->wait(60000));
        QCOMPARE(count, 0);
    }
};

QTEST_GUILESS_MAIN(TestDeviceLink)
#include "tst_devicelink.moc"
