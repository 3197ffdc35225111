#include "devicelink.h"
#include "mythread.h"
#include "peer.h"
#include "protocol.h"
#include "trace.h"

#include <QMutex>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

namespace {

using Chunks = QVector<ScriptedPeer::Chunk>;

QString connTo(const ScriptedPeer &peer, int adr = 127)
{
    return QStringLiteral("dev=%1;adr=%2").arg(peer.device()).arg(adr);
}

// Runs one exchange to its end and lets queued signals arrive; returns what the worker printed.
QByteArray runExchange(MyThread &worker, const QString &conn, int mode)
{
    StdoutCapture out;
    worker.mConn = conn;
    worker.request(mode);
    if (!worker.wait(15000))
        qFatal("exchange did not end");
    QCoreApplication::processEvents();
    return out.text();
}

// A loopback port on which nothing listens: bound once, then released.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// The largest frame a reply may be: the buffer's size less its closing 0.
QByteArray largestFrame()
{
    return replyFrame(QByteArray(DeviceLink::BufferSize - 1 - Protocol::MinReplySize, 'a'));
}

// The results an ended spy caught, in order.
QList<ExchangeResult> results(const QSignalSpy &ended)
{
    QList<ExchangeResult> all;
    for (const QList<QVariant> &args : ended)
        all << args.at(0).value<ExchangeResult>();
    return all;
}

// The failures among them.
QList<ExchangeError> failuresOf(const QSignalSpy &ended)
{
    QList<ExchangeError> all;
    for (const ExchangeResult &result : results(ended)) {
        if (!result.isPage())
            all << result.error;
    }
    return all;
}

// The worker's signals in the order it emitted them, recorded on its own thread.
class SignalLog
{
public:
    explicit SignalLog(MyThread &worker)
    {
        const auto on = [this, &worker](auto signal, const char *name) {
            QObject::connect(
                &worker, signal, &worker, [this, name] { add(name); }, Qt::DirectConnection);
        };
        on(&MyThread::connected, "connected");
        on(&MyThread::response, "response");
        on(&MyThread::ended, "ended");
    }
    QStringList names()
    {
        QMutexLocker locker(&mMutex);
        return mNames;
    }

private:
    void add(const char *name)
    {
        QMutexLocker locker(&mMutex);
        mNames << QString::fromLatin1(name);
    }
    QMutex mMutex;
    QStringList mNames;
};

} // namespace

Q_DECLARE_METATYPE(Chunks)

