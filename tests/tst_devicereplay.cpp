// quilvex-device --replay: the real process serving a recording written with RecordingWriter, over loopback TCP and
// a pseudo-terminal, as clients see it.

#include "connection.h"
#include "devicefixture.h"
#include "protocol.h"
#include "recording.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSerialPort>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Recording;

namespace {

const QByteArray Refresh = Protocol::requestFrame(127, Protocol::Refresh);
const QByteArray Next = Protocol::requestFrame(127, Protocol::NextPage);
const QByteArray Previous = Protocol::requestFrame(127, Protocol::PreviousPage);

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

Exchange recorded(const QByteArray &request, const QVector<Chunk> &chunks,
                  ExchangeError::Kind outcome = ExchangeError::None)
{
    Exchange e;
    e.time = QDateTime::currentDateTime();
    e.connection = QStringLiteral("dev=127.0.0.1:10001;adr=127");
    e.request = request;
    e.chunks = chunks;
    e.outcome = outcome;
    return e;
}

// A page reply for request with text.
QByteArray reply(const QByteArray &request, const QByteArray &text)
{
    return Protocol::replyFrame(text, request.at(0), request.at(2));
}

// What came back for one request: each piece with the ms since the request was written.
struct Received {
    QVector<QPair<qint64, QByteArray>> pieces;
    bool closed = false;

    QByteArray bytes() const
    {
        QByteArray all;
        for (const auto &piece : pieces)
            all += piece.second;
        return all;
    }
};

bool lineClosed(QIODevice &io)
{
    auto *socket = qobject_cast<QAbstractSocket *>(&io);
    return !io.isOpen() || (socket && socket->state() == QAbstractSocket::UnconnectedState);
}

// Writes request and reads until expected bytes have come (or the line closed, or ms passed).
Received exchange(QIODevice &io, const QByteArray &request, int expected, int ms = 5000)
{
    Received r;
    QElapsedTimer clock;
    clock.start();
    io.write(request);
    io.waitForBytesWritten(1000);
    while (r.bytes().size() < expected && clock.elapsed() < ms) {
        io.waitForReadyRead(int(qMax<qint64>(1, qMin<qint64>(50, ms - clock.elapsed()))));
        const QByteArray data = io.readAll();
        if (!data.isEmpty())
            r.pieces.append(qMakePair(clock.elapsed(), data));
        else if (lineClosed(io)) {
            r.closed = true;
            break;
        }
    }
    return r;
}

// Nothing more comes for ms: the device stays silent (it has already said why in its log).
bool quietFor(QIODevice &io, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        io.waitForReadyRead(int(ms - clock.elapsed()));
        if (io.bytesAvailable() > 0)
            return false;
        if (lineClosed(io))
            return true;
    }
    return io.bytesAvailable() == 0;
}

std::unique_ptr<QIODevice> connectTo(const DeviceFixture &device)
{
    if (!device.serialPath().isEmpty()) {
        auto port = std::make_unique<QSerialPort>(device.serialPath());
        if (!port->open(QIODevice::ReadWrite))
            return nullptr;
        return port;
    }
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, device.port());
    if (!socket->waitForConnected(3000))
        return nullptr;
    return socket;
}

} // namespace

class TestDeviceReplay : public QObject
{
    Q_OBJECT

    QTemporaryDir mDir;

    QString write(const QVector<Exchange> &exchanges)
    {
        static int n = 0;
        const QString file = mDir.filePath(QStringLiteral("recording%1.jsonl").arg(++n));
        RecordingWriter writer;
        if (!writer.open(file, {QStringLiteral("tst_devicereplay"), QStringLiteral("0"), QDateTime::currentDateTime()}))
            return QString();
        for (const Exchange &e : exchanges) {
            if (writer.write(e) != RecordingWriter::Written)
                return QString();
        }
        return file;
    }

