// The real quilvex-cli process against the real stand-in device and the scripted peer: exit statuses from real
// causes, its output byte for byte, --watch, scan, Ctrl+C, and what it links.

#include "connection.h"
#include "devicefixture.h"
#include "lineresponder.h"
#include "mythread.h"
#include "peer.h"
#include "protocol.h"
#include "recording.h"
#include "version.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The status stays -1 and both outputs stay empty when a process had to be killed for running too
// long, so a test that expects a real status fails instead of hanging.
struct Outcome {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Waits for a started process to end, for up to ms (then kills it: status -1), and takes what it wrote.
Outcome finish(QProcess &process, int ms)
{
    Outcome o;
    if (!process.waitForFinished(ms)) {
        process.kill();
        process.waitForFinished();
        return o;
    }
    // A process that died from a signal counts as -1, not as an exit code. A CLI killed by SIGINT
    // can therefore not pass for one that caught it and exited with 130.
    o.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    o.out = process.readAllStandardOutput();
    o.err = process.readAllStandardError();
    return o;
}

// Runs the built program with args handed over as a list. No shell is involved, so the semicolons
// in a connection string need no quoting. A program that cannot be started makes the wait fail and
// gives status -1.
Outcome runCli(const QStringList &args, int ms = 30000)
{
    QProcess process;
    process.start(QStringLiteral(QUILVEX_CLI_BIN), args);
    return finish(process, ms);
}

// Runs quilvex-cli under bash with a shell redirection or pipe around it (%1 stands for the program and its
// arguments); the status is the CLI's own, also at the head of a pipe.
Outcome runCliShell(const QString &shape, const QStringList &args, int ms = 30000)
{
    QStringList quoted;
    // Single quotes keep the shell from reading the semicolon in "dev=...;adr=127" as the end of
    // the command. A quote inside a word closes the quoting, is escaped, and opens it again: it's
    // becomes 'it'\''s'.
    for (const QString &a : QStringList{QStringLiteral(QUILVEX_CLI_BIN)} + args)
        quoted << QLatin1Char('\'') + QString(a).replace(QLatin1Char('\''), QLatin1String("'\\''")) + QLatin1Char('\'');
    QProcess process;
    // PIPESTATUS[0] is the status of the first command in the pipe. In "%1 | head -c 10" the plain
    // status would be head's, which is 0 even when the CLI failed. Without a pipe it is the status
    // of the one command.
    process.start(QStringLiteral("bash"), {QStringLiteral("-c"), shape.arg(quoted.join(QLatin1Char(' '))) +
                                                                     QStringLiteral("; exit ${PIPESTATUS[0]}")});
    return finish(process, ms);
}

// A loopback port that nothing listens on (it was free a moment ago).
quint16 freePort()
{
    QTcpServer server;
    // The server goes out of scope on return, which frees the port again; that is what makes a
    // connection to it refused. 0 means that no port could be had.
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

// A page with every kind of byte that matters: colour codes, Windows-1251 Cyrillic ("Ст", "а"), "<" and "&",
// a no-trace byte (0x09), an unknown byte (0x80 shows as "?"), and a stop code with text behind it.
const QByteArray knownText("\x01\xD1\xF2 7\n\x03"
                           "A<B & ok\x09\n\x05\xE0\x80\x07gone");
// What knownText prints without colour. The codes 0x01, 0x03 and 0x05 disappear, 0x09 leaves
// nothing between "ok" and the line break, and 0x07 drops "gone". A line break is added after the
// last line, which has none in the page itself.
const QByteArray knownPlain = QString::fromUtf8("Ст 7\nA<B & ok\nа?\n").toUtf8();
// The same three lines, each with a foreground and a background sequence in front and a reset
// before its line break, so no colour runs on into the next line. Code 5 has the grey background
// 239;239;239, which the JSON test meets again as #efefef.
const QByteArray knownColoured = QString::fromUtf8("\x1b[38;2;0;0;255m\x1b[48;2;255;255;255mСт 7\x1b[0m\n"
                                                   "\x1b[38;2;0;143;0m\x1b[48;2;255;255;255mA<B & ok\x1b[0m\n"
                                                   "\x1b[38;2;79;79;0m\x1b[48;2;239;239;239mа?\x1b[0m\n")
                                     .toUtf8();

// Address 127 is 0x7F, the address the scripted replies of these tests carry in their header. A
// reply built for another address would bring a mismatch note on stderr.
QString conn(const QString &dev)
{
    return QStringLiteral("dev=%1;adr=127").arg(dev);
}

// "1=page 2=silent 3=late 4=garbage": how each address of a line answers (LineResponder's rules).
LineResponder::Rules lineRules(const QString &text)
{
    LineResponder::Rules rules;
    for (const QString &item : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString how = item.section(QLatin1Char('='), 1);
        LineResponder::Rule rule;
        // A word other than these three falls through to Page, so "page" is not looked for by name
        // and a misspelt rule answers normally. For "2=silent" the left part gives address 2 and
        // the right part the Silent rule.
        rule.reply = how == QLatin1String("silent")    ? LineResponder::Reply::Silent
                     : how == QLatin1String("late")    ? LineResponder::Reply::Late
                     : how == QLatin1String("garbage") ? LineResponder::Reply::Garbage
                                                       : LineResponder::Reply::Page;
        rules.insert(item.section(QLatin1Char('='), 0, 0).toInt(), rule);
    }
    return rules;
}

// The JSON records of a line of output, one object each.
QList<QJsonObject> jsonLines(const QByteArray &out)
{
    QList<QJsonObject> records;
    // A line that is not a JSON object still adds an empty object to the list, so it shows up in
    // counts and fails the field checks instead of vanishing. Empty pieces, such as the one after
    // the last line break, are skipped.
    for (const QByteArray &line : out.split('\n')) {
        if (!line.isEmpty())
            records << QJsonDocument::fromJson(line).object();
    }
    return records;
}

// Writes a recording into path, as a run of its own (appended to what the file holds): one exchange for each of
// exchanges, a minute apart from start.
bool writeRecording(const QString &path, const QVector<Recording::Exchange> &exchanges,
                    const QString &program = QStringLiteral("tst_cli"))
{
    RecordingWriter writer;
    Recording::Header header;
    header.program = program;
    header.version = QStringLiteral("1.2");
    // The run is dated by its first exchange and not by the clock, which lets a test spell out the
    // start time it expects in a replay. A run without exchanges takes the current time.
    header.started = exchanges.isEmpty() ? QDateTime::currentDateTime() : exchanges.first().time;
    if (!writer.open(path, header))
        return false;
    for (const Recording::Exchange &e : exchanges) {
        if (writer.write(e) != RecordingWriter::Written)
            return false;
    }
    return true;
}

// An exchange of kind as a recording keeps it, asking address; a page carries the device's reply.
Recording::Exchange exchangeOf(ExchangeError::Kind kind, const QDateTime &time, int address = 127,
                               const QString &message = QString())
{
    Recording::Exchange e;
    e.time = time;
    e.connection = QStringLiteral("dev=127.0.0.1:10001;adr=%1").arg(address);
    e.mode = 3;
    e.request = Protocol::requestFrame(address, Protocol::Refresh);
    e.outcome = kind;
    // A failure without a message of its own gets the standard one for its kind. A page keeps the
    // message empty unless the caller passes one, which then is the note shown beside the page.
    e.message = message.isEmpty() && kind != ExchangeError::None ? ExchangeError(kind).message() : message;
    // Just a page gets a chunk. A failure is recorded without reply bytes, a bad checksum too. The
    // page's text names its address, for example "page 127", so a test can tell pages apart.
    if (kind == ExchangeError::None)
        e.chunks = {{4, Protocol::replyFrame("page " + QByteArray::number(address), address, Protocol::SubRefresh)}};
    return e;
}

// Every outcome a recording can hold, in the order of ExchangeError::Kind, a second apart.
QVector<Recording::Exchange> everyOutcome(const QDateTime &start)
{
    QVector<Recording::Exchange> all;
    const QMetaEnum kinds = QMetaEnum::fromType<ExchangeError::Kind>();
    // Walking the meta-enum picks up a kind added later without a change here. The index is also
    // the offset in seconds, so the exchange at index 1 lies one second after the first, which
    // replayFormats expects as "+1.000s".
    for (int i = 0; i < kinds.keyCount(); ++i)
        all << exchangeOf(ExchangeError::Kind(kinds.value(i)), start.addSecs(i));
    return all;
}

// No character that acts on a terminal or hides in a line: C0 but the line break, DEL, C1, bidi, zero-width.
bool carriesRawControl(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    // The check works on decoded characters, because a C1 control is two bytes in UTF-8 and would
    // be missed byte by byte. Line feed and carriage return pass, while a tab counts as a control.
    // Of the bidi and zero-width characters, U+202E and U+200B are looked for.
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u < 0x20 && u != '\n' && u != '\r') || (u >= 0x7F && u <= 0x9F) || u == 0x202E || u == 0x200B;
    });
}

} // namespace