class TestMyThread : public QObject
{
    Q_OBJECT

private slots:
    void goodReply_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("<") << 1 << QByteArray::fromHex("7F4202F179");
        QTest::newRow(">") << 2 << QByteArray::fromHex("7F4201B178");
        QTest::newRow("<>") << 3 << QByteArray::fromHex("7F420070B8");
    }

    // Each mode sends its frame; the device's page comes back as exactly one response.
    void goodReply()
    {
        QFETCH(int, mode);
        QFETCH(QByteArray, frame);
        const QByteArray text("\x03\xCF\xF3\xEC\xEF 1 < 2\n", 11);
        const QByteArray reply = replyFrame(text, 0x7F, frame.at(2));
        auto peer = ScriptedPeer::tcp({{0, reply}});
        MyThread worker;
        QSignalSpy pages(&worker, &MyThread::response);
        QSignalSpy ended(&worker, &MyThread::ended);
        const QByteArray out = runExchange(worker, connTo(*peer), mode);
        QCOMPARE(out, QByteArray("run\n"));
        QCOMPARE(pages.count(), 1);
        QCOMPARE(pages.at(0).at(0).toString(), MyThread::toHtml(reply.constData(), reply.size()));
        QVERIFY(pages.at(0).at(0).toString().contains(QStringLiteral("\u041f\u0443\u043c\u043f&nbsp;1&nbsp;&lt;")));
        QCOMPARE(failuresOf(ended).count(), 0);
        QCOMPARE(peer->finish().toHex(), frame.toHex());
    }

    // A header the worker did not ask for is still shown: only the CRC decides.
    void headerNotExamined()
    {
        const QByteArray reply = replyFrame("x", 0x01, 0x09);
        auto peer = ScriptedPeer::tcp({{0, reply}});
        MyThread worker;
        QSignalSpy pages(&worker, &MyThread::response);
        runExchange(worker, connTo(*peer), 2);
        QCOMPARE(pages.count(), 1);
    }

    void rejected_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("reason");
        QTest::addColumn<QByteArray>("debugLine");
        QByteArray bad = replyFrame("page");
        bad[4] = 'X';
        const QByteArray remainder = QByteArray::number(Protocol::crc16(bad.constData(), bad.size()));
        const QByteArray echo = Protocol::requestFrame(127, 3);
        QTest::newRow("<> no port") << 3 << QByteArray() << int(ExchangeError::NoSuchPort)
                                    << QByteArray("ir=0, mCRC16=47216\n");
        QTest::newRow("<> bad CRC") << 3 << bad << int(ExchangeError::BadChecksum)
                                    << "ir=" + QByteArray::number(bad.size()) + ", mCRC16=" + remainder + "\n";
        QTest::newRow("> bad CRC prints nothing") << 2 << bad << int(ExchangeError::BadChecksum) << QByteArray();
        QTest::newRow("< no port prints nothing")
            << 1 << QByteArray() << int(ExchangeError::NoSuchPort) << QByteArray();
        // Its CRC checks, but two bytes hold no header: no page, never a blank one.
        QTest::newRow("<> ff ff is too short")
            << 3 << QByteArray("\xff\xff") << int(ExchangeError::BadChecksum) << QByteArray("ir=2, mCRC16=0\n");
        // Every byte that came, the echo's too.
        const QByteArray echoed = echo + bad;
        QTest::newRow("<> echo, then a damaged reply")
            << 3 << echoed << int(ExchangeError::BadChecksum)
            << "ir=" + QByteArray::number(echoed.size()) +
                   ", mCRC16=" + QByteArray::number(Protocol::crc16(echoed.constData(), echoed.size())) + "\n";
        // Beyond the buffer too: all 16,384 bytes.
        const QByteArray tooLong = largestFrame() + 'z';
        QTest::newRow("<> one byte longer than the buffer")
            << 3 << tooLong << int(ExchangeError::ReplyTooLong)
            << "ir=16384, mCRC16=" + QByteArray::number(Protocol::crc16(tooLong.constData(), tooLong.size())) + "\n";
    }

    // A reply that is missing or fails its CRC shows no page; "<>" alone prints the debug line.
    void rejected()
    {
        QFETCH(int, mode);
        QFETCH(QByteArray, reply);
        QFETCH(int, reason);
        QFETCH(QByteArray, debugLine);
        auto peer = ScriptedPeer::tcp({{0, reply}});
        MyThread worker;
        QSignalSpy pages(&worker, &MyThread::response);
        QSignalSpy ended(&worker, &MyThread::ended);
        QString conn = connTo(*peer);
        if (reply.isEmpty())
            conn += QStringLiteral(";dev=/dev/quilvex-no-such-port");
        const QByteArray out = runExchange(worker, conn, mode);
        QCOMPARE(out, "run\n" + debugLine);
        QCOMPARE(pages.count(), 0);
        QCOMPARE(failuresOf(ended).count(), 1);
        QCOMPARE(int(failuresOf(ended).at(0).kind), reason);
    }

    // The request's own bytes alone check as a frame: response carries the empty page (head and tail only), so no
    // "ir=" line; the failure beside it tells whoever judges the device's health that it may be a silent device.
    void echoAloneIsTheEmptyPage_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("<") << 1;
        QTest::newRow("<>") << 3;
    }
    void echoAloneIsTheEmptyPage()
    {
        QFETCH(int, mode);
        auto peer = ScriptedPeer::tcp({{0, Protocol::requestFrame(127, mode)}});
        MyThread worker;
        QSignalSpy pages(&worker, &MyThread::response);
        QSignalSpy ended(&worker, &MyThread::ended);
        // After an echo the wait goes on for a reply behind it: a short budget keeps that wait short.
        const QByteArray out = runExchange(worker, connTo(*peer) + QStringLiteral(";timeout=300"), mode);
        QCOMPARE(out, QByteArray("run\n"));
        QCOMPARE(pages.count(), 1);
        QCOMPARE(pages.at(0).at(0).toString(), QStringLiteral("<html><head/><body><p align=center></p></body></html>"));
        QCOMPARE(failuresOf(ended).count(), 1);
        QCOMPARE(int(failuresOf(ended).at(0).kind), int(ExchangeError::EchoOnly));
    }

    void tooLong_data()
    {
        QTest::addColumn<int>("extra"); // bytes after the largest good frame
        QTest::newRow("the largest page") << 0;
        QTest::newRow("one byte more") << 1;
        QTest::newRow("a whole buffer more") << DeviceLink::BufferSize;
    }

    // The exchange as recorded keeps what its outcome depended on: the whole reply's length (beyond the bytes
    // kept), when and how the wait ended, and the silence limit; none of it when no request went out.
    void recordsWhatTheOutcomeDependedOn_data()
    {
        QTest::addColumn<Chunks>("script");
        QTest::addColumn<int>("lingerMs");
        QTest::addColumn<QString>("extra"); // added to the connection string
        QTest::addColumn<int>("kind");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<int>("ending");
        QTest::addColumn<int>("minEndMs");
        const QByteArray frame = replyFrame("two pieces");
        QTest::newRow("page in two pieces")
            << Chunks{{0, frame.left(6)}, {40, frame.mid(6)}} << 3000 << QString() << int(ExchangeError::None)
            << qint64(frame.size()) << int(Recording::Ending::Silence) << 140;
        const QByteArray tooLong = largestFrame() + QByteArray(300, 'z');
        QTest::newRow("too long") << Chunks{{0, tooLong}} << 3000 << QString() << int(ExchangeError::ReplyTooLong)
                                  << qint64(tooLong.size()) << int(Recording::Ending::Silence) << 100;
        QTest::newRow("hang-up after 300 ms") << Chunks{} << 300 << QString() << int(ExchangeError::ConnectionClosed)
                                              << qint64(0) << int(Recording::Ending::HangUp) << 250;
        // Over TCP one deadline holds the connect and the first byte: the wait after the request is the budget less
        // the connect's time, a millisecond or so on loopback.
        QTest::newRow("silence") << Chunks{} << 3000 << QStringLiteral(";timeout=300") << int(ExchangeError::NoReply)
                                 << qint64(0) << int(Recording::Ending::Silence) << 250;
    }

    void recordsWhatTheOutcomeDependedOn()
    {
        QFETCH(Chunks, script);
        QFETCH(int, lingerMs);
        QFETCH(QString, extra);
        QFETCH(int, kind);
        QFETCH(qint64, length);
        QFETCH(int, ending);
        QFETCH(int, minEndMs);
        ScriptedPeer::Options options;
        options.lingerMs = lingerMs;
        auto peer = ScriptedPeer::tcp(script, options);
        MyThread worker;
        QSignalSpy ended(&worker, &MyThread::ended);
        runExchange(worker, connTo(*peer) + extra, 2);
        QCOMPARE(ended.count(), 1);
        const Recording::Exchange e = results(ended).at(0).exchange;
        QCOMPARE(int(e.outcome), kind);
        QCOMPARE(e.length, length);
        QCOMPARE(int(e.ending), ending);
        QCOMPARE(e.silenceMs, qint64(100));
        QVERIFY2(e.endMs >= minEndMs && e.endMs < 15000, qPrintable(QString::number(e.endMs)));
        QCOMPARE(qint64(e.reply().size()), qMin<qint64>(length, DeviceLink::BufferSize - 1));
    }

    void nothingRecordedWithoutARequest()
    {
        MyThread worker;
        QSignalSpy ended(&worker, &MyThread::ended);
        runExchange(worker, QStringLiteral("dev=127.0.0.1:%1").arg(closedPort()), 2);
        QCOMPARE(ended.count(), 1);
        const Recording::Exchange e = results(ended).at(0).exchange;
        QCOMPARE(e.outcome, ExchangeError::ConnectionRefused);
        QCOMPARE(e.length, qint64(-1));
        QCOMPARE(e.endMs, qint64(-1));
        QCOMPARE(e.ending, Recording::Ending::Unknown);
    }

    // A deadline's cut, unlike an interruption, still ends the exchange with a result: still coming, with what
    // came so far, and recorded as cut.
    void cutByADeadline()
    {
        Chunks drip;
        const QByteArray frame = replyFrame("a slow drip of a page");
        for (int i = 0; i < frame.size(); ++i)
            drip << ScriptedPeer::Chunk{i == 0 ? 0 : 50, frame.mid(i, 1)};
        auto peer = ScriptedPeer::tcp(drip);
        MyThread worker;
        QSignalSpy ended(&worker, &MyThread::ended);
        QSignalSpy receiving(&worker, &MyThread::receiving);
        worker.request(2, connTo(*peer));
        QVERIFY(QTest::qWaitFor([&] { return receiving.count() >= 3; }, 10000));
        worker.cutShort(700);
        QVERIFY(worker.wait(10000));
        QCoreApplication::processEvents();
        QCOMPARE(ended.count(), 1);
        const ExchangeResult result = results(ended).at(0);
        QCOMPARE(result.error.kind, ExchangeError::StillComing);
        QCOMPARE(result.error.message(), QStringLiteral("Reply still coming after 700 ms"));
        QVERIFY(!result.showsPage());
        QCOMPARE(result.exchange.ending, Recording::Ending::Cut);
        QVERIFY(result.exchange.length >= 3 && result.exchange.length < frame.size());
        QCOMPARE(result.exchange.outcome, ExchangeError::StillComing);
        QCOMPARE(result.exchange.message, result.error.message());
    }

    // A reply longer than 16,383 bytes is no page, even when its first 16,383 bytes are one, and says why.
    void tooLong()
    {
        QFETCH(int, extra);
        const QByteArray frame = largestFrame();
        auto peer = ScriptedPeer::tcp({{0, frame + QByteArray(extra, 'z')}});
        MyThread worker;
        QSignalSpy ended(&worker, &MyThread::ended);
        runExchange(worker, connTo(*peer), 2);
        QCOMPARE(ended.count(), 1);
        const ExchangeResult result = results(ended).at(0);
        if (extra == 0) {
            QVERIFY(result.isPage());
            QCOMPARE(result.frame, frame);
            QCOMPARE(failuresOf(ended).count(), 0);
            return;
        }
        QVERIFY(!result.showsPage());
        const ExchangeError error = result.error;
        QCOMPARE(error.kind, ExchangeError::ReplyTooLong);
        QCOMPARE(error.message(), QStringLiteral("The reply is longer than 16,383 bytes"));
    }

    // The page's result carries the frame and what its header says that does not fit the request; the HTML comes
    // right before it.
    void repliedWithNote_data()
    {
        QTest::addColumn<char>("address");
        QTest::addColumn<QString>("note");
        QTest::newRow("the address asked") << char(0x7F) << QString();
        QTest::newRow("another address") << char(0x05) << QStringLiteral("The reply's header names address 5");
    }

    void repliedWithNote()
    {
        QFETCH(char, address);
        QFETCH(QString, note);
        const QByteArray reply = replyFrame("x", address, Protocol::SubNext);
        auto peer = ScriptedPeer::tcp({{0, reply}});
        MyThread worker;
        SignalLog log(worker);
        QSignalSpy ended(&worker, &MyThread::ended);
        runExchange(worker, connTo(*peer), 2);
        QCOMPARE(ended.count(), 1);
        const ExchangeResult result = results(ended).at(0);
        QCOMPARE(result.frame, reply);
        QCOMPARE(result.note, note);
        QCOMPARE(result.exchange.message, note);
        QCOMPARE(result.exchange.request, Protocol::requestFrame(127, 2));
        QCOMPARE(result.exchange.reply(), reply);
        QCOMPARE(log.names(),
                 (QStringList{QStringLiteral("connected"), QStringLiteral("response"), QStringLiteral("ended")}));
    }

    // "connected" comes once the listener has taken the connection, not while it holds it back, and before
    // anything of the reply.
    void connectedAfterAccept()
    {
        ScriptedPeer::Options options;
        options.connectDelayMs = 1500;
        auto peer = ScriptedPeer::tcp({{0, replyFrame("late accept")}}, options);
        MyThread worker;
        SignalLog log(worker);
        QSignalSpy receiving(&worker, &MyThread::receiving);
        QSignalSpy ended(&worker, &MyThread::ended);
        const int heldBack = connectingTo(peer->port()); // the peer's own fillers
        bool heldBackSeen = false;
        QStringList whileHeldBack;
        {
            StdoutCapture out;
            worker.request(2, connTo(*peer));
            heldBackSeen = QTest::qWaitFor([&] { return connectingTo(peer->port()) > heldBack; }, 10000);
            whileHeldBack = log.names();
            worker.wait(15000);
            QCoreApplication::processEvents();
        }
        QVERIFY(heldBackSeen);
        QCOMPARE(whileHeldBack, QStringList());
        QVERIFY2(failuresOf(ended).isEmpty(), qPrintable(failuresOf(ended).value(0).message()));
        QCOMPARE(log.names(),
                 (QStringList{QStringLiteral("connected"), QStringLiteral("response"), QStringLiteral("ended")}));
        QVERIFY(receiving.count() > 0);
    }

    void notConnected_data()
    {
        QTest::addColumn<QString>("conn");
        QTest::addColumn<int>("reason");
        QTest::newRow("refused") << QStringLiteral("dev=127.0.0.1:%1").arg(closedPort())
                                 << int(ExchangeError::ConnectionRefused);
        QTest::newRow("no such port") << QStringLiteral("dev=/dev/quilvex-no-such-port")
                                      << int(ExchangeError::NoSuchPort);
        QTest::newRow("unresolvable host")
            << QStringLiteral("dev=no-such-host.invalid:10001") << int(ExchangeError::HostNotFound);
    }

    // A device that could not be used is never said to be connected, and the trace shows no request going out.
    void notConnected()
    {
        QFETCH(QString, conn);
        QFETCH(int, reason);
        MyThread worker;
        SignalLog log(worker);
        QSignalSpy ended(&worker, &MyThread::ended);
        QByteArray trace;
        {
            StdoutCapture err(2);
            Trace::setEnabled(true);
            runExchange(worker, conn, 2);
            Trace::setEnabled(false);
            trace = err.text();
        }
        QCOMPARE(log.names(), QStringList{QStringLiteral("ended")});
        QCOMPARE(int(failuresOf(ended).at(0).kind), reason);
        QVERIFY2(!trace.contains(" tx "), trace.constData());
        QVERIFY2(trace.contains(" rx 0 bytes\n"), trace.constData());
    }

    // The trace's tx line once the request is out, before what came back.
    void traceOfAnExchange()
    {
        auto peer = ScriptedPeer::tcp({{0, replyFrame("traced")}});
        MyThread worker;
        QByteArray trace;
        {
            StdoutCapture err(2);
            Trace::setEnabled(true);
            runExchange(worker, connTo(*peer), 2);
            Trace::setEnabled(false);
            trace = err.text();
        }
        const int tx = trace.indexOf(" tx 7f 42 01 b1 78\n");
        QVERIFY2(tx >= 0, trace.constData());
        QVERIFY2(trace.indexOf(" rx ") > tx, trace.constData());
    }

    void pageAfterInterruption_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("a page") << replyFrame("on its way");
        QByteArray bad = replyFrame("on its way");
        bad[4] = 'X';
        QTest::newRow("a damaged reply") << bad;
    }

    // The exchange is cut short (Esc) while the reply is on its way: once its last byte is in, nothing of it is
    // shown or reported, not even what was already there.
    void pageAfterInterruption()
    {
        QFETCH(QByteArray, reply);
        auto peer = ScriptedPeer::tcp({{0, reply}});
        MyThread worker;
        SignalLog log(worker);
        connect(
            &worker, &MyThread::receiving, &worker,
            [&worker, &reply](int bytes) {
                if (bytes == reply.size())
                    worker.requestInterruption();
            },
            Qt::DirectConnection);
        runExchange(worker, connTo(*peer), 3);
        QCOMPARE(log.names(), QStringList{QStringLiteral("connected")});
    }

    // The request heard back ahead of the reply is dropped, and the reply behind it is shown.
    void echoedRequest()
    {
        const QByteArray request = Protocol::requestFrame(127, 2);
        auto peer = ScriptedPeer::tcp({{0, request + replyFrame("after echo")}});
        MyThread worker;
        QSignalSpy pages(&worker, &MyThread::response);
        runExchange(worker, connTo(*peer), 2);
        QCOMPARE(pages.count(), 1);
        QVERIFY(pages.at(0).at(0).toString().contains(QStringLiteral("after&nbsp;echo")));
    }

    // The address goes out as its low eight bits; non-ASCII text in the string reaches the link intact.
    void connectionStringReachesLink()
    {
        const QByteArray reply = replyFrame("ok", 0x2C);
        ScriptedPeer::Options ipv6;
        ipv6.ipv6 = true;
        auto peer = ScriptedPeer::tcp({{0, reply}}, ipv6);
        MyThread worker;
        QSignalSpy pages(&worker, &MyThread::response);
        runExchange(worker, QStringLiteral("name=\u00c4\u0416;") + connTo(*peer, 300), 2);
        QCOMPARE(pages.count(), 1);
        QCOMPARE(peer->finish().toHex(), Protocol::requestFrame(0x2C, 2).toHex());
    }

    // A request while an exchange runs is refused, and says so: one "run", one frame, the first connection string.
    void requestWhileRunning()
    {
        auto peer = ScriptedPeer::tcp({{400, replyFrame("first")}});
        auto other = ScriptedPeer::tcp({{0, replyFrame("other")}});
        MyThread worker;
        QSignalSpy pages(&worker, &MyThread::response);
        StdoutCapture out;
        worker.mConn = connTo(*peer);
        QVERIFY(worker.request(2));
        QVERIFY(worker.isRunning());
        QVERIFY(!worker.request(1));
        QVERIFY(!worker.request(3, connTo(*other)));
        QCOMPARE(worker.mConn, connTo(*peer));
        QVERIFY(worker.wait(15000));
        QCoreApplication::processEvents();
        QCOMPARE(out.text(), QByteArray("run\n"));
        QCOMPARE(pages.count(), 1);
        QCOMPARE(peer->finish().toHex(), QByteArray("7f4201b178"));
        QVERIFY(other->received().isEmpty());

        // Idle again: the string handed over with the mode is the one used.
        QVERIFY(worker.request(3, connTo(*other)));
        QVERIFY(worker.wait(15000));
        QCOMPARE(other->finish().toHex(), QByteArray("7f420070b8"));
    }

    // Destroying a worker in a silent exchange cuts the wait short; nothing is shown or reported.
    void destroyWhileRunning()
    {
        auto peer = ScriptedPeer::tcp({});
        int signalsSeen = 0;
        StdoutCapture capture;
        {
            MyThread worker;
            connect(
                &worker, &MyThread::response, this, [&] { ++signalsSeen; }, Qt::DirectConnection);
            connect(
                &worker, &MyThread::ended, this, [&] { ++signalsSeen; }, Qt::DirectConnection);
            // Ten minutes' budget: only the cut ends the wait before the test's own time runs out.
            worker.mConn = connTo(*peer) + QStringLiteral(";timeout=600000");
            worker.request(3);
            // Once the request is out, the worker waits for a reply that never comes.
            QVERIFY(QTest::qWaitFor([&] { return peer->received().size() == Protocol::RequestSize; }, 10000));
            QVERIFY(worker.isRunning());
        }
        QCOMPARE(signalsSeen, 0);
        QCOMPARE(capture.text(), QByteArray("run\n"));
    }
};

QTEST_GUILESS_MAIN(TestMyThread)
#include "tst_mythread.moc"