    bool start(DeviceFixture &device, const QString &file, bool serial, const QStringList &more = {})
    {
        return !file.isEmpty() &&
               device.start(QStringList{QStringLiteral("--replay"), file} + DeviceFixture::lineArgs(serial) + more);
    }

private slots:
    void initTestCase() { QVERIFY(mDir.isValid()); }

    void pagesInOrder_data()
    {
        QTest::addColumn<bool>("serial");
        QTest::newRow("tcp") << false;
        QTest::newRow("pseudo-terminal") << true;
    }

    // Each request gets the next page recorded for that request, whatever was asked between; other requests keep
    // their own order, and one the recording has no more replies for gets none.
    void pagesInOrder()
    {
        QFETCH(bool, serial);
        const QByteArray next1 = reply(Next, "\x01one"), next2 = reply(Next, "\x02two\n\xc0\xc1"),
                         next3 = reply(Next, "\x03three");
        const QByteArray prev1 = reply(Previous, "\x04"
                                                 "back");
        const QString file = write({recorded(Next, {{0, next1}}), recorded(Previous, {{0, prev1}}),
                                    recorded(Next, {{0, next2}}), recorded(Next, {{0, next3}})});
        DeviceFixture device;
        QVERIFY(start(device, file, serial));
        QVERIFY(device.waitForLog(QStringLiteral("replay %1: 4 replies to 2 requests").arg(file)));
        auto io = connectTo(device);
        QVERIFY(io);

        QCOMPARE(hex(exchange(*io, Next, next1.size()).bytes()), hex(next1));
        QCOMPARE(hex(exchange(*io, Next, next2.size()).bytes()), hex(next2));
        QCOMPARE(hex(exchange(*io, Previous, prev1.size()).bytes()), hex(prev1));
        QCOMPARE(hex(exchange(*io, Next, next3.size()).bytes()), hex(next3));

        io->write(Next);
        QVERIFY(device.waitForLog(QStringLiteral("replay: no recorded reply left for %1 (all 3 used").arg(hex(Next)),
                                  true));
        QVERIFY(quietFor(*io, 300));
        QVERIFY(!lineClosed(*io));
        QCOMPARE(device.logLines(QStringLiteral("tx ")).size(), 4);
        QVERIFY(device.logLines(QStringLiteral("tx ")).at(1).endsWith(QStringLiteral(" (replay line 4: page)")));
    }

    // A recorded failure comes out as what caused it: silence, the cut or damaged bytes as they came, a hang-up
    // after the bytes; an exchange whose connection never opened has no turn.
    void failures()
    {
        const QByteArray page = reply(Refresh, "\x01ok");
        QByteArray damaged = page;
        damaged[damaged.size() - 1] = char(damaged.at(damaged.size() - 1) ^ 0x5A);
        const QString file = write({
            recorded(Refresh, {}, ExchangeError::NoReply),
            recorded(Refresh, {}, ExchangeError::ConnectionRefused),
            recorded(Refresh, {{0, page.left(4)}}, ExchangeError::BadChecksum),
            recorded(Refresh, {{0, damaged}}, ExchangeError::BadChecksum),
            recorded(Refresh, {{0, page.left(3)}, {20, page.mid(3, 2)}}, ExchangeError::ConnectionClosed),
            recorded(Refresh, {}, ExchangeError::ConnectionClosed),
        });
        DeviceFixture device;
        QVERIFY(start(device, file, false));
        QVERIFY(device.waitForLog(
            QStringLiteral("replay %1: 5 replies to 1 request (1 left out: the request never went out)").arg(file)));
        auto io = connectTo(device);
        QVERIFY(io);

        io->write(Refresh);
        QVERIFY(device.waitForLog(QStringLiteral("no reply (replay line 2: NoReply)")));
        QVERIFY(quietFor(*io, 300));

        QCOMPARE(hex(exchange(*io, Refresh, 4).bytes()), hex(page.left(4)));
        QVERIFY(quietFor(*io, 150));
        QCOMPARE(hex(exchange(*io, Refresh, damaged.size()).bytes()), hex(damaged));

        Received r = exchange(*io, Refresh, 100, 3000);
        QCOMPARE(hex(r.bytes()), hex(page.left(5)));
        QVERIFY(r.closed);
        QVERIFY(device.waitForLog(QStringLiteral("hang up (replay line 6: ConnectionClosed)")));

        // A hang-up with nothing before it: the connection closes with no byte.
        io = connectTo(device);
        QVERIFY(io);
        r = exchange(*io, Refresh, 1, 3000);
        QVERIFY(r.closed);
        QCOMPARE(r.bytes(), QByteArray());
        QVERIFY(device.waitForLog(QStringLiteral("hang up (replay line 7: ConnectionClosed)")));
    }