// Starts the built program as a separate process in each test and judges it from outside: exit
// status, stdout, stderr, and what the device at the other end saw. The class has no fields.
// Devices, peers and temporary folders are locals of a test and end with it, so the tests do not
// depend on their order. A slot whose name ends in _data supplies the rows for the slot of the
// same name, which runs once for each row.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    // The rows give each exit status a real cause: 0 for a page, 1 for silence or a closed
    // connection, 2 for wrong usage, 3 for a reply that fails its checksum, and 4 for an endpoint
    // that cannot be reached or opened. Status 5, for output that cannot be written, has its own
    // test in outputFailures.
    void exitStatus_data()
    {
        QTest::addColumn<QStringList>("device"); // the device's options; none: no device
        QTest::addColumn<QString>("connection"); // %1: the device, or a port nothing listens on
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message"); // what stderr starts with; empty: stderr stays empty

        const QStringList tcp = DeviceFixture::lineArgs(false);
        const QString toDevice = QStringLiteral("dev=%1;adr=127");
        QTest::newRow("page over TCP") << tcp << toDevice << QStringList() << 0 << QString();
        QTest::newRow("page over a pseudo-terminal")
            << DeviceFixture::lineArgs(true) << toDevice << QStringList() << 0 << QString();
        QTest::newRow("silent device, short budget") << tcp + QStringList{QStringLiteral("--silent")} << toDevice
                                                     << QStringList{QStringLiteral("--timeout"), QStringLiteral("200")}
                                                     << 1 << QStringLiteral("quilvex-cli: No reply from the device\n");
        // The expected text stops at "by" because the endpoint after it carries a port that
        // changes from run to run. The refused port below is cut short for the same reason.
        QTest::newRow("device hangs up") << tcp + QStringList{QStringLiteral("--hang-up")} << toDevice << QStringList()
                                         << 1 << QStringLiteral("quilvex-cli: Connection closed by");
        QTest::newRow("bad checksum") << tcp + QStringList{QStringLiteral("--bad-crc")} << toDevice << QStringList()
                                      << 3 << QStringLiteral("quilvex-cli: The reply failed its checksum\n");
        // An empty device list makes exitStatus aim at a free port instead of starting a device,
        // so the kernel itself refuses the connection.
        QTest::newRow("refused port") << QStringList() << toDevice << QStringList() << 4
                                      << QStringLiteral("quilvex-cli: Connection refused by 127.0.0.1:");
        // This connection string has no %1, so it is used as it stands and the endpoint that
        // exitStatus prepares is left unused.
        QTest::newRow("missing serial port")
            << QStringList() << QStringLiteral("dev=/dev/quilvex-test-no-such-port;adr=127") << QStringList() << 4
            << QStringLiteral("quilvex-cli: Cannot open /dev/quilvex-test-no-such-port: No such port\n");
        QTest::newRow("bad option") << tcp << toDevice << QStringList{QStringLiteral("--frobnicate")} << 2
                                    << QStringLiteral("quilvex-cli: unknown option --frobnicate\n");
        QTest::newRow("bad option with a value") << tcp << toDevice << QStringList{QStringLiteral("--frobnicate=1")}
                                                 << 2 << QStringLiteral("quilvex-cli: unknown option --frobnicate\n");
        // The lower limit belongs to polling a single device: 0 is turned down here, while
        // lineCountEndsWithEveryDeviceLost passes --watch=0 together with --addresses and has it
        // accepted.
        QTest::newRow("watch too often")
            << tcp << toDevice << QStringList{QStringLiteral("--watch=0")} << 2
            << QStringLiteral("quilvex-cli: --watch=MS takes a number of milliseconds from 100 to 86400000 (24 h), "
                              "not \"0\"\n");
        QTest::newRow("addresses with adr= in the string")
            << tcp << toDevice << QStringList{QStringLiteral("--addresses"), QStringLiteral("1,2")} << 2
            << QStringLiteral("quilvex-cli: --addresses names the addresses: leave adr= out of the connection "
                              "string\n");
        // The string leaves out adr=, as --addresses demands, so the empty item in "1,,2" is the
        // one mistake left for the program to report.
        QTest::newRow("addresses, a bad list")
            << tcp << QStringLiteral("dev=%1") << QStringList{QStringLiteral("--addresses"), QStringLiteral("1,,2")}
            << 2
            << QStringLiteral("quilvex-cli: --addresses takes addresses from 0 to 255 such as 1,5,7-9, not \"1,,2\"\n");
        QTest::newRow("max-time with a sign")
            << tcp << toDevice << QStringList{QStringLiteral("--max-time"), QStringLiteral("+5")} << 2
            << QStringLiteral("quilvex-cli: --max-time takes a number of milliseconds from 1, not \"+5\"\n");
    }

    void exitStatus()
    {
        QFETCH(QStringList, device);
        QFETCH(QString, connection);
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, message);

        // Declared outside the branch so that the device lives until the CLI has ended. In the
        // rows without a device it is simply never started.
        DeviceFixture fixture;
        QString target;
        if (device.isEmpty()) {
            target = QStringLiteral("127.0.0.1:%1").arg(freePort());
        } else {
            QVERIFY(fixture.start(device + QStringList{QStringLiteral("--quiet")}));
            target = fixture.dev();
        }
        // arg() on a string without a place marker prints a warning and changes nothing, so
        // strings that name their own endpoint are kept away from it.
        if (connection.contains(QLatin1String("%1")))
            connection = connection.arg(target);
        const Outcome o = runCli(QStringList{QStringLiteral("-c"), connection} + args);
        // Any text starts with an empty string, so for the rows without a message the second half
        // of the condition is what demands an empty stderr.
        QVERIFY2(o.err.startsWith(message.toUtf8()) && (!message.isEmpty() || o.err.isEmpty()), o.err.constData());
        QCOMPARE(o.status, status);
        // In text format a failed exchange must leave stdout completely empty, so that a script
        // reading it does not take an error for a page.
        if (status == 0)
            QVERIFY(o.out.contains(QString::fromUtf8("СТАНЦИЯ").toUtf8())); // the device's first page, decoded
        else
            QCOMPARE(o.out, QByteArray());
    }

    void textByteExact_data()
    {
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("never") << QStringLiteral("never") << knownPlain;
        // Stdout is a pipe to this test, so auto has to come to the same bytes as never. Escape
        // sequences would otherwise end up in files and in other programs' input.
        QTest::newRow("auto, stdout a pipe") << QStringLiteral("auto") << knownPlain;
        QTest::newRow("always") << QStringLiteral("always") << knownColoured;
    }

    void textByteExact()
    {
        QFETCH(QString, colour);
        QFETCH(QByteArray, expected);
        auto peer = ScriptedPeer::tcp({{0, Protocol::replyFrame(knownText, 0x7F, Protocol::SubRefresh)}});
        const Outcome o = runCli({QStringLiteral("-c"), conn(peer->device()), QStringLiteral("--color"), colour});
        QCOMPARE(o.status, 0);
        QCOMPARE(o.out, expected);
        QCOMPARE(o.err, QByteArray());
        // The peer recorded everything it was sent, so equality shows that one request went out,
        // with nothing before or after it. Hex makes a difference readable in the test's report.
        QCOMPARE(peer->finish().toHex(), Protocol::requestFrame(127, Protocol::Refresh).toHex());
    }

    void commandAsksForItsPage_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("mode");
        QTest::newRow("refresh") << QStringLiteral("refresh") << int(Protocol::Refresh);
        QTest::newRow("next") << QStringLiteral("next") << int(Protocol::NextPage);
        QTest::newRow("prev") << QStringLiteral("prev") << int(Protocol::PreviousPage);
    }

    // The peer's reply is the same for the three commands, so stdout cannot tell them apart. The
    // difference lies in the request the peer recorded, which is compared with the frame for the
    // command's mode.
    void commandAsksForItsPage()
    {
        QFETCH(QString, command);
        QFETCH(int, mode);
        auto peer = ScriptedPeer::tcp({{0, Protocol::replyFrame("x", 0x05)}});
        const Outcome o = runCli({QStringLiteral("--connect=dev=%1;adr=5").arg(peer->device()), command});
        QCOMPARE(o.status, 0);
        QCOMPARE(o.out, QByteArray("x\n"));
        QCOMPARE(peer->finish().toHex(), Protocol::requestFrame(5, mode).toHex());
    }

    void htmlIsTheWindows_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("terminal"); // stdout a terminal, else a pipe
        QTest::addColumn<QByteArray>("expected");
        // ESC and CSI, OSC 0, CR and DEL among colour codes and Cyrillic.
        const QByteArray hostile("\x01\xD1\xF2\x1b]0;owned\x1b\\ \x1b[31mred\rP\x7f\n\x03ok");
        const QByteArray frame = Protocol::replyFrame(hostile, 0x7F, Protocol::SubRefresh);
        // The expected bytes come from MyThread::toHtml on the whole frame, with one line break
        // after it. The CLI is thus held to that function's result and not to a copy of the HTML
        // kept in the test.
        const QByteArray html = MyThread::toHtml(frame.constData(), frame.size()).toUtf8() + '\n';
        // The terminal's version is derived from the pipe's by replacing three control bytes and
        // nothing else, so any other difference in the terminal's output makes the comparison
        // fail.
        QByteArray referenced = html;
        referenced.replace("\x1b", "&#x1B;").replace("\r", "&#x0D;").replace("\x7f", "&#x7F;");
        // A literal check that the replacements took place. If toHtml dropped the control bytes
        // itself, both expectations would be equal and the terminal row would prove nothing. It
        // also shows a space as &nbsp; and a line break as <br>.
        QVERIFY(referenced.contains("&#x1B;]0;owned&#x1B;\\&nbsp;&#x1B;[31mred&#x0D;P&#x7F;<br>"));
        const QByteArray known = Protocol::replyFrame(knownText, 0x7F, Protocol::SubRefresh);
        QTest::newRow("known page, pipe")
            << knownText << false << MyThread::toHtml(known.constData(), known.size()).toUtf8() + '\n';
        QTest::newRow("control bytes, pipe: byte for byte") << hostile << false << html;
        QTest::newRow("control bytes, terminal: references") << hostile << true << referenced;
    }

    // The window's HTML, byte for byte, to a file or a pipe; on a terminal the device's control bytes go as
    // character references, and nothing else changes.
    void htmlIsTheWindows()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, terminal);
        QFETCH(QByteArray, expected);
        auto peer = ScriptedPeer::tcp({{0, Protocol::replyFrame(text, 0x7F, Protocol::SubRefresh)}});
        const QStringList args{QStringLiteral("-c"), conn(peer->device()), QStringLiteral("--format=html")};
        if (!terminal) {
            const Outcome o = runCli(args);
            QCOMPARE(o.status, 0);
            QCOMPARE(o.out, expected);
            return;
        }
        // TestPty holds both ends open for the whole test, so what the CLI writes can still be
        // read from the master after the CLI has closed its own handle and gone.
        TestPty pty;
        QVERIFY(pty.master >= 0);
        termios raw{};
        QCOMPARE(::tcgetattr(pty.slave, &raw), 0);
        ::cfmakeraw(&raw); // the bytes as written, without a CR put before each line feed
        QCOMPARE(::tcsetattr(pty.slave, TCSANOW, &raw), 0);
        QProcess cli;
        // The slave is opened by its path as the child's stdout, which makes that stdout a
        // terminal in the CLI's eyes. Stderr stays a pipe.
        cli.setStandardOutputFile(pty.path);
        cli.start(QStringLiteral(QUILVEX_CLI_BIN), args);
        const Outcome o = finish(cli, 30000);
        QCOMPARE(o.status, 0);
        QByteArray shown;
        ::fcntl(pty.master, F_SETFL, O_NONBLOCK);
        char buffer[4096];
        // The slave is still open here, so the master never reports an end of file. Non-blocking
        // mode makes read fail once the buffer is empty, and that ends the loop. Reading after the
        // exit works because the page is short enough for the terminal's buffer.
        for (ssize_t n; (n = ::read(pty.master, buffer, sizeof buffer)) > 0;)
            shown.append(buffer, int(n));
        QCOMPARE(shown, expected);
    }

    void jsonParsesBack()
    {
        const QByteArray frame = Protocol::replyFrame(knownText, 0x7F, Protocol::SubRefresh);
        auto peer = ScriptedPeer::tcp({{0, frame}});
        // Colour is asked for on purpose: JSON must stay free of escape sequences even with
        // --color=always, which the comparison of the text with knownPlain confirms.
        const Outcome o = runCli({QStringLiteral("-c"), conn(peer->device()), QStringLiteral("--format"),
                                  QStringLiteral("json"), QStringLiteral("--color=always")});
        QCOMPARE(o.status, 0);
        QVERIFY(o.out.endsWith('\n') && o.out.count('\n') == 1); // one line per page
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(o.out, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QJsonObject page = doc.object();
        QCOMPARE(page.value(QStringLiteral("address")).toInt(), 127);
        QCOMPARE(page.value(QStringLiteral("subcommand")).toInt(), 0);
        // The count covers the whole frame as received, with header and checksum, and not just the
        // text.
        QCOMPARE(page.value(QStringLiteral("bytes")).toInt(), frame.size());
        QVERIFY(QDateTime::fromString(page.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs).isValid());
        // The text format ends the page with a line break of its own, which JSON does not carry.
        // chopped(1) takes it off the expected text.
        QCOMPARE(page.value(QStringLiteral("text")).toString(), QString::fromUtf8(knownPlain).chopped(1));

        // The page falls into a run at each colour code: 1, 3 and 5 make three runs. A line break
        // belongs to the run it ends, so the first two texts keep theirs and the last has none.
        const QJsonArray runs = page.value(QStringLiteral("runs")).toArray();
        const QStringList texts{QStringLiteral("Ст 7\n"), QStringLiteral("A<B & ok\n"), QStringLiteral("а?")};
        const QList<int> codes{1, 3, 5};
        const QStringList backgrounds{QStringLiteral("#ffffff"), QStringLiteral("#ffffff"), QStringLiteral("#efefef")};
        QCOMPARE(runs.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const QJsonObject run = runs.at(i).toObject();
            QCOMPARE(run.value(QStringLiteral("code")).toInt(), codes.at(i));
            QCOMPARE(run.value(QStringLiteral("text")).toString(), texts.at(i));
            QCOMPARE(run.value(QStringLiteral("background")).toString(), backgrounds.at(i));
        }
    }

    void headerMismatch_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QList<int>>("header"); // address, command and sub-command, as JSON has them
        QTest::addColumn<QList<int>>("asked");
        const QString refresh = QStringLiteral("refresh");
        // Each row changes one field of the header and leaves the others as asked, with a valid
        // checksum throughout. The page is therefore accepted, and the note names just the field
        // that differs.
        QTest::newRow("address") << refresh << Protocol::replyFrame("x", 0x05, Protocol::SubRefresh)
                                 << QStringLiteral("The reply's header names address 5") << QList<int>{5, 0x42, 0}
                                 << QList<int>{127, 0x42, 0};
        // The command next asks for sub-command 1 and the reply carries 2, so the two lists differ
        // in their last number alone.
        QTest::newRow("sub-command") << QStringLiteral("next") << Protocol::replyFrame("x", 0x7F, Protocol::SubPrevious)
                                     << QStringLiteral("The reply's header names sub-command 0x02")
                                     << QList<int>{127, 0x42, 2} << QList<int>{127, 0x42, 1};
        // replyFrame is called with a text, an address and a sub-command, so a frame with another
        // command byte is put together by hand: 7F 43 00, the text, then the checksum over them.
        QByteArray command = QByteArray::fromHex("7F4300") + "x";
        Protocol::appendCrc(command);
        QTest::newRow("command") << refresh << command << QStringLiteral("The reply's header names command 0x43")
                                 << QList<int>{127, 0x43, 0} << QList<int>{127, 0x42, 0};
    }

    // A page whose header does not fit the request is shown, and said to be so: on stderr, and in JSON, where
    // what was asked stands beside what came.
    void headerMismatch()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, frame);
        QFETCH(QString, note);
        QFETCH(QList<int>, header);
        QFETCH(QList<int>, asked);
        auto peer = ScriptedPeer::tcp({{0, frame}});
        const Outcome o =
            runCli({QStringLiteral("-c"), conn(peer->device()), QStringLiteral("--format=json"), command});
        // A mismatch is a note and not a failure. The page is delivered and the status stays 0, so
        // a caller that cares has to compare the fields or read stderr.
        QCOMPARE(o.status, 0);
        QCOMPARE(QString::fromUtf8(o.err), QStringLiteral("quilvex-cli: ") + note + QLatin1Char('\n'));
        const QJsonObject page = QJsonDocument::fromJson(o.out).object();
        const QStringList came{QStringLiteral("address"), QStringLiteral("command"), QStringLiteral("subcommand")};
        const QStringList requested{QStringLiteral("requested_address"), QStringLiteral("requested_command"),
                                    QStringLiteral("requested_sub")};
        for (int i = 0; i < 3; ++i) {
            // The default of -1 makes a missing key fail. Without it a missing sub-command would
            // read as 0, which is the right value in two of the rows.
            QCOMPARE(page.value(came.at(i)).toInt(-1), header.at(i));
            QCOMPARE(page.value(requested.at(i)).toInt(-1), asked.at(i));
        }
    }

    // A late reply from another address, on a serial line, is never listed under the address being asked.
    void scanLateReply()
    {
        // The times decide this test. Address 4 is silent for 300 ms, address 5 is asked at about
        // 300 ms and given up at about 600, and its reply, 500 ms after the request, arrives at
        // about 800, while the scan waits for address 6. The header's 5 is what keeps the reply
        // from being listed under 6.
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(true) +
                             QStringList{QStringLiteral("--address"), QStringLiteral("5"), QStringLiteral("--delay"),
                                         QStringLiteral("500"), QStringLiteral("--quiet")}));
        const Outcome o =
            runCli({QStringLiteral("-c"), QStringLiteral("dev=%1").arg(device.dev()), QStringLiteral("--timeout"),
                    QStringLiteral("300"), QStringLiteral("scan"), QStringLiteral("4-7")});
        // A listed address begins a line, either the first line of the output or a later one, so
        // both places are checked.
        QVERIFY2(!o.out.contains("\n6 ") && !o.out.startsWith("6 "), o.out.constData());
        QVERIFY2(o.err.contains("quilvex-cli: adr=6: The reply's header names address 5\n"), o.err.constData());
        QVERIFY2(o.err.endsWith("quilvex-cli: address 5 answered late (under the next address): try a longer "
                                "--timeout\n"),
                 o.err.constData());
        // A late answer does not count as found. With nothing else in the range the scan ends with
        // 1.
        QCOMPARE(o.status, 1);
    }

    void scanLateAddresses_data()
    {
        QTest::addColumn<QList<int>>("late");   // addresses that answer only once the next request is out
        QTest::addColumn<QList<int>>("inTime"); // addresses that answer at once
        QTest::addColumn<QString>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QString>("last"); // stderr's last line
        const QString tail = QStringLiteral(" answered late (under the next address): try a longer --timeout\n");
        // The range goes one past the last late address, because a late reply is let out by the
        // next request: the request to 4 releases the reply of 3. Neighbouring addresses are
        // reported as a span, while 1 and 3 in the next row are listed with a comma.
        QTest::newRow("three late, none in time") << QList<int>{1, 2, 3} << QList<int>{} << QStringLiteral("1-4") << 1
                                                  << QByteArray() << QStringLiteral("addresses 1\u20133") + tail;
        QTest::newRow("late ones apart") << QList<int>{1, 3} << QList<int>{} << QStringLiteral("1-4") << 1
                                         << QByteArray() << QStringLiteral("addresses 1, 3") + tail;
        // One address in time is enough for status 0, and the late one is still reported. The 9
        // bytes are the four of "page", three of header and two of checksum.
        QTest::newRow("one late, one in time") << QList<int>{2} << QList<int>{5} << QStringLiteral("1-5") << 0
                                               << QByteArray("5 9 bytes\n") << QStringLiteral("address 2") + tail;
    }

    // Devices slower than the budget answer under the next address: the scan lists none of them, and its last
    // words say which addresses answered late rather than that none answered.
    void scanLateAddresses()
    {
        QFETCH(QList<int>, late);
        QFETCH(QList<int>, inTime);
        QFETCH(QString, range);
        QFETCH(QByteArray, out);
        QFETCH(QString, last);
        // The line, served from this test's event loop: a late device's reply goes out when the next request
        // has been heard, the moment a device answering after the budget would be heard under the next address.
        TestPty line;
        QVERIFY(line.master >= 0);
        termios raw{};
        QCOMPARE(::tcgetattr(line.slave, &raw), 0);
        ::cfmakeraw(&raw);
        QCOMPARE(::tcsetattr(line.slave, TCSANOW, &raw), 0);
        ::fcntl(line.master, F_SETFL, O_NONBLOCK);
        // Bytes read from the line that do not yet make a whole request wait in heard. The reply
        // of a late address waits in held until another request comes.
        QByteArray heard;
        QByteArray held;
        QSocketNotifier notifier(line.master, QSocketNotifier::Read);
        connect(&notifier, &QSocketNotifier::activated, this, [&] {
            char buffer[256];
            for (ssize_t n; (n = ::read(line.master, buffer, sizeof buffer)) > 0;)
                heard.append(buffer, int(n));
            // A read may bring part of a request or more than one, so whole requests are cut off
            // the front and a remainder stays for the next call.
            while (heard.size() >= Protocol::RequestSize) {
                const QByteArray request = heard.left(Protocol::RequestSize);
                heard.remove(0, Protocol::RequestSize);
                // Emptying held first is what makes a reply late. With 1, 2 and 3 late, request 1
                // stores a page and writes nothing, request 2 sends the page of 1 and stores its
                // own, and request 4 sends the page of 3. Taking it after the new page was stored
                // would answer each address in time.
                QByteArray reply = std::exchange(held, QByteArray());
                // The reply copies address and sub-command from the request it belongs to. When it
                // arrives under the next address, the address in its header is what gives it away.
                const QByteArray page = Protocol::replyFrame("page", request.at(0), request.at(2));
                if (late.contains(uchar(request.at(0))))
                    held = page;
                else if (inTime.contains(uchar(request.at(0))))
                    reply += page;
                if (!reply.isEmpty())
                    QCOMPARE(::write(line.master, reply.constData(), size_t(reply.size())), ssize_t(reply.size()));
            }
        });

        QProcess cli;
        cli.start(QStringLiteral(QUILVEX_CLI_BIN),
                  {QStringLiteral("-c"), QStringLiteral("dev=%1").arg(line.path), QStringLiteral("--timeout"),
                   QStringLiteral("1000"), QStringLiteral("scan"), range});
        // Waits with the event loop running, because the notifier above answers from this thread.
        // A blocking waitForFinished would leave the CLI's requests unanswered and make each
        // address look silent.
        QVERIFY(QTest::qWaitFor([&cli] { return cli.state() == QProcess::NotRunning; }, 60000));
        QTEST(cli.exitCode(), "status");
        QCOMPARE(cli.readAllStandardOutput(), out);
        const QString err = QString::fromUtf8(cli.readAllStandardError());
        QVERIFY2(err.endsWith(QStringLiteral("quilvex-cli: ") + last), qPrintable(err));
        // "No address answered" would be untrue when some answered late, so that message must not
        // appear beside the one about late addresses.
        QVERIFY2(!err.contains(QStringLiteral("no address")), qPrintable(err));
        // Each late reply was said where it came, under the address after its own.
        for (const int address : late)
            QVERIFY2(err.contains(
                         QStringLiteral("adr=%1: The reply's header names address %2\n").arg(address + 1).arg(address)),
                     qPrintable(err));
    }

    void traceOnStderrOnly()
    {
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false) + QStringList{QStringLiteral("--quiet")}));
        const Outcome o = runCli({QStringLiteral("-c"), conn(device.dev()), QStringLiteral("--trace")});
        QCOMPARE(o.status, 0);
        const QStringList lines = QString::fromUtf8(o.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // One exchange makes three lines: the request sent, the bytes received, and the outcome.
        QCOMPARE(lines.size(), 3);
        const QString time = QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d ");
        // The whole request for address 127 is spelled out: 7f is the address, 42 the command, 00
        // the sub-command for refresh, and 70 b8 the checksum.
        QVERIFY2(QRegularExpression(time + QStringLiteral("tx 7f 42 00 70 b8$")).match(lines.at(0)).hasMatch(),
                 qPrintable(lines.at(0)));
        QVERIFY2(QRegularExpression(time + QStringLiteral("rx \\d+ bytes 7f 42 00 ")).match(lines.at(1)).hasMatch(),
                 qPrintable(lines.at(1)));
        QVERIFY2(QRegularExpression(time + QStringLiteral("page, \\d+ bytes$")).match(lines.at(2)).hasMatch(),
                 qPrintable(lines.at(2)));
        // Stdout must not carry trace lines even when tracing is on, or a pipe that reads pages
        // would get them too.
        QVERIFY(!o.out.contains("7f 42"));
    }

    void watchCountThree()
    {
        DeviceFixture device;
        // The device runs without --quiet here because its log is read at the end to count the
        // requests.
        QVERIFY(device.start(DeviceFixture::lineArgs(false)));
        const Outcome o = runCli({QStringLiteral("-c"), conn(device.dev()), QStringLiteral("--watch=100"),
                                  QStringLiteral("--count"), QStringLiteral("3")});
        QCOMPARE(o.status, 0);
        QCOMPARE(o.err, QByteArray());
        // Not a terminal: each page follows a line with its time.
        const QStringList pages = QString::fromUtf8(o.out).split(QStringLiteral("--- "), Qt::SkipEmptyParts);
        // The text before the first "--- " is empty and skipped, so three pieces mean three pages
        // with a time line each.
        QCOMPARE(pages.size(), 3);
        const QRegularExpression header(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\n"));
        for (const QString &page : pages) {
            QVERIFY2(header.match(page).hasMatch(), qPrintable(page));
            QVERIFY(page.contains(QString::fromUtf8("СТАНЦИЯ")));
        }
        // Three pages shown and three requests heard: the CLI stops after the third and does not
        // ask once more before it notices the count.
        QCOMPARE(device.logLines(QStringLiteral("rx ")).size(), 3);
    }

    void scanFindsOnlyTheDevice()
    {
        DeviceFixture device;
        // The device answers as address 7 while the connection string still says adr=127. The
        // range given to scan decides which addresses are asked, so 127 appears neither in the
        // device's rx lines nor among the dropped requests.
        QVERIFY(device.start(DeviceFixture::lineArgs(false) +
                             QStringList{QStringLiteral("--address"), QStringLiteral("7")}));
        const Outcome found =
            runCli({QStringLiteral("-c"), conn(device.dev()), QStringLiteral("scan"), QStringLiteral("5-9")});
        QCOMPARE(found.status, 0);
        QVERIFY2(QRegularExpression(QStringLiteral("^7 \\d+ bytes\n$")).match(QString::fromUtf8(found.out)).hasMatch(),
                 found.out.constData());
        QCOMPARE(found.err, QByteArray()); // stderr is no terminal: no progress, and no warning
        // Each address asked once: the device hears them all and answers its own only.
        QCOMPARE(device.logLines(QStringLiteral("rx ")), QStringList{QStringLiteral("rx 07 42 00 f0 a1")});
        // Addresses 5 to 9 make five requests. The one for 7 is logged as received and the other
        // four as dropped, which leaves no room for a repeated question.
        QCOMPARE(device.logLines(QStringLiteral("drop ")).size(), 4);

        // A second scan of the same device over a range that misses it. No address in it answers,
        // so stdout is empty and the status is 1.
        const Outcome none =
            runCli({QStringLiteral("-c"), conn(device.dev()), QStringLiteral("scan"), QStringLiteral("1-2")});
        QCOMPARE(none.status, 1);
        QCOMPARE(none.out, QByteArray());
    }

    void scanWarnsWhenEveryAddressAnswers()
    {
        // A gateway that answers for every address, served from this test's own event loop.
        QTcpServer gateway;
        QVERIFY(gateway.listen(QHostAddress::LocalHost, 0));
        connect(&gateway, &QTcpServer::newConnection, &gateway, [&gateway] {
            QTcpSocket *client = gateway.nextPendingConnection();
            connect(client, &QTcpSocket::readyRead, client, [client] {
                // TCP may deliver the request in pieces. Nothing is taken until a whole one is
                // buffered, and readyRead comes again when more arrives.
                if (client->bytesAvailable() < Protocol::RequestSize)
                    return;
                const QByteArray request = client->read(Protocol::RequestSize);
                // The address is copied from the request, so each reply looks genuine on its own.
                // That every address in the range answers is the one sign of a gateway.
                client->write(Protocol::replyFrame("gw", request.at(0), Protocol::SubRefresh));
            });
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        });

        QProcess cli;
        cli.start(QStringLiteral(QUILVEX_CLI_BIN),
                  {QStringLiteral("-c"), QStringLiteral("dev=127.0.0.1:%1").arg(gateway.serverPort()),
                   QStringLiteral("scan"), QStringLiteral("3-5")});
        // The gateway lives in this thread, so the wait has to keep the event loop running.
        QVERIFY(QTest::qWaitFor([&cli] { return cli.state() == QProcess::NotRunning; }, 30000));
        QCOMPARE(cli.exitCode(), 0);
        // Each line counts 7 bytes: the two of "gw", three of header and two of checksum.
        QCOMPARE(cli.readAllStandardOutput(), QByteArray("3 7 bytes\n4 7 bytes\n5 7 bytes\n"));
        // The warning does not turn the result into a failure: the addresses are listed and the
        // status above is 0.
        QCOMPARE(cli.readAllStandardError(),
                 QByteArray("quilvex-cli: warning: every address answered; usually a gateway that answers for all\n"));
    }

    // Ctrl+C during --replay of a long recording ends it with 130, however long the rest would take. The test does
    // not read stdout until it has sent the signal, so the replay waits on a full pipe and cannot have ended before.
    // Ctrl+C ends a replay that waits for its input (a FIFO whose writer has nothing yet): the event loop is not
    // running then, so the signal itself ends it, with the same status.
    void interruptEndsAReplayWaitingForInput()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fifo = dir.filePath(QStringLiteral("night.fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QProcess cli;
        cli.start(QStringLiteral(QUILVEX_CLI_BIN), {QStringLiteral("--replay"), fifo});
        QVERIFY(cli.waitForStarted());
        // A writer can open the FIFO once the replay has it open for reading; the replay then waits for bytes.
        int writer = -1;
        // Opening a FIFO for writing without blocking fails as long as nobody has it open for
        // reading. The first open that succeeds therefore shows that the replay has reached its
        // input. The writer then stays open and silent, since closing it would give the replay an
        // end of file and a normal end.
        QTRY_VERIFY_WITH_TIMEOUT(
            (writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0, 10000);
        QCOMPARE(::kill(pid_t(cli.processId()), SIGINT), 0);
        // The result is kept and checked after the writer is closed, so a failed check does not
        // leave the descriptor open.
        const bool finished = cli.waitForFinished(10000);
        ::close(writer);
        QVERIFY(finished);
        // The process has to exit by itself with 130, the status a shell reports for a program
        // ended by SIGINT, which is 128 plus 2. Being killed by the signal would show as a crash
        // here.
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QCOMPARE(cli.exitCode(), 130);
    }

    void interruptEndsAReplay()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("long.jsonl"));
        // 5000 pages of 200 characters are about a million bytes, far more than a pipe holds by
        // default. The replay therefore cannot write everything while the test is not reading.
        const int total = 5000;
        {
            // The writer has a block of its own, so it is gone before the CLI opens the file.
            RecordingWriter writer;
            Recording::Header header;
            header.program = QStringLiteral("tst_cli");
            header.started = QDateTime::currentDateTime();
            QVERIFY2(writer.open(file, header), qPrintable(writer.message()));
            Recording::Exchange exchange;
            exchange.time = header.started;
            exchange.connection = QStringLiteral("dev=127.0.0.1:10001;adr=127");
            exchange.mode = 2;
            exchange.request = Protocol::requestFrame(127, 2);
            exchange.chunks = {{3, Protocol::replyFrame(QByteArray(200, 'x'))}};
            for (int i = 0; i < total; ++i)
                QCOMPARE(writer.write(exchange), RecordingWriter::Written);
        }
        int out[2];
        QCOMPARE(::pipe(out), 0);
        // The process is started by hand so that the test alone decides when the pipe is read.
        // QProcess reads a child's output while it waits, which would let the replay run on.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::dup2(out[1], 1);
            // Stderr is sent away so that the replay's messages do not mix with the test's own
            // output.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::close(out[0]);
            // execl wants the path as bytes. The array is a named local so that constData() stays
            // valid until the call.
            const QByteArray replayPath = QFile::encodeName(file);
            ::execl(QUILVEX_CLI_BIN, QUILVEX_CLI_BIN, "--replay", replayPath.constData(), "--color", "never",
                    static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent has closed its copy of the write end by now. While that was open, the reading
        // loop below would never see an end of file, even after the replay had gone.
        char buffer[4096];
        QVERIFY(::read(out[0], buffer, sizeof buffer) > 0); // replaying: its first page is out
        QCOMPARE(::kill(child, SIGINT), 0);
        QByteArray rest;
        // Reading on empties the pipe, which frees a replay that is blocked in a write, and goes
        // on until the process has closed its end.
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
            rest.append(buffer, int(n));
        ::close(out[0]);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        // WIFEXITED tells an exit with 130 from death by the signal, for which WEXITSTATUS would
        // have no meaning.
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 130);
        QVERIFY2(rest.count("--- ") < total - 1, qPrintable(QString::number(rest.count("--- "))));
    }

    void interruptEndsWithinASlice()
    {
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false) + QStringList{QStringLiteral("--silent")}));
        QProcess cli;
        cli.start(QStringLiteral(QUILVEX_CLI_BIN), {QStringLiteral("-c"), conn(device.dev())});
        QVERIFY(cli.waitForStarted());
        // Mid-exchange: the request is at the device, which stays silent for the 6 s budget.
        QVERIFY(device.waitForLog(QStringLiteral("rx "), true, 10000));
        // The clock starts after the device has logged the request, so the time the program needs
        // to start and connect is not counted.
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(::kill(pid_t(cli.processId()), SIGINT), 0);
        QVERIFY(cli.waitForFinished(5000));
        const qint64 ms = clock.elapsed();
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QCOMPARE(cli.exitCode(), 130);
        // One slice is 100 ms; the bound leaves room for a loaded machine, the figure itself is benchmarked.
        QVERIFY2(ms < 2000, qPrintable(QStringLiteral("%1 ms after SIGINT").arg(ms)));
        QCOMPARE(cli.readAllStandardOutput(), QByteArray());
        QCOMPARE(cli.readAllStandardError(), QByteArray()); // cut short: nothing to report
    }

    // Output that can't be written is never success: a full disk, stdout closed at start, a reader that went away
    // (also under --watch, which would otherwise poll the device for ever).
    void outputFailures_data()
    {
        // In each shape %1 is replaced by the quoted command line. None of them redirects stderr,
        // so the reason can be read from it.
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("reason");
        // Writing to /dev/full fails with "No space left on device" and needs no disk to be
        // filled.
        QTest::newRow("full disk, text") << QStringLiteral("%1 > /dev/full") << QStringList()
                                         << QStringLiteral("No space left on device");
        QTest::newRow("full disk, json") << QStringLiteral("%1 > /dev/full")
                                         << QStringList{QStringLiteral("--format"), QStringLiteral("json")}
                                         << QStringLiteral("No space left on device");
        // A count of 3 would end this watch by itself, yet the expected status is still the one
        // for a failed write.
        QTest::newRow("full disk, watch")
            << QStringLiteral("%1 > /dev/full")
            << QStringList{QStringLiteral("--watch=100"), QStringLiteral("--count"), QStringLiteral("3")}
            << QStringLiteral("No space left on device");
        QTest::newRow("full disk, scan") << QStringLiteral("%1 > /dev/full")
                                         << QStringList{QStringLiteral("scan"), QStringLiteral("126-127")}
                                         << QStringLiteral("No space left on device");
        // Help asks no device, but its text is output like any other and has to report the same
        // failure.
        QTest::newRow("full disk, help") << QStringLiteral("%1 > /dev/full") << QStringList{QStringLiteral("--help")}
                                         << QStringLiteral("No space left on device");
        // ">&-" starts the program with descriptor 1 closed, so the failure is a bad descriptor
        // and not a full disk.
        QTest::newRow("stdout closed") << QStringLiteral("%1 >&-") << QStringList()
                                       << QStringLiteral("Bad file descriptor");
        // head leaves after ten bytes, and the next write meets a pipe without a reader. No
        // --count is given, so the failed write is what has to end the watch.
        QTest::newRow("watch into a closed pipe")
            << QStringLiteral("%1 | head -c 10 > /dev/null") << QStringList{QStringLiteral("--watch=100")}
            << QStringLiteral("Broken pipe");
    }

    void outputFailures()
    {
        QFETCH(QString, shape);
        QFETCH(QStringList, args);
        QFETCH(QString, reason);
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false) + QStringList{QStringLiteral("--quiet")}));
        const Outcome o = runCliShell(shape, QStringList{QStringLiteral("-c"), conn(device.dev())} + args);
        // The device answered in these rows, so the status comes from the output alone. 5 keeps
        // that apart from the failures of the exchange, 1, 3 and 4.
        QCOMPARE(o.status, 5);
        QVERIFY2(o.err.contains("quilvex-cli: cannot write the output: " + reason.toUtf8()), o.err.constData());
    }

    // With --format json every exchange leaves a line, a failure too; --watch counts the failures since the last
    // page, on stderr and in the JSON log alike.
    void jsonFailureRecords()
    {
        // Nothing listens on this port, so the exchange fails before a request is sent. The JSON
        // record has to appear on stdout all the same.
        const Outcome refused = runCli({QStringLiteral("-c"), conn(QStringLiteral("127.0.0.1:%1").arg(freePort())),
                                        QStringLiteral("--format"), QStringLiteral("json")});
        QCOMPARE(refused.status, 4);
        const QJsonObject record = QJsonDocument::fromJson(refused.out).object();
        QVERIFY2(record.value(QStringLiteral("error")).toString().startsWith(QStringLiteral("Connection refused by")),
                 refused.out.constData());
        // The record repeats the exit status of the process, so a reader of the log knows the
        // class of failure without having seen the process end.
        QCOMPARE(record.value(QStringLiteral("exit")).toInt(), 4);
        QVERIFY(QDateTime::fromString(record.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs).isValid());

        DeviceFixture silent;
        QVERIFY(silent.start(DeviceFixture::lineArgs(false) +
                             QStringList{QStringLiteral("--silent"), QStringLiteral("--quiet")}));
        const Outcome watch = runCli({QStringLiteral("-c"), conn(silent.dev()), QStringLiteral("--format"),
                                      QStringLiteral("json"), QStringLiteral("--timeout"), QStringLiteral("200"),
                                      QStringLiteral("--watch=100"), QStringLiteral("--count"), QStringLiteral("3")});
        // A watch that got no page ends with the status of its failures, although it ran its full
        // count.
        QCOMPARE(watch.status, 1);
        const QList<QByteArray> lines = watch.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 3);
        for (const QByteArray &line : lines)
            QCOMPARE(QJsonDocument::fromJson(line).object().value(QStringLiteral("error")).toString(),
                     QStringLiteral("No reply from the device"));
        // No page comes in between to reset the counter, so the three failures are numbered 1, 2
        // and 3.
        for (int n = 1; n <= 3; ++n)
            QVERIFY2(watch.err.contains(QStringLiteral("No reply from the device (%1 failed)").arg(n).toUtf8()),
                     watch.err.constData());
    }

    // The connection string's warnings, as the window shows them, once on stderr; --quiet silences them.
    void warningsOnce()
    {
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false) + QStringList{QStringLiteral("--quiet")}));
        // A key the program does not know is added to a working string. It is warned about and
        // otherwise ignored, so the pages still come and the status is 0.
        const QString mistyped = conn(device.dev()) + QStringLiteral(";Baud=9600");
        // Two exchanges are needed to see that the warning belongs to the string and not to the
        // exchange; otherwise it would be counted twice.
        const QStringList watch{QStringLiteral("--watch=100"), QStringLiteral("--count"), QStringLiteral("2")};
        const Outcome loud = runCli(QStringList{QStringLiteral("-c"), mistyped} + watch);
        QCOMPARE(loud.status, 0);
        QCOMPARE(loud.err.count("quilvex-cli: warning: \"Baud\" is not a key"), 1);
        // The device is the same and the string still has the unknown key, so --quiet alone
        // explains the empty stderr.
        const Outcome quiet = runCli(QStringList{QStringLiteral("-c"), mistyped, QStringLiteral("--quiet")} + watch);
        QCOMPARE(quiet.status, 0);
        QCOMPARE(quiet.err, QByteArray());
    }

    // A scan that finds nothing says so.
    void scanFindsNothing()
    {
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false) + QStringList{QStringLiteral("--quiet")}));
        // The string has no adr= here, as scan takes its addresses from the range. The device does
        // not answer for 1 or 2.
        const Outcome o = runCli({QStringLiteral("-c"), QStringLiteral("dev=%1").arg(device.dev()),
                                  QStringLiteral("scan"), QStringLiteral("1-2")});
        QCOMPARE(o.status, 1);
        QCOMPARE(o.out, QByteArray());
        QVERIFY2(o.err.contains("quilvex-cli: no address from 1 to 2 answered\n"), o.err.constData());
    }

    // --max-time bounds a whole exchange, also one whose reply never stops coming.
    void maxTime_data()
    {
        QTest::addColumn<QStringList>("device");
        QTest::addColumn<QString>("message");
        // Bytes keep arriving, so this reply would not count as silence. It gets a message of its
        // own that repeats the limit of 500 ms, while the silent device in the next row is
        // reported in the usual words.
        QTest::newRow("endless drip") << QStringList{QStringLiteral("--oversize"), QStringLiteral("100000"),
                                                     QStringLiteral("--drip"), QStringLiteral("20")}
                                      << QStringLiteral("quilvex-cli: Reply still coming after 500 ms\n");
        QTest::newRow("silent") << QStringList{QStringLiteral("--silent")}
                                << QStringLiteral("quilvex-cli: No reply from the device\n");
    }

    void maxTime()
    {
        QFETCH(QStringList, device);
        QFETCH(QString, message);
        DeviceFixture fixture;
        QVERIFY(fixture.start(DeviceFixture::lineArgs(false) + device + QStringList{QStringLiteral("--quiet")}));
        const Outcome o =
            runCli({QStringLiteral("-c"), conn(fixture.dev()), QStringLiteral("--max-time"), QStringLiteral("500")});
        // What had arrived of the reply by the deadline is not printed: stdout stays empty and the
        // status is 1, as for a missing reply.
        QCOMPARE(o.status, 1);
        QCOMPARE(o.out, QByteArray());
        QCOMPARE(QString::fromUtf8(o.err), message);
    }

    // One recording with every outcome, read in each format: text has the pages (the failures on stderr), log,
    // CSV and JSON a line for every exchange, in order, with its outcome as the file names it.
    void replayFormats()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("all.jsonl"));
        // A fixed date with an offset of 3600 seconds makes the printed times the same on every
        // machine: 10:00:01 at the second exchange, with +01:00 behind it.
        const QVector<Recording::Exchange> all =
            everyOutcome(QDateTime(QDate(2026, 12, 17), QTime(10, 0), QTimeZone(3600)));
        QVERIFY(writeRecording(file, all));
        QStringList kinds;
        for (const Recording::Exchange &e : all)
            kinds << Recording::outcomeText(e.outcome);

        const Outcome log = runCli({QStringLiteral("--replay"), file, QStringLiteral("--format=log")});
        QCOMPARE(log.status, 0);
        QCOMPARE(log.err, QByteArray());
        const QStringList logLines = QString::fromUtf8(log.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(logLines.size(), all.size());
        for (int i = 0; i < all.size(); ++i) {
            // Split at spaces, a log line has the file's line number at 0, then the time, the gap
            // since the exchange before, the "<>" sign, the address, and the outcome at 5.
            const QStringList fields = logLines.at(i).split(QLatin1Char(' '));
            QCOMPARE(fields.value(0), QString::number(i + 2)); // the line in the file, after the first
            QCOMPARE(fields.value(5), kinds.at(i));
        }
        QVERIFY(
            logLines.at(1).startsWith(QStringLiteral("3 2026-12-17T10:00:01.000+01:00 +1.000s <> adr=127 NoReply")));

        const Outcome csv = runCli({QStringLiteral("--replay"), file, QStringLiteral("--format=csv")});
        QCOMPARE(csv.status, 0);
        const QList<QByteArray> rows = csv.out.split('\n');
        // The header and the rows each end in a line break. Splitting there gives one more piece
        // than there are lines, and that last piece is empty.
        QCOMPARE(rows.size(), all.size() + 2); // the header, the rows, and nothing after the last CRLF
        QVERIFY(rows.first().startsWith("line,time,"));
        for (int i = 0; i < all.size(); ++i)
            QCOMPARE(QString::fromUtf8(rows.at(i + 1).split(',').value(5)), kinds.at(i));

        const Outcome json = runCli({QStringLiteral("--replay"), file, QStringLiteral("--format=json")});
        QCOMPARE(json.status, 0);
        const QList<QByteArray> records = json.out.trimmed().split('\n');
        QCOMPARE(records.size(), all.size());
        for (int i = 0; i < all.size(); ++i) {
            const QJsonObject o = QJsonDocument::fromJson(records.at(i)).object();
            QCOMPARE(o.value(QStringLiteral("kind")).toString(), kinds.at(i));
            QCOMPARE(o.value(QStringLiteral("line")).toInt(), i + 2);
            // The request is compared as hex with the frame that was recorded, so the replay shows
            // the bytes of the file and does not build them anew.
            QCOMPARE(o.value(QStringLiteral("request")).toString(), QString::fromLatin1(all.at(i).request.toHex()));
        }
        QCOMPARE(QJsonDocument::fromJson(records.first()).object().value(QStringLiteral("text")).toString(),
                 QStringLiteral("page 127"));

        const Outcome text = runCli({QStringLiteral("--replay"), file});
        QCOMPARE(text.status, 0);
        // Of the outcomes one is a page, the first. It goes to stdout under its "--- " line, and
        // the others make one message each on stderr, hence size minus one.
        QCOMPARE(text.out.count("--- "), 1);
        QVERIFY(text.out.contains("page 127\n"));
        QCOMPARE(text.err.count("quilvex-cli: "), all.size() - 1);
    }

    // A recorded message that would act on the terminal is marked on stderr and in the log, and exact in JSON.
    void replayHostileMessages()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("hostile.jsonl"));
        // The list mixes the ways a message can act on a terminal: escape sequences that begin
        // with ESC, a bell, a sequence that begins with the single character U+009B, a direction
        // override, and a zero-width space.
        const QStringList hostile{QStringLiteral("\x1b[2Jcleared"), QStringLiteral("\x1b]52;c;aGk=\x07"),
                                  QStringLiteral("bell\x07"),       QStringLiteral("c1 \u009b2J"),
                                  QStringLiteral("txt.\u202Eexe"),  QStringLiteral("zero\u200Bwidth")};
        QVector<Recording::Exchange> exchanges;
        const QDateTime start = QDateTime::currentDateTime();
        for (const QString &message : hostile)
            exchanges << exchangeOf(ExchangeError::NoReply, start, 127, message);
        // A page's note too, shown beside the page.
        exchanges << exchangeOf(ExchangeError::None, start, 127, hostile.first());
        QVERIFY(writeRecording(file, exchanges));

        const Outcome text = runCli({QStringLiteral("--replay"), file});
        QCOMPARE(text.status, 0);
        // Both streams are checked because a page's note and the failures may not be shown in the
        // same place. The loop below then looks for the marked form, so a message that was merely
        // dropped would not pass.
        QVERIFY2(!carriesRawControl(text.err), text.err.constData());
        QVERIFY(!carriesRawControl(text.out));
        for (const QString &message : hostile)
            QVERIFY2(text.err.contains(Connection::visible(message).toUtf8()), text.err.constData());

        const Outcome log = runCli({QStringLiteral("--replay"), file, QStringLiteral("--format=log")});
        QVERIFY(!carriesRawControl(log.out));
        // One line break for each exchange: a message must not split its log line or swallow the
        // next one.
        QCOMPARE(log.out.count('\n'), exchanges.size());

        const Outcome json = runCli({QStringLiteral("--replay"), file, QStringLiteral("--format=json")});
        // The raw JSON holds no control character, since they are written as escapes, and yet
        // parsing gives back the exact message. The loop stops before the last record, which
        // belongs to the page.
        QVERIFY(!carriesRawControl(json.out));
        const QList<QByteArray> records = json.out.trimmed().split('\n');
        QCOMPARE(records.size(), exchanges.size());
        for (int i = 0; i < hostile.size(); ++i)
            QCOMPARE(QJsonDocument::fromJson(records.at(i)).object().value(QStringLiteral("error")).toString(),
                     hostile.at(i));
    }

    // The exchanges a filtered replay lets pass make a new recording, which reads back as just those.
    void replayRecordsWhatPasses()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("all.jsonl"));
        const QDateTime start(QDate(2026, 12, 17), QTime(10, 0), QTimeZone(3600));
        const QVector<Recording::Exchange> all{exchangeOf(ExchangeError::None, start),
                                               exchangeOf(ExchangeError::NoReply, start.addSecs(60)),
                                               exchangeOf(ExchangeError::None, start.addSecs(120), 5),
                                               exchangeOf(ExchangeError::BadChecksum, start.addSecs(180)),
                                               exchangeOf(ExchangeError::NoReply, start.addSecs(240))};
        QVERIFY(writeRecording(file, all));
        const QString out = dir.filePath(QStringLiteral("failures.jsonl"));
        // The limit 09:03 UTC is 10:03 at +01:00, and an exchange at exactly that time still
        // passes. Of the five, the outcome filter drops the pages at 10:00 and 10:02, and the time
        // limit drops the NoReply at 10:04. NoReply at 10:01 and BadChecksum at 10:03 are left.
        const Outcome o = runCli({QStringLiteral("--replay"), file, QStringLiteral("--outcome"),
                                  QStringLiteral("NoReply,BadChecksum"), QStringLiteral("--until"),
                                  QStringLiteral("2026-12-17T09:03:00Z"), QStringLiteral("--record"), out,
                                  QStringLiteral("--format=log")});
        QCOMPARE(o.status, 0);
        QCOMPARE(o.out.count('\n'), 2);
        Recording::Header header;
        QVector<Recording::Exchange> back;
        QString error;
        QVERIFY2(RecordingReader::readAll(out, &header, &back, &error), qPrintable(error));
        // The new file names the program that wrote it, quilvex-cli, and not the "tst_cli" of the
        // file it was filtered from.
        QCOMPARE(header.program, QStringLiteral("quilvex-cli"));
        QCOMPARE(back.size(), 2);
        QCOMPARE(back.at(0).outcome, ExchangeError::NoReply);
        QCOMPARE(back.at(0).time, all.at(1).time);
        QCOMPARE(back.at(1).outcome, ExchangeError::BadChecksum);
        QCOMPARE(back.at(1).request, all.at(3).request);

        // Never into the file being read.
        const QByteArray before = [&file] {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        const Outcome same = runCli({QStringLiteral("--replay"), file, QStringLiteral("--record"), file});
        QCOMPARE(same.status, 2);
        QVERIFY2(same.err.contains("is the recording being replayed"), same.err.constData());
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }

    // A later run's first line is a marker between the runs; every cut-off line is named where it is met, and
    // the last words count the exchanges they left out.
    void replayRunsAndCutOffLines()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("runs.jsonl"));
        const QDateTime start(QDate(2026, 12, 17), QTime(10, 0), QTimeZone(3600));
        // Appends the first half of an exchange's line without a line break, as a program that
        // stopped in the middle of writing leaves it.
        const auto cutOff = [&file](const Recording::Exchange &e) {
            QFile f(file);
            if (!f.open(QIODevice::Append))
                return false;
            const QByteArray line = Recording::exchangeLine(e);
            return f.write(line.left(line.size() / 2)) == line.size() / 2;
        };
        QVERIFY(writeRecording(file, {exchangeOf(ExchangeError::None, start)}));
        QVERIFY(cutOff(exchangeOf(ExchangeError::NoReply, start.addSecs(1)))); // line 3
        QVERIFY(writeRecording(file, {exchangeOf(ExchangeError::None, start.addSecs(60))}, QStringLiteral("quilvex")));
        QVERIFY(cutOff(exchangeOf(ExchangeError::NoReply, start.addSecs(61)))); // line 6, at the end

        const Outcome o = runCli({QStringLiteral("--replay"), file, QStringLiteral("--format=log")});
        QCOMPARE(o.status, 0);
        const QStringList out = QString::fromUtf8(o.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Two pages with the marker of the second run between them. The first run gets no marker,
        // and the cut-off lines are reported on stderr alone.
        QCOMPARE(out.size(), 3);
        QVERIFY2(out.at(0).startsWith(QStringLiteral("2 ")), qPrintable(out.at(0)));
        // The start time in the marker is that of the run's first exchange, 60 seconds after
        // 10:00, because writeRecording dates a run by it.
        QCOMPARE(out.at(1),
                 QStringLiteral("--- recording started 2026-12-17T10:01:00.000+01:00 by quilvex 1.2 (line 4)"));
        QVERIFY2(out.at(2).startsWith(QStringLiteral("5 ")), qPrintable(out.at(2)));
        const QStringList err = QString::fromUtf8(o.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(err.size(), 3);
        QVERIFY2(err.at(0).startsWith(QStringLiteral("quilvex-cli: %1:3: the line is cut off").arg(file)),
                 qPrintable(err.at(0)));
        QVERIFY2(err.at(1).startsWith(QStringLiteral("quilvex-cli: %1:6: the line is cut off").arg(file)),
                 qPrintable(err.at(1)));
        QCOMPARE(err.at(2), QStringLiteral("quilvex-cli: 2 exchanges left out: their lines are cut off"));

        // The summary counts the exchanges it could read, two of the four begun. Their times lie
        // 60 seconds apart, which is the gap it reports.
        const Outcome summary = runCli({QStringLiteral("--replay"), file, QStringLiteral("--summary")});
        QCOMPARE(summary.status, 0);
        QVERIFY2(summary.out.startsWith("exchanges: 2\n"), summary.out.constData());
        QVERIFY2(summary.out.contains("\nlongest gap between pages: 60.000s"), summary.out.constData());
    }

    // What a replay would ignore is refused before the file is read.
    void replayUsageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("connect") << QStringList{QStringLiteral("-c"), QStringLiteral("dev=h:1")};
        QTest::newRow("a command") << QStringList{QStringLiteral("next")};
        QTest::newRow("unknown outcome") << QStringList{QStringLiteral("--outcome=Nope")};
    }

    void replayUsageErrors()
    {
        QFETCH(QStringList, args);
        // The file does not exist, so a program that opened it first would complain about that.
        // Status 2 with the hint to --help shows that the arguments were judged before.
        const Outcome o = runCli(QStringList{QStringLiteral("--replay"), QStringLiteral("/nonexistent.jsonl")} + args);
        QCOMPARE(o.status, 2);
        QVERIFY2(o.err.endsWith("Try 'quilvex-cli --help' for more information.\n"), o.err.constData());
        QCOMPARE(o.out, QByteArray());
    }

    // A deadline's cut is an exchange like any other: recorded, as StillComing with what came, cut.
    void maxTimeIsRecorded()
    {
        DeviceFixture fixture;
        QVERIFY(fixture.start(DeviceFixture::lineArgs(false) +
                              QStringList{QStringLiteral("--oversize"), QStringLiteral("100000"),
                                          QStringLiteral("--drip"), QStringLiteral("20"), QStringLiteral("--quiet")}));
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("cut.jsonl"));
        // The same endless reply as in maxTime, now with --record. The message and the status must
        // not change because a recording is made.
        const Outcome o = runCli({QStringLiteral("-c"), conn(fixture.dev()), QStringLiteral("--max-time"),
                                  QStringLiteral("500"), QStringLiteral("--record"), file});
        QCOMPARE(o.status, 1);
        QCOMPARE(QString::fromUtf8(o.err), QStringLiteral("quilvex-cli: Reply still coming after 500 ms\n"));
        QVector<Recording::Exchange> back;
        QString error;
        QVERIFY2(RecordingReader::readAll(file, nullptr, &back, &error), qPrintable(error));
        QCOMPARE(back.size(), 1);
        QCOMPARE(back.at(0).outcome, ExchangeError::StillComing);
        // The ending tells that this side stopped the exchange while bytes were still coming. What
        // had arrived by then is kept, so the chunks are not empty although stdout showed nothing
        // of them.
        QCOMPARE(back.at(0).ending, Recording::Ending::Cut);
        QVERIFY(!back.at(0).chunks.isEmpty());
        QVERIFY(back.at(0).replyLength() > 0);
    }

    // A live --watch writes the log's line for every exchange, a failure's too, with "-" for the line in a file.
    void watchLog_data()
    {
        QTest::addColumn<QStringList>("device");
        QTest::addColumn<QString>("kind");
        QTest::newRow("pages") << QStringList() << QStringLiteral("page");
        QTest::newRow("silence") << QStringList{QStringLiteral("--silent")} << QStringLiteral("NoReply");
    }

    void watchLog()
    {
        QFETCH(QStringList, device);
        QFETCH(QString, kind);
        DeviceFixture fixture;
        QVERIFY(fixture.start(DeviceFixture::lineArgs(false) + device + QStringList{QStringLiteral("--quiet")}));
        const Outcome o = runCli({QStringLiteral("-c"), conn(fixture.dev()), QStringLiteral("--timeout"),
                                  QStringLiteral("300"), QStringLiteral("--watch=100"), QStringLiteral("--count"),
                                  QStringLiteral("2"), QStringLiteral("--format=log")});
        // A watch that brought pages ends with 0, and one that met nothing but silence ends with
        // 1.
        QCOMPARE(o.status, kind == QLatin1String("page") ? 0 : 1);
        QCOMPARE(o.err, QByteArray()); // the line carries the message
        const QStringList lines = QString::fromUtf8(o.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        // The first field is "-" because a live exchange has no line in a file. The first group
        // takes the gap since the exchange before, either "-" or a form like +0.412s, and the
        // second group takes the outcome.
        const QRegularExpression shape(
            QStringLiteral("^- \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d "
                           "(-|\\+\\d+\\.\\d{3}s) <> adr=127 (\\w+) len=\\d+ "));
        for (int i = 0; i < 2; ++i) {
            const QRegularExpressionMatch m = shape.match(lines.at(i));
            QVERIFY2(m.hasMatch(), qPrintable(lines.at(i)));
            QCOMPARE(m.captured(1) == QLatin1String("-"), i == 0); // nothing before the first
            QCOMPARE(m.captured(2), kind);
        }
    }

    // One round over a line: a page of each address's own or not, the exit status the worst of them (4 before 3
    // before 1), each failure said on stderr as scan says it.
    void lineRound_data()
    {
        QTest::addColumn<QString>("devices"); // how each address answers; "none": nothing listens
        QTest::addColumn<QString>("addresses");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("err");     // %1: the line's endpoint
        QTest::addColumn<QList<int>>("rows"); // the table's, in order

        QTest::newRow("every address answers")
            << QStringLiteral("1=page 2=page") << QStringLiteral("1-2") << 0 << QString() << QList<int>{1, 2};
        QTest::newRow("one silent") << QStringLiteral("1=page 2=silent 3=page") << QStringLiteral("1-3") << 1
                                    << QStringLiteral("quilvex-cli: adr=2: No reply from the device\n")
                                    << QList<int>{1, 2, 3};
        // The order matters in this row: the silent address comes first and the bad reply second,
        // and the status is 3 all the same. It follows the weight of the failures and not the
        // first or the last of them.
        QTest::newRow("a bad reply before a silent one")
            << QStringLiteral("1=silent 2=garbage 3=page") << QStringLiteral("1-3") << 3
            << QStringLiteral("quilvex-cli: adr=1: No reply from the device\n"
                              "quilvex-cli: adr=2: The reply failed its checksum\n")
            << QList<int>{1, 2, 3};
        // Address 1 answers when address 2 is being asked. The reply is charged to neither: 1
        // counts as silent, and 2 is said to have been answered by address 1.
        QTest::newRow("a late reply is no page of the next address")
            << QStringLiteral("1=late 2=silent") << QStringLiteral("1,2") << 1
            << QStringLiteral("quilvex-cli: adr=1: No reply from the device\n"
                              "quilvex-cli: adr=2: Answered by address 1\n")
            << QList<int>{1, 2};
        // The endpoint stands twice in the expected text, and a single arg() fills in both. A line
        // that cannot be reached is reported for each address and still gives each a row in the
        // table.
        QTest::newRow("no line at all") << QStringLiteral("none") << QStringLiteral("7,9") << 4
                                        << QStringLiteral("quilvex-cli: adr=7: Connection refused by %1\n"
                                                          "quilvex-cli: adr=9: Connection refused by %1\n")
                                        << QList<int>{7, 9};
    }

    void lineRound()
    {
        QFETCH(QString, devices);
        QFETCH(QString, addresses);
        QFETCH(QString, err);
        // Declared outside the branch so that the responder lives until the CLI has ended. In the
        // row without a line it stays null.
        std::unique_ptr<LineResponder> line;
        QString endpoint;
        if (devices == QLatin1String("none")) {
            endpoint = QStringLiteral("127.0.0.1:%1").arg(freePort());
        } else {
            line = LineResponder::tcp(lineRules(devices));
            endpoint = line->device();
        }
        const Outcome o =
            runCli({QStringLiteral("-c"), QStringLiteral("dev=%1").arg(endpoint), QStringLiteral("--timeout"),
                    QStringLiteral("1000"), QStringLiteral("--addresses"), addresses});
        QCOMPARE(QString::fromUtf8(o.err), err.contains(QLatin1String("%1")) ? err.arg(endpoint) : err);
        QTEST(o.status, "status");
        // The table: a row for each address, in order.
        const QStringList rows = QString::fromUtf8(o.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QList<int> shown;
        // The first two lines are the heading and the column titles. After them each row has its
        // address right-aligned in three characters, so "  2" gives 2.
        for (const QString &row : rows.mid(2))
            shown << row.left(3).trimmed().toInt();
        QTEST(shown, "rows");
    }

    // One round's output, each format: the table, a JSON record per exchange with its address, a log line each.
    void lineRoundFormats()
    {
        const auto line = LineResponder::tcp(lineRules(QStringLiteral("1=page 2=silent 3=page")));
        // The string also names a baud rate, to show that the heading repeats the connection as
        // given, with the timeout from the command line added behind it.
        const QStringList args{QStringLiteral("-c"),          QStringLiteral("dev=%1;baud=19200").arg(line->device()),
                               QStringLiteral("--timeout"),   QStringLiteral("1000"),
                               QStringLiteral("--addresses"), QStringLiteral("1-3")};

        const Outcome text = runCli(args);
        QCOMPARE(text.status, 1);
        const QStringList rows = QString::fromUtf8(text.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The heading, the column titles and a row for each of the three addresses.
        QCOMPARE(rows.size(), 5);
        QVERIFY2(rows.at(0).startsWith(
                     QStringLiteral("dev=%1;baud=19200;timeout=1000 \u00b7 3 addresses, round ").arg(line->device())),
                 qPrintable(rows.at(0)));
        QCOMPARE(rows.at(1), QStringLiteral("ADR STATE         AGE LATENCY  PAGES FAILED FIRST LINE"));
        // The address appears in the pattern twice, at the start of the row and in the page's
        // text, so a row that shows another device's page does not match.
        const QString page = QStringLiteral("^  %1 answering +\\d+\\.\\d s +\\d+ ms +1 +0 page of %1$");
        QVERIFY2(QRegularExpression(page.arg(1)).match(rows.at(2)).hasMatch(), qPrintable(rows.at(2)));
        // An address that has not sent a page has no age or latency, so both columns show "-", and
        // the last column carries the failure's message in place of a first line.
        QCOMPARE(rows.at(3), QStringLiteral("  2 failing         -       -      0      1 No reply from the device"));
        QVERIFY2(QRegularExpression(page.arg(3)).match(rows.at(4)).hasMatch(), qPrintable(rows.at(4)));

        // The same responder is asked again by a new process, which starts its own round, so the
        // counts of the run before have no influence.
        const Outcome json = runCli(args + QStringList{QStringLiteral("--format"), QStringLiteral("json")});
        QCOMPARE(json.status, 1);
        const QList<QJsonObject> records = jsonLines(json.out);
        QCOMPARE(records.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(records.at(i).value(QStringLiteral("address")).toInt(), i + 1);
        QCOMPARE(records.at(0).value(QStringLiteral("text")).toString(), QStringLiteral("page of 1"));
        QCOMPARE(records.at(0).value(QStringLiteral("requested_address")).toInt(), 1);
        QCOMPARE(records.at(1).value(QStringLiteral("error")).toString(), QStringLiteral("No reply from the device"));
        QCOMPARE(records.at(1).value(QStringLiteral("exit")).toInt(), 1);
        QCOMPARE(records.at(2).value(QStringLiteral("text")).toString(), QStringLiteral("page of 3"));
        QCOMPARE(json.err, QByteArray("quilvex-cli: adr=2: No reply from the device\n"));

        const Outcome log = runCli(args + QStringList{QStringLiteral("--format=log")});
        QCOMPARE(log.status, 1);
        QCOMPARE(log.err, QByteArray()); // the line carries the message
        const QStringList lines = QString::fromUtf8(log.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        // The failure in the middle has to stay in its place: the lines follow the order of the
        // addresses, and the outcomes are not sorted.
        const char *kinds[] = {"page", "NoReply", "page"};
        for (int i = 0; i < 3; ++i)
            QVERIFY2(lines.at(i).contains(QStringLiteral(" <> adr=%1 %2 ").arg(i + 1).arg(QLatin1String(kinds[i]))),
                     qPrintable(lines.at(i)));
    }

    // --watch over a line, to a pipe as JSON: a record for every exchange with its address, and one for a device
    // lost and one for it back; Ctrl+C ends it cleanly.
    void lineWatchLostAndBack()
    {
        const auto line = LineResponder::tcp(lineRules(QStringLiteral("1=page 2=silent")));
        QProcess cli;
        cli.start(QStringLiteral(QUILVEX_CLI_BIN),
                  {QStringLiteral("-c"), QStringLiteral("dev=%1").arg(line->device()), QStringLiteral("--timeout"),
                   QStringLiteral("400"), QStringLiteral("--addresses"), QStringLiteral("1,2"),
                   QStringLiteral("--watch=100"), QStringLiteral("--format"), QStringLiteral("json")});
        QVERIFY(cli.waitForStarted());
        QByteArray out;
        // Collects what has come so far and looks through it from the start at each poll. The part
        // after the last line break is left out, since it may be half a record. Without any line
        // break the index is -1 and nothing is parsed.
        const auto event = [&cli, &out](const char *name) {
            out += cli.readAllStandardOutput();
            for (const QJsonObject &r : jsonLines(out.left(out.lastIndexOf('\n') + 1))) {
                if (r.value(QStringLiteral("event")).toString() == QLatin1String(name))
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(event("lost"), 20000);
        // Address 2 is given a default rule while the CLI is running. The watch has to notice on
        // its own that the device answers again, without being restarted.
        line->setRule(2, LineResponder::Rule{});
        QTRY_VERIFY_WITH_TIMEOUT(event("back"), 20000);
        QCOMPARE(::kill(pid_t(cli.processId()), SIGINT), 0);
        QVERIFY(cli.waitForFinished(10000));
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QCOMPARE(cli.exitCode(), 130);
        // What was written between the last poll and the end is added, so the counts below cover
        // the whole run.
        out += cli.readAllStandardOutput();
        QCOMPARE(cli.readAllStandardError(), QByteArray());

        int lost = 0;
        int back = 0;
        int pagesOfTwo = 0;
        for (const QJsonObject &r : jsonLines(out)) {
            // Each record has to name its address, the events too, or a reader could not tell
            // which device of the line it is about.
            QVERIFY2(r.contains(QStringLiteral("address")), QJsonDocument(r).toJson().constData());
            const QString kind = r.value(QStringLiteral("event")).toString();
            // The comparison adds 1 or 0. More than one of either would mean that a loss was
            // announced again with each further failure.
            lost += kind == QLatin1String("lost");
            back += kind == QLatin1String("back");
            if (kind == QLatin1String("lost") || kind == QLatin1String("back")) {
                QCOMPARE(r.value(QStringLiteral("address")).toInt(), 2);
                QVERIFY(r.value(QStringLiteral("gone_ms")).toDouble() > 0);
            } else if (r.value(QStringLiteral("address")).toInt() == 2 && r.contains(QStringLiteral("text"))) {
                ++pagesOfTwo;
            }
        }
        QCOMPARE(lost, 1);
        QCOMPARE(back, 1);
        // The event alone is not enough: at least one page of address 2 must have been recorded,
        // since coming back means having answered.
        QVERIFY(pagesOfTwo >= 1);
    }

    // --count counts rounds in which every address was asked, so it ends also on a line whose every device is
    // lost (and so in no round of the line's own): with their retries.
    void lineCountEndsWithEveryDeviceLost()
    {
        const auto line = LineResponder::tcp(lineRules(QStringLiteral("1=silent 2=silent")));
        // With --count 4 the first three rounds make both addresses fail three times, and each is
        // then declared lost. The fourth round consists of one retry for each. If the retries did
        // not count, the watch would wait for a round that never comes.
        const Outcome o = runCli({QStringLiteral("-c"), QStringLiteral("dev=%1").arg(line->device()),
                                  QStringLiteral("--timeout"), QStringLiteral("50"), QStringLiteral("--addresses"),
                                  QStringLiteral("1,2"), QStringLiteral("--watch=0"), QStringLiteral("--count"),
                                  QStringLiteral("4"), QStringLiteral("--format"), QStringLiteral("json")},
                                 60000);
        QCOMPARE(o.status, 1);
        int lost = 0;
        int exchanges = 0;
        for (const QJsonObject &r : jsonLines(o.out)) {
            if (r.value(QStringLiteral("event")).toString() == QLatin1String("lost"))
                ++lost;
            else
                ++exchanges;
        }
        QCOMPARE(lost, 2);
        QCOMPARE(exchanges, 8); // three failures each, then one retry each
        // The responder's own list confirms the order from the other side: both addresses are
        // asked in turn four times, and neither is asked twice in a row.
        QCOMPARE(line->asked(), (QList<int>{1, 2, 1, 2, 1, 2, 1, 2}));
    }

    // --record keeps every exchange of the line: each with its own address in its request and its string.
    void lineRecorded()
    {
        const auto line = LineResponder::tcp(lineRules(QStringLiteral("1=page 2=silent 3=page")));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("line.jsonl"));
        const Outcome o = runCli({QStringLiteral("-c"), QStringLiteral("dev=%1").arg(line->device()),
                                  QStringLiteral("--timeout"), QStringLiteral("1000"), QStringLiteral("--addresses"),
                                  QStringLiteral("1-3"), QStringLiteral("--record"), file});
        QCOMPARE(o.status, 1);
        QVector<Recording::Exchange> exchanges;
        QString error;
        QVERIFY2(RecordingReader::readAll(file, nullptr, &exchanges, &error), qPrintable(error));
        QCOMPARE(exchanges.size(), 3);
        const ExchangeError::Kind kinds[] = {ExchangeError::None, ExchangeError::NoReply, ExchangeError::None};
        for (int i = 0; i < 3; ++i) {
            // The address is the first byte of the request. It goes through uchar because char may
            // be signed, which would turn addresses from 128 on into negative numbers.
            QCOMPARE(int(uchar(exchanges.at(i).request.at(0))), i + 1);
            // The string on the command line had no adr=. The recording adds it, so each exchange
            // can be understood without the others around it.
            QVERIFY2(exchanges.at(i).connection.endsWith(QStringLiteral(";adr=%1").arg(i + 1)),
                     qPrintable(exchanges.at(i).connection));
            QCOMPARE(exchanges.at(i).outcome, kinds[i]);
        }
    }

    // A device lost under --watch is a line of the recording, where it was said; a replay shows it there, in its
    // format, and leaves it out for another address or when only some outcomes are asked for.
    void lineEventsRecordedAndReplayed()
    {
        const auto line = LineResponder::tcp(lineRules(QStringLiteral("1=page 2=silent")));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("line.jsonl"));
        // Four rounds are enough for address 2 to fail three times and be declared lost, while
        // address 1 goes on answering.
        const Outcome live = runCli({QStringLiteral("-c"), QStringLiteral("dev=%1").arg(line->device()),
                                     QStringLiteral("--timeout"), QStringLiteral("400"), QStringLiteral("--addresses"),
                                     QStringLiteral("1,2"), QStringLiteral("--watch=100"), QStringLiteral("--count"),
                                     QStringLiteral("4"), QStringLiteral("--record"), file});
        QCOMPARE(live.status, 1);
        // The pattern covers the whole of stderr from start to end, so the loss is the one line
        // there: in this watch the single failures are not reported beside it.
        QVERIFY2(QRegularExpression(QStringLiteral("^quilvex-cli: \\d\\d:\\d\\d:\\d\\d\\.\\d{3} adr=2 lost "
                                                   "\\(no page for \\d\\.\\d s\\)\\n$"))
                     .match(QString::fromUtf8(live.err))
                     .hasMatch(),
                 live.err.constData());

        RecordingReader reader;
        QVERIFY(reader.open(file));
        Recording::Item item;
        Recording::Item before;
        QVector<Recording::Event> events;
        int failuresOfTwo = 0;
        // Goes through the file in order and keeps the item before, so that an event can be
        // compared with the exchange just ahead of it. The event's place in the file is part of
        // what is tested.
        while (reader.nextItem(&item)) {
            if (item.kind == Recording::Item::EventItem) {
                events << item.event;
                // Said at the end of the exchange that made it: the third failure of 2.
                QCOMPARE(before.kind, Recording::Item::ExchangeItem);
                QCOMPARE(int(uchar(before.exchange.request.at(0))), 2);
                QCOMPARE(failuresOfTwo, 3);
            } else if (uchar(item.exchange.request.at(0)) == 2) {
                ++failuresOfTwo;
            }
            before = item;
        }
        // nextItem returns false both at the end and on an error; atEnd tells them apart, so a
        // file that stops being readable halfway does not pass.
        QVERIFY2(reader.atEnd(), qPrintable(reader.error()));
        QCOMPARE(events.size(), 1);
        QVERIFY(events.at(0).lost);
        QCOMPARE(events.at(0).address, 2);
        // The event carries the full connection of the lost device, with the timeout from the
        // command line and the address added, in the same form as an exchange.
        QCOMPARE(events.at(0).connection, QStringLiteral("dev=%1;timeout=400;adr=2").arg(line->device()));

        const Outcome log = runCli({QStringLiteral("--replay"), file, QStringLiteral("--format=log")});
        QCOMPARE(log.status, 0);
        // The multiline option lets ^ and $ match at each line of the log. The number in the
        // marker must be the event's own line in the file, as the reader counted it.
        const QRegularExpression marker(
            QStringLiteral("^--- \\S+ adr=2 lost \\(no page for \\d\\.\\d s\\) \\(line %1\\)$").arg(events.at(0).line),
            QRegularExpression::MultilineOption);
        QVERIFY2(marker.match(QString::fromUtf8(log.out)).hasMatch(), log.out.constData());

        const Outcome json = runCli({QStringLiteral("--replay"), file, QStringLiteral("--format=json")});
        QCOMPARE(json.status, 0);
        int found = 0;
        for (const QJsonObject &r : jsonLines(json.out)) {
            if (!r.contains(QStringLiteral("event")))
                continue;
            ++found;
            QCOMPARE(r.value(QStringLiteral("event")).toString(), QStringLiteral("lost"));
            QCOMPARE(r.value(QStringLiteral("address")).toInt(), 2);
            QCOMPARE(r.value(QStringLiteral("line")).toInt(), events.at(0).line);
            // JSON numbers are read as double, so the value is turned back into an integer before
            // it is compared with the milliseconds the reader found.
            QCOMPARE(qint64(r.value(QStringLiteral("gone_ms")).toDouble()), events.at(0).goneMs);
        }
        QCOMPARE(found, 1);

        // The event concerns address 2, so a filter for address 1 drops it. It is no exchange and
        // has no outcome, so a filter by outcome drops it as well. The last check makes sure that
        // the filters still let exchanges pass and the output is not merely empty.
        for (const QStringList &filter :
             {QStringList{QStringLiteral("--address=1")}, QStringList{QStringLiteral("--outcome=NoReply")}}) {
            const Outcome filtered =
                runCli(QStringList{QStringLiteral("--replay"), file, QStringLiteral("--format=log")} + filter);
            QCOMPARE(filtered.status, 0);
            QVERIFY2(!filtered.out.contains("lost"), filtered.out.constData());
            QVERIFY(!filtered.out.isEmpty());
        }
    }

    void versionAndHelp()
    {
        const Outcome version = runCli({QStringLiteral("--version")});
        QCOMPARE(version.status, 0);
        // The version is a string macro, joined with the text around it when the test is compiled.
        QCOMPARE(version.out, QByteArray("quilvex-cli " QUILVEX_VERSION "\n"));
        const Outcome help = runCli({QStringLiteral("--help")});
        QCOMPARE(help.status, 0);
        QVERIFY(help.out.startsWith("Usage: quilvex-cli"));
    }

    void linksNoGui()
    {
        QProcess ldd;
        ldd.start(QStringLiteral("ldd"), {QStringLiteral(QUILVEX_CLI_BIN)});
        if (!ldd.waitForStarted())
            QSKIP("ldd is not available");
        QVERIFY(ldd.waitForFinished());
        QCOMPARE(ldd.exitCode(), 0);
        const QByteArray libs = ldd.readAllStandardOutput();
        // Qt's core library has to be listed before the absence of the others means anything: for
        // output without library names, the loop below would pass without having tested anything.
        QVERIFY2(libs.contains("libQt5Core") || libs.contains("libQt6Core"), libs.constData());
        for (const char *gui : {"libQt5Gui", "libQt5Widgets", "libQt6Gui", "libQt6Widgets"})
            QVERIFY2(!libs.contains(gui), libs.constData());
    }
};

// Creates an application object without a GUI, so the tests run without a display. Its event loop
// still serves the socket notifier, the timers and the TCP server that some tests rely on.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