    // On a serial line the device can't hang up: the bytes go out and the line stays.
    void hangUpOnSerialLine()
    {
        const QByteArray page = reply(Refresh, "\x01ok");
        const QString file =
            write({recorded(Refresh, {{0, page.left(3)}}, ExchangeError::PortLost), recorded(Refresh, {{0, page}})});
        DeviceFixture device;
        QVERIFY(start(device, file, true));
        auto io = connectTo(device);
        QVERIFY(io);
        QCOMPARE(hex(exchange(*io, Refresh, 3).bytes()), hex(page.left(3)));
        QVERIFY(device.waitForLog(QStringLiteral("hang up (replay line 2: PortLost): no effect on a serial line")));
        QCOMPARE(hex(exchange(*io, Refresh, page.size()).bytes()), hex(page));
    }

    // --loop starts a request's replies again at the first once they are used up.
    void loop()
    {
        const QByteArray one = reply(Next, "\x01one"), two = reply(Next, "\x01two");
        const QString file = write({recorded(Next, {{0, one}}), recorded(Next, {{0, two}})});
        DeviceFixture device;
        QVERIFY(start(device, file, false, {QStringLiteral("--loop")}));
        auto io = connectTo(device);
        QVERIFY(io);
        for (const QByteArray &expected : {one, two, one, two, one})
            QCOMPARE(hex(exchange(*io, Next, expected.size()).bytes()), hex(expected));
    }

    // A request the recording never saw gets no reply, and the log says which; frames for any address in the
    // recording are answered.
    void unknownRequest()
    {
        const QByteArray other = Protocol::requestFrame(5, Protocol::Refresh);
        const QByteArray page = reply(other, "\x01"
                                             "five");
        const QString file = write({recorded(other, {{0, page}})});
        DeviceFixture device;
        QVERIFY(start(device, file, false));
        auto io = connectTo(device);
        QVERIFY(io);
        io->write(Refresh);
        QVERIFY(device.waitForLog(QStringLiteral("replay: no recorded reply for %1").arg(hex(Refresh))));
        QVERIFY(quietFor(*io, 300));
        QCOMPARE(hex(exchange(*io, other, page.size()).bytes()), hex(page));
    }

    void offsets_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("recordedMs");
        QTest::addColumn<int>("earliestMs");
        QTest::addColumn<int>("latestMs");
        QTest::newRow("as recorded") << QStringList() << 600 << 590 << 5000;
        QTest::newRow("--speed 4") << QStringList{QStringLiteral("--speed"), QStringLiteral("4")} << 2400 << 590
                                   << 2000;
        QTest::newRow("--speed 0.5") << QStringList{QStringLiteral("--speed"), QStringLiteral("0.5")} << 300 << 590
                                     << 5000;
    }

    // The chunks come at their recorded offsets from the request, scaled by --speed: the first at once, the second
    // not before its time (and, sped up, well before the recorded one).
    void offsets()
    {
        QFETCH(QStringList, args);
        QFETCH(int, recordedMs);
        QFETCH(int, earliestMs);
        QFETCH(int, latestMs);
        const QByteArray page = reply(Refresh, "\x01split in two");
        Exchange e = recorded(Refresh, {{0, page.left(6)}, {recordedMs, page.mid(6)}});
        // A silence limit that takes the gap, as the tool took it, for a reply in two.
        e.silenceMs = 5000;
        const QString file = write({e});
        DeviceFixture device;
        QVERIFY(start(device, file, false, args));
        auto io = connectTo(device);
        QVERIFY(io);
        const Received r = exchange(*io, Refresh, page.size(), 8000);
        QCOMPARE(hex(r.bytes()), hex(page));
        QVERIFY(r.pieces.size() >= 2);
        QCOMPARE(hex(r.pieces.first().second), hex(page.left(6)));
        const qint64 second = r.pieces.last().first;
        QVERIFY2(second >= earliestMs && second < latestMs, qPrintable(QString::number(second)));
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("content"); // of the file given to --replay
        QTest::addColumn<QString>("output");     // expected in stderr; %1 is the file
        const QByteArray valid = headerLine({QStringLiteral("t"), QStringLiteral("0"), QDateTime::currentDateTime()});
        QTest::newRow("not a recording") << QStringList() << QByteArray("hello\n")
                                         << QStringLiteral("quilvex-device: %1:1: not a Quilvex recording");
        QTest::newRow("bad middle line") << QStringList() << valid + "garbage\n" + exchangeLine(recorded(Refresh, {}))
                                         << QStringLiteral("quilvex-device: %1:2: the line is damaged");
        QTest::newRow("speed zero") << QStringList{QStringLiteral("--speed"), QStringLiteral("0")} << valid
                                    << QStringLiteral("--speed takes a number from 0.01 to 1000");
        QTest::newRow("a fault beside it") << QStringList{QStringLiteral("--bad-crc")} << valid
                                           << QStringLiteral("--bad-crc does not go with --replay");
        QTest::newRow("--accept-delay beside it")
            << QStringList{QStringLiteral("--accept-delay"), QStringLiteral("200")} << valid
            << QStringLiteral("--accept-delay does not go with --replay");
        QTest::newRow("speed without replay") << QStringList{QStringLiteral("--speed"), QStringLiteral("2")}
                                              << QByteArray() << QStringLiteral("--speed and --loop go with --replay");
    }

    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, content);
        QFETCH(QString, output);
        const QString file = mDir.filePath(QStringLiteral("given.jsonl"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        if (!content.isEmpty())
            args = QStringList{QStringLiteral("--replay"), file} + args;
        QProcess process;
        process.start(DeviceFixture::program(),
                      args + QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 2);
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        QVERIFY2(err.contains(output.contains(QLatin1String("%1")) ? output.arg(file) : output), qPrintable(err));
    }

    // A recording cut off in its last line is served up to there, and the log says so once.
    void cutOffRecording()
    {
        const QByteArray page = reply(Refresh, "\x01ok");
        const QString file = write({recorded(Refresh, {{0, page}})});
        QFile f(file);
        QVERIFY(f.open(QIODevice::Append));
        f.write(exchangeLine(recorded(Refresh, {{0, page}})).left(30));
        f.close();
        DeviceFixture device;
        QVERIFY(start(device, file, false));
        QVERIFY(device.waitForLog(QStringLiteral("replay: %1:3: the line is cut off").arg(file), true));
        QVERIFY(device.waitForLog(QStringLiteral("replay %1: 1 reply to 1 request").arg(file)));
        auto io = connectTo(device);
        QVERIFY(io);
        QCOMPARE(hex(exchange(*io, Refresh, page.size()).bytes()), hex(page));
    }

    void clientGone_data()
    {
        QTest::addColumn<int>("firstMs"); // of the reply's first 3 bytes; the rest come 1500 ms after the request
        QTest::addColumn<QString>("said");
        QTest::newRow("before any byte") << 1500 << QStringLiteral("client gone before replay line 2 was sent");
        QTest::newRow("part-way") << 0 << QStringLiteral("client gone after 3 of 9 bytes of replay line 2");
    }

    // A client that gives up on a reply the device has not yet sent: the log says so, and no "tx" claims it went.
    void clientGone()
    {
        QFETCH(int, firstMs);
        QFETCH(QString, said);
        const QByteArray page = reply(Refresh, "\x01ok\x02");
        Exchange e = recorded(Refresh, {{firstMs, page.left(3)}, {1500, page.mid(3)}});
        e.silenceMs = 5000;
        const QString file = write({e});
        DeviceFixture device;
        QVERIFY(start(device, file, false));
        auto io = connectTo(device);
        QVERIFY(io);
        io->write(Refresh);
        QVERIFY(qobject_cast<QTcpSocket *>(io.get())->waitForBytesWritten(3000));
        QVERIFY(device.waitForLog(QStringLiteral("rx %1").arg(hex(Refresh))));
        if (firstMs == 0)
            QVERIFY(exchange(*io, QByteArray(), 3).bytes().size() == 3);
        io->close();
        QVERIFY(device.waitForLog(said));
        QVERIFY(device.waitForLog(QStringLiteral("disconnect "), true));
        QVERIFY(device.logLines(QStringLiteral("tx ")).isEmpty());
    }

    // A reply longer than the tool's buffer kept only its first bytes: the replay fills it up to its recorded
    // length, so it is too long again, and then the line is quiet.
    void replyLongerThanKept()
    {
        const QByteArray kept(16383, 'k');
        Exchange e = recorded(Refresh, {{0, kept.left(8000)}, {20, kept.mid(8000)}}, ExchangeError::ReplyTooLong);
        e.length = 100000;
        e.silenceMs = 100;
        e.ending = Ending::Silence;
        const QString file = write({e});
        DeviceFixture device;
        QVERIFY(start(device, file, false));
        auto io = connectTo(device);
        QVERIFY(io);
        const Received r = exchange(*io, Refresh, 100000, 20000);
        QCOMPARE(r.bytes().size(), 100000);
        QVERIFY(r.bytes().startsWith(kept));
        QVERIFY(quietFor(*io, 300));
        QVERIFY(device.waitForLog(QStringLiteral("tx "), true));
        QVERIFY(device.logLines(QStringLiteral("tx "))
                    .constFirst()
                    .endsWith(QStringLiteral(", then 83617 filler bytes to its recorded length)")));
    }

    // A recorded hang-up comes at its recorded time, not at once.
    void hangUpAtItsTime()
    {
        Exchange e = recorded(Refresh, {}, ExchangeError::ConnectionClosed);
        e.endMs = 700;
        e.silenceMs = 100;
        e.ending = Ending::HangUp;
        const QString file = write({e});
        DeviceFixture device;
        QVERIFY(start(device, file, false));
        auto io = connectTo(device);
        QVERIFY(io);
        QElapsedTimer clock;
        clock.start();
        const Received r = exchange(*io, Refresh, 1, 5000);
        QVERIFY(r.closed);
        QVERIFY2(clock.elapsed() >= 690, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(device.waitForLog(QStringLiteral("hang up (replay line 2: ConnectionClosed)")));
    }

    // A speed that would carry a gap inside a reply across the silence limit is held back, and said once.
    void speedHeldBack()
    {
        const QByteArray page = reply(Refresh, "\x01ok");
        Exchange e = recorded(Refresh, {{0, page.left(3)}, {60, page.mid(3)}});
        e.silenceMs = 100;
        const QString file = write({e, e});
        DeviceFixture device;
        QVERIFY(start(device, file, false, {QStringLiteral("--speed"), QStringLiteral("0.5")}));
        auto io = connectTo(device);
        QVERIFY(io);
        QCOMPARE(hex(exchange(*io, Refresh, page.size()).bytes()), hex(page));
        QCOMPARE(hex(exchange(*io, Refresh, page.size()).bytes()), hex(page));
        QVERIFY(device.waitForLog(QStringLiteral("tx %1 (replay line 3:").arg(hex(page)), true));
        const QStringList warnings = device.logLines(QStringLiteral("warning: "));
        QCOMPARE(warnings,
                 QStringList{QStringLiteral("warning: --speed 0.5 would have changed what replay line 2 comes to: its "
                                            "waits are kept within the silence limit of 100 ms (said once)")});
    }

    // An offset of 24 days, slowed down (and held to the first-reply budget of a day): nothing comes early, and
    // the device serves on.
    void longWait()
    {
        const QByteArray page = reply(Refresh, "\x01late");
        const QByteArray other = reply(Next, "\x01now");
        Exchange late = recorded(Refresh, {{INT_MAX, page}});
        late.connection = QStringLiteral("dev=127.0.0.1:10001;timeout=%1").arg(Connection::MaxTimeoutMs);
        const QString file = write({late, recorded(Next, {{0, other}})});
        DeviceFixture device;
        QVERIFY(start(device, file, false, {QStringLiteral("--speed"), QStringLiteral("0.01")}));
        auto io = connectTo(device);
        QVERIFY(io);
        io->write(Refresh);
        QVERIFY(device.waitForLog(QStringLiteral("rx %1").arg(hex(Refresh))));
        QVERIFY(quietFor(*io, 500));
        auto second = connectTo(device);
        QVERIFY(second);
        QCOMPARE(hex(exchange(*second, Next, other.size()).bytes()), hex(other));
        QVERIFY(quietFor(*io, 100));
    }

    // A recording read from a pipe is served as from a file, --loop included.
    void fromPipe()
    {
        const QByteArray one = reply(Next, "\x01one"), two = reply(Next, "\x01two");
        const QString file = write({recorded(Next, {{0, one}}), recorded(Next, {{0, two}})});
        DeviceFixture device;
        // bash hands the device the reading end of a pipe (/dev/fd/N) with cat writing into it.
        QVERIFY(device.start(QStringList{QStringLiteral("--loop")} + DeviceFixture::lineArgs(false),
                             {QStringLiteral("bash"), QStringLiteral("-c"),
                              QStringLiteral("exec \"$1\" --replay <(cat \"$0\") \"${@:2}\""), file}));
        QVERIFY(device.waitForLog(QStringLiteral("replay /dev/fd/"), true));
        const QStringList said = device.logLines(QStringLiteral("replay /dev/fd/"));
        QCOMPARE(said.size(), 1);
        QVERIFY2(said.first().endsWith(QStringLiteral(": 2 replies to 1 request")), qPrintable(said.first()));
        auto io = connectTo(device);
        QVERIFY(io);
        for (const QByteArray &expected : {one, two, one})
            QCOMPARE(hex(exchange(*io, Next, expected.size()).bytes()), hex(expected));
    }

    // A file name that could act on a terminal is marked wherever the device names it.
    void namesMarked()
    {
        const QString name = QStringLiteral("rec\x1b[2J\u202Eed.jsonl");
        const QString file = mDir.filePath(name);
        QVERIFY(QFile::copy(write({recorded(Refresh, {{0, reply(Refresh, "\x01ok")}})}), file));
        const QString marked = mDir.filePath(QStringLiteral("rec<U+001B>[2J<U+202E>ed.jsonl"));
        DeviceFixture device;
        QVERIFY(start(device, file, false));
        QVERIFY(device.waitForLog(QStringLiteral("replay %1: 1 reply to 1 request").arg(marked)));

        QFile damaged(file);
        QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write("not one\n");
        damaged.close();
        QProcess process;
        process.start(DeviceFixture::program(),
                      {QStringLiteral("--replay"), file, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 2);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(err.startsWith(QStringLiteral("quilvex-device: %1:1: ").arg(marked)), qPrintable(err));
        QVERIFY(!err.contains(QChar(0x1b)) && !err.contains(QChar(0x202e)));
    }
};

QTEST_GUILESS_MAIN(TestDeviceReplay)
#include "tst_devicereplay.moc"
