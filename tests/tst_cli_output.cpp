// The pure parts of quilvex-cli: its command line, the colour decision, exit statuses and the renderers.

#include "connection.h"
#include "devicehealth.h"
#include "devicelink.h"
#include "lineview.h"
#include "options.h"
#include "output.h"
#include "page.h"
#include "protocol.h"
#include "recordingview.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QTimeZone>
#include <QtTest>

using namespace Cli;

namespace {

// The terminal sequences of a colour code, written out by hand.
const QString blueOnWhite = QStringLiteral("\x1b[38;2;0;0;255m\x1b[48;2;255;255;255m");
// In 24-bit SGR sequences, 38;2;r;g;b sets the foreground and 48;2;r;g;b the background. This pair
// is therefore #008f00 on #efefef, which the ansiText rows expect for code 4. Olive below belongs
// to code 5.
const QString greenOnGrey = QStringLiteral("\x1b[38;2;0;143;0m\x1b[48;2;239;239;239m");
const QString oliveOnGrey = QStringLiteral("\x1b[38;2;79;79;0m\x1b[48;2;239;239;239m");
const QString resetColour = QStringLiteral("\x1b[0m");

// The 123 ms and the fixed offset of 3600 s are there to be seen in the output: renderers must
// write 2026-12-17T10:00:00.123+01:00. Because the offset is fixed, the expected strings hold in
// whatever time zone the tests run.
const QDateTime at10 = QDateTime(QDate(2026, 12, 17), QTime(10, 0, 0, 123), QTimeZone(3600));

// An exchange as a recording keeps it: a page in two chunks 20 ms apart, or a failure of kind with message.
Recording::Exchange recorded(ExchangeError::Kind kind, const QString &message = QString(), int line = 7)
{
    Recording::Exchange e;
    e.time = at10;
    // Mode 3 is written as <> in the log and in CSV. logColumns sets mode 1 to get the single <.
    e.mode = 3;
    e.request = Protocol::requestFrame(127, Protocol::Refresh);
    e.outcome = kind;
    e.message = message;
    e.line = line;
    // Only a page gets chunks. A failure keeps none, so the log shows len=0 with first=- and
    // gap=-, and CSV leaves the two time columns empty.
    if (kind == ExchangeError::None) {
        // The frame has 7 bytes: 7f 42 00 as its head, two for "ok" and two of checksum. This is
        // the len=7 and the length column the log and CSV tests expect.
        const QByteArray frame = Protocol::replyFrame("ok", 127, Protocol::SubRefresh);
        // The cut after 3 bytes parts the head from text and checksum. The first chunk came at 5
        // ms and the second at 25 ms, so first byte is 5 ms and longest gap 25 - 5 = 20 ms.
        e.chunks = {{5, frame.left(3)}, {25, frame.mid(3)}};
    }
    return e;
}

// Bytes that would act on a terminal or mislead its reader: none may reach one raw.
bool carriesRawControl(const QByteArray &bytes, QString *what)
{
    // Decoded before the check because bytes from 0x80 to 0x9F also occur inside ordinary UTF-8
    // characters: the Cyrillic А is D0 90. Looking at raw bytes would report such a letter as a C1
    // control.
    const QString text = QString::fromUtf8(bytes);
    for (const QChar c : text) {
        // Line feed and carriage return pass because records end in them, CSV rows in both. TAB is
        // refused with the other C0 characters. Callers that care about stray line breaks count
        // them separately.
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != '\n' && u != '\r') || (u >= 0x7F && u <= 0x9F) || u == 0x202E || u == 0x200B) {
            *what = QStringLiteral("U+%1 in %2").arg(int(u), 4, 16, QLatin1Char('0')).arg(text);
            // Stops at the first offender. what is written only on this path, so callers read it
            // only in the message of a failed check.
            return true;
        }
    }
    return false;
}

} // namespace

// Qt Test runs the private slots as tests. A slot named X_data fills a table first, and X then
// runs once for every row, fetching columns by name. The values streamed into a row must match the
// columns in order and type. QTEST compares a value with the column it names.
class TestCliOutput : public QObject
{
    Q_OBJECT

private slots:
    // Rows that must be accepted. Each gives the arguments after the program name and the whole
    // outcome, defaults included, so an option that disturbs another setting shows up as well.
    void parseGood_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("colour");
        QTest::addColumn<int>("watchMs"); // -1: no --watch
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("connection"); // connectionFor() without an address

        // The connection string when no -c is given: a default device with address 127. The scan
        // rows build on it to show on which side of it a timeout is added.
        const QString def = QStringLiteral("dev=127.0.0.1:10001;adr=127");
        // The table holds enums as plain int, so they are converted here and again in parseGood().
        // These three are the values that apply when the command line names no command, format or
        // colour.
        const int refresh = int(Action::Refresh), text = int(Format::Text), autoColour = int(ColourMode::Auto);
        QTest::newRow("nothing") << QStringList{} << refresh << text << autoColour << -1 << 0 << def;
        QTest::newRow("next, short connect")
            << QStringList{QStringLiteral("-c"), QStringLiteral("dev=/dev/ttyUSB0;adr=3"), QStringLiteral("next")}
            << int(Action::Next) << text << autoColour << -1 << 0 << QStringLiteral("dev=/dev/ttyUSB0;adr=3");
        QTest::newRow("prev, long options with =")
            << QStringList{QStringLiteral("--connect=dev=h:1;adr=2"), QStringLiteral("--format=json"),
                           QStringLiteral("--color=never"), QStringLiteral("--timeout=250"), QStringLiteral("prev")}
            << int(Action::Previous) << int(Format::Json) << int(ColourMode::Never) << -1 << 0
            << QStringLiteral("dev=h:1;adr=2;timeout=250");
        // The argument after --watch is an option and not a number, so --watch keeps its default
        // of 1000 ms and --format is still read as an option with its own value.
        QTest::newRow("watch default") << QStringList{QStringLiteral("--watch"), QStringLiteral("--format"),
                                                      QStringLiteral("html")}
                                       << refresh << int(Format::Html) << autoColour << 1000 << 0 << def;
        QTest::newRow("watch=MS with count")
            << QStringList{QStringLiteral("--watch=250"), QStringLiteral("--count"), QStringLiteral("3"),
                           QStringLiteral("--color"),     QStringLiteral("always"),  QStringLiteral("refresh")}
            << refresh << text << int(ColourMode::Always) << 250 << 3 << def;
        // The lower limit itself is accepted. parseBad_data() has 99 as the first value below it.
        QTest::newRow("watch at its shortest")
            << QStringList{QStringLiteral("--watch=100")} << refresh << text << autoColour << 100 << 0 << def;
        // The upper limit is 24 * 60 * 60 * 1000 = 86400000 ms and is accepted, while
        // parseBad_data() refuses 86400001. The row also shows that both spellings of the colour
        // option set the same field.
        QTest::newRow("watch at its longest, colour as --colour")
            << QStringList{QStringLiteral("--watch=86400000"), QStringLiteral("--colour"), QStringLiteral("never")}
            << refresh << text << int(ColourMode::Never) << 86400000 << 0 << def;
        // The value apart, as --live takes it: the next argument when it is a number, else a command of its own.
        QTest::newRow("watch MS apart") << QStringList{QStringLiteral("--watch"), QStringLiteral("250"),
                                                       QStringLiteral("refresh")}
                                        << refresh << text << autoColour << 250 << 0 << def;
        // --watch takes one number and stops there: 100 becomes its interval, and the 2 belongs to
        // --count.
        QTest::newRow("watch MS apart, then count") << QStringList{QStringLiteral("--watch"), QStringLiteral("100"),
                                                                   QStringLiteral("--count"), QStringLiteral("2")}
                                                    << refresh << text << autoColour << 100 << 2 << def;
        // Leading zeros do not turn the number into an octal one: 0500 is 500 ms.
        QTest::newRow("watch with a leading zero apart")
            << QStringList{QStringLiteral("--watch"), QStringLiteral("0500")} << refresh << text << autoColour << 500
            << 0 << def;
        QTest::newRow("watch, then refresh") << QStringList{QStringLiteral("--watch"), QStringLiteral("refresh")}
                                             << refresh << text << autoColour << 1000 << 0 << def;
        QTest::newRow("watch, then an option")
            << QStringList{QStringLiteral("--watch"), QStringLiteral("--format"), QStringLiteral("json")} << refresh
            << int(Format::Json) << autoColour << 1000 << 0 << def;
        // With nothing after it, --watch has no next argument to look at and falls back to 1000
        // ms.
        QTest::newRow("watch last") << QStringList{QStringLiteral("--count"), QStringLiteral("4"),
                                                   QStringLiteral("--watch")}
                                    << refresh << text << autoColour << 1000 << 4 << def;
        // A scan without --timeout gets a budget of 300 ms, put in front of the string. The last
        // timeout key wins when the link reads it, so a timeout the operator wrote into the string
        // still overrides it.
        QTest::newRow("scan's own budget")
            << QStringList{QStringLiteral("scan"), QStringLiteral("1-247")} << int(Action::Scan) << text << autoColour
            << -1 << 0 << QStringLiteral("timeout=300;") + def;
        // The string's own budget stands unless --timeout is given.
        QTest::newRow("timeout in the string")
            << QStringList{QStringLiteral("-c"), QStringLiteral("dev=h:1;timeout=900")} << refresh << text << autoColour
            << -1 << 0 << QStringLiteral("dev=h:1;timeout=900");
        // A given --timeout goes to the end of the string, where it wins over earlier keys, and
        // the scan's own 300 is left out altogether. The range 7-7 shows that a range of one
        // address is valid.
        QTest::newRow("scan, budget given")
            << QStringList{QStringLiteral("--timeout"), QStringLiteral("1000"), QStringLiteral("scan"),
                           QStringLiteral("7-7")}
            << int(Action::Scan) << text << autoColour << -1 << 0 << def + QStringLiteral(";timeout=1000");
    }

    // Runs each accepted command line through parse() and compares the options one by one.
    void parseGood()
    {
        QFETCH(QStringList, args);
        const ParseResult r = parse(args);
        // Compared before the options: if a row is refused, the failure shows the parser's message
        // and not a puzzling difference in some option.
        QCOMPARE(r.error, QString());
        const Options &o = r.options;
        QTEST(int(o.action), "action");
        QTEST(int(o.format), "format");
        QTEST(int(o.colour), "colour");
        // Without --watch the interval has no meaning, so it is mapped to -1 whatever watchMs
        // holds. A row can then tell "no watch" from a watch of any length.
        QTEST(o.watch ? o.watchMs : -1, "watchMs");
        QTEST(o.count, "count");
        QTEST(o.connectionFor(), "connection");
    }

    // A replay's filters as given; a time without an offset is the local time.
    void replayFilters()
    {
        // Mixes values given apart and values given with = on purpose, so that both ways are read
        // side by side in one command line.
        const ParseResult r = parse(
            {QStringLiteral("--replay"), QStringLiteral("r.jsonl"), QStringLiteral("--outcome=NoReply,page,NoReply"),
             QStringLiteral("--since"), QStringLiteral("2026-12-17 10:00"), QStringLiteral("--until"),
             QStringLiteral("2026-12-17T11:30:05.250+02:00"), QStringLiteral("--address=0"),
             QStringLiteral("--record=out.jsonl"), QStringLiteral("--format=log"), QStringLiteral("--hex")});
        QCOMPARE(r.error, QString());
        const ReplayFilter &f = r.options.filter;
        // The name page stands for ExchangeError::None. NoReply was given twice and is kept once,
        // and the kinds stay in the order of their first mention.
        QCOMPARE(f.outcomes, (QList<ExchangeError::Kind>{ExchangeError::NoReply, ExchangeError::None}));
        QCOMPARE(f.since, QDateTime(QDate(2026, 12, 17), QTime(10, 0), Qt::LocalTime));
        // 11:30:05.250 at +02:00 is 09:30:05.250 UTC. QDateTime compares instants, so the expected
        // value may be written in another zone than the argument.
        QCOMPARE(f.until, QDateTime(QDate(2026, 12, 17), QTime(9, 30, 5, 250), Qt::UTC));
        // Address 0 is a filter like any other and must not be mistaken for "no address given".
        // The filters test relies on the same distinction.
        QCOMPARE(f.address, 0);
        QCOMPARE(r.options.recordPath, QStringLiteral("out.jsonl"));
        QVERIFY(r.options.hex);
        // A date alone means its first moment, 00:00 local time.
        QCOMPARE(parse({QStringLiteral("--replay=r"), QStringLiteral("--since=2026-12-17")}).options.filter.since,
                 QDateTime(QDate(2026, 12, 17), QTime(0, 0), Qt::LocalTime));
        // A trailing Z is an offset too: the time is taken as UTC and not as local time.
        QCOMPARE(
            parse({QStringLiteral("--replay=r"), QStringLiteral("--since=2026-12-17T10:00Z")}).options.filter.since,
            QDateTime(QDate(2026, 12, 17), QTime(10, 0), Qt::UTC));
    }

    // The help is read in an 80-column terminal.
    void helpFitsEightyColumns()
    {
        const QStringList lines = helpText().split(QLatin1Char('\n'));
        // Each line is measured by itself, and a failure prints its length and its text, so the
        // line to shorten is found at once.
        for (const QString &line : lines)
            QVERIFY2(line.size() <= 80, qPrintable(QStringLiteral("%1: %2").arg(line.size()).arg(line)));
    }

    // Covers what a scan adds to the options: the two ends of the range and a connection string
    // for each address it asks.
    void scanRangeAndAddress()
    {
        // The string already names address 9 and the scan asks 3 to 12. Both are kept:
        // connectionFor() adds to the operator's string and does not edit it.
        const ParseResult r = parse(
            {QStringLiteral("-c"), QStringLiteral("dev=h:1;adr=9"), QStringLiteral("scan"), QStringLiteral("3-12")});
        QCOMPARE(r.error, QString());
        QCOMPARE(r.options.scanFrom, 3);
        QCOMPARE(r.options.scanTo, 12);
        // The scanned address comes last, so it wins over the operator's adr=.
        QCOMPARE(r.options.connectionFor(5), QStringLiteral("timeout=300;dev=h:1;adr=9;adr=5"));
    }

    // --timeout reaches the link as the connection string's timeout key: the first-reply budget.
    void timeoutKey_data()
    {
        QTest::addColumn<QString>("connection");
        QTest::addColumn<int>("budget");
        QTest::newRow("none: the window's 6 s") << QStringLiteral("dev=h:1;adr=2") << 6000;
        QTest::newRow("given") << QStringLiteral("dev=h:1;timeout=250;adr=2") << 250;
        // Both the scan's default and --timeout depend on this rule. The one is put in front of
        // the operator's string and the other behind it, so the stronger setting always stands
        // later: 900 first and 300 last gives 300.
        QTest::newRow("last wins") << QStringLiteral("timeout=900;dev=h:1;timeout=300") << 300;
        QTest::newRow("negative: refused, the default stays") << QStringLiteral("timeout=-5") << 6000;
    }

    void timeoutKey()
    {
        // Checks the receiving end of the string the parser builds: the link itself reads it, and
        // the budget is then taken from its field.
        QFETCH(QString, connection);
        DeviceLink link;
        // The temporary from toUtf8() lives until the end of this statement, so the pointer is
        // valid during the call and not after it.
        link.parse(connection.toUtf8().constData());
        QTEST(link.mFirstTimeout, "budget");
    }

    // Command lines that must be refused. The error column holds the beginning of the message, so
    // a row gives as much of it as it wants to pin down. It must not be empty, since every message
    // starts with an empty string.
    void parseBad_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");

        const auto row = [](const char *name, QStringList args, const char *error) {
            QTest::newRow(name) << args << QString::fromUtf8(error);
        };
        row("unknown option", {QStringLiteral("--frobnicate")}, "unknown option --frobnicate");
        row("unknown command", {QStringLiteral("reload")}, "unknown command \"reload\"");
        row("missing value", {QStringLiteral("--connect")}, "--connect needs a value");
        row("bad format", {QStringLiteral("--format"), QStringLiteral("xml")},
            "--format takes text, html, json, log or csv");
        row("bad colour", {QStringLiteral("--color=sometimes")}, "--color takes auto, always or never");
        row("negative timeout", {QStringLiteral("--timeout"), QStringLiteral("-5")}, "--timeout takes");
        // Ends at "not" because the message goes on with the refused value in quotes. That way one
        // text serves all rows about the range.
        const char *watchRange = "--watch=MS takes a number of milliseconds from 100 to 86400000 (24 h), not";
        row("bad watch", {QStringLiteral("--watch=soon")}, watchRange);
        row("count without watch", {QStringLiteral("--count"), QStringLiteral("2")}, "--count goes with --watch");
        // --count is an option, so --watch does not take it as its value. The refusal is about the
        // 0: a watch needs a count of at least 1.
        row("count 0", {QStringLiteral("--watch"), QStringLiteral("--count"), QStringLiteral("0")}, "--count takes");
        row("watch next", {QStringLiteral("--watch"), QStringLiteral("next")}, "--watch repeats refresh");
        row("scan without range", {QStringLiteral("scan")}, "scan takes one range");
        row("scan reversed", {QStringLiteral("scan"), QStringLiteral("9-3")}, "scan takes FROM-TO");
        row("scan past 255", {QStringLiteral("scan"), QStringLiteral("1-300")}, "scan takes FROM-TO");
        row("scan watch", {QStringLiteral("--watch"), QStringLiteral("scan"), QStringLiteral("1-2")},
            "--watch does not go with scan");
        // What a replay would silently ignore is a usage error, and so is a replay's option without one.
        const QString replay = QStringLiteral("--replay=r.jsonl");
        row("replay with a command", {replay, QStringLiteral("next")},
            "--replay reads a recording; it does not go with a command");
        // refresh is also what runs when no command is given. The parser therefore has to remember
        // that a command was named, as the resulting action alone would not show it.
        row("replay with refresh", {replay, QStringLiteral("refresh")},
            "--replay reads a recording; it does not go with a command");
        // --watch stands before --replay here, and the conflict must be found in this order too.
        row("replay with watch", {QStringLiteral("--watch"), replay},
            "--replay reads a recording; it does not go with --watch");
        row("replay with connect", {QStringLiteral("-c"), QStringLiteral("dev=h:1"), replay},
            "--replay reads a recording; it does not go with -c/--connect");
        row("replay with trace", {replay, QStringLiteral("--trace")},
            "--replay reads a recording; it does not go with --trace");
        row("replay with timeout", {replay, QStringLiteral("--timeout=5")},
            "--replay reads a recording; it does not go with --timeout");
        row("replay with max-time", {replay, QStringLiteral("--max-time=5")},
            "--replay reads a recording; it does not go with --max-time");
        row("replay with count", {replay, QStringLiteral("--count=5")},
            "--replay reads a recording; it does not go with --count");
        const char *replayOnly = "--outcome, --since, --until, --address, --summary and --hex go with --replay";
        row("outcome without replay", {QStringLiteral("--outcome=page")}, replayOnly);
        row("since without replay", {QStringLiteral("--since=2026-12-17")}, replayOnly);
        row("until without replay", {QStringLiteral("--until=2026-12-17")}, replayOnly);
        row("address without replay", {QStringLiteral("--address=5")}, replayOnly);
        row("summary without replay", {QStringLiteral("--summary")}, replayOnly);
        // --watch makes the log and CSV formats available, but --hex still needs a replay.
        row("hex without replay", {QStringLiteral("--watch"), QStringLiteral("--hex")}, replayOnly);
        // No format is named, so the default text applies, and that has no place for the chunks.
        row("hex with text", {replay, QStringLiteral("--hex")}, "--hex goes with --format log or csv");
        row("summary as csv", {replay, QStringLiteral("--summary"), QStringLiteral("--format=csv")},
            "--summary is written as text or json");
        // Log and CSV are refused for a single exchange. A line polled with --addresses is the
        // exception, as the last row of lineOptions_data() shows.
        row("log of one exchange", {QStringLiteral("--format=log")},
            "--format log and csv go with --replay or --watch");
        row("csv of a scan", {QStringLiteral("--format=csv"), QStringLiteral("scan"), QStringLiteral("1-2")},
            "--format log and csv go with --replay or --watch");
        row("unknown outcome", {replay, QStringLiteral("--outcome=page,Timeout")},
            "--outcome takes outcomes such as page, NoReply or BadChecksum, not \"Timeout\"");
        // Outcome names are matched exactly as they are written: noreply is not NoReply.
        row("outcome in the wrong case", {replay, QStringLiteral("--outcome=noreply")}, "--outcome takes");
        // The trailing comma leaves an empty name behind it, which is an error and is not skipped.
        row("empty outcome", {replay, QStringLiteral("--outcome=page,")}, "--outcome takes");
        row("since not a time", {replay, QStringLiteral("--since=yesterday")}, "--since takes an ISO 8601 time");
        row("since without minutes", {replay, QStringLiteral("--since=2026-12-17T10")}, "--since takes");
        // The text has the right shape but February has no 30th day, so the date must be checked
        // and not only its format.
        row("until, a day that is none", {replay, QStringLiteral("--until=2026-02-30")}, "--until takes");
        row("address past 255", {replay, QStringLiteral("--address=256")}, "--address takes an address from 0");
        // Two different mistakes with two messages: here no argument is left to be the value,
        // while in the next row a value is given and is empty.
        row("record without a file", {QStringLiteral("--record")}, "--record needs a value");
        row("record with an empty name", {QStringLiteral("--record=")}, "--record needs a file name");
        row("two commands", {QStringLiteral("next"), QStringLiteral("prev")}, "unexpected argument \"prev\"");
        row("flag with value", {QStringLiteral("--trace=yes")}, "--trace takes no value");
        // The message names the option as the operator typed it: -c here, --connect in the row for
        // the long form.
        row("short option missing its value", {QStringLiteral("-c")}, "-c needs a value");
        row("watch 0", {QStringLiteral("--watch=0")}, watchRange);
        row("watch under 100 ms", {QStringLiteral("--watch=99")}, watchRange);
        row("watch over 24 h", {QStringLiteral("--watch=86400001")}, watchRange);
        // 2147483648 is 2^31, one more than a 32-bit int holds. It must be reported as out of
        // range and not wrap into some other number.
        row("watch past int", {QStringLiteral("--watch=2147483648")}, watchRange);
        row("watch empty", {QStringLiteral("--watch=")}, watchRange);
        // A number apart is the watch's value, so a wrong one is told as such, not as a command or an option.
        row("watch under 100 ms apart", {QStringLiteral("--watch"), QStringLiteral("99")}, watchRange);
        // Begins with a dash like an option, yet it is read as the value of --watch, so the
        // message is about the range and not about an unknown option.
        row("watch negative apart", {QStringLiteral("--watch"), QStringLiteral("-500")}, watchRange);
        row("watch with a plus apart", {QStringLiteral("--watch"), QStringLiteral("+500")}, watchRange);
        // The first 500 is the interval. A second number is no longer looked at as a value and is
        // read as a command, which does not exist.
        row("watch apart and a number after", {QStringLiteral("--watch"), QStringLiteral("500"), QStringLiteral("500")},
            "unknown command \"500\"");
        row("watch, then words", {QStringLiteral("--watch"), QStringLiteral("soon")}, "unknown command \"soon\"");
        // Numbers are taken as digits and nothing else. QString::toInt() would skip the blank here
        // and accept the plus sign in the next row, so its success alone is not a sufficient
        // check.
        row("max-time with a blank", {QStringLiteral("--max-time"), QStringLiteral(" 5")},
            "--max-time takes a number of milliseconds from 1, not \" 5\"");
        row("max-time with a plus", {QStringLiteral("--max-time=+5")}, "--max-time takes");
        row("max-time 0", {QStringLiteral("--max-time"), QStringLiteral("0")}, "--max-time takes");
        row("max-time hex", {QStringLiteral("--max-time"), QStringLiteral("0x10")}, "--max-time takes");
        // Both values are wrong, and the message is about the one that comes first on the command
        // line.
        row("first bad value wins", {QStringLiteral("--format=xml"), QStringLiteral("--color=x")}, "--format takes");
        // --addresses: a list of addresses from 0 to 255, and only what a line's polls can do.
        const char *list = "--addresses takes addresses from 0 to 255 such as 1,5,7-9, not";
        row("addresses empty", {QStringLiteral("--addresses=")}, list);
        row("addresses with an empty item", {QStringLiteral("--addresses=1,,2")}, list);
        row("addresses with a trailing comma", {QStringLiteral("--addresses=1,2,")}, list);
        row("addresses reversed", {QStringLiteral("--addresses=9-3")}, list);
        // The range begins within the limits and ends outside them. Both ends have to be checked,
        // or address 256 would slip in.
        row("addresses past 255", {QStringLiteral("--addresses=250-256")}, list);
        row("addresses with three ends", {QStringLiteral("--addresses=1-2-3")}, list);
        // As with --watch, a negative number given apart is taken as the value. The whole message
        // is compared here, so the row also fixes how the refused value is quoted.
        row("addresses negative apart", {QStringLiteral("--addresses"), QStringLiteral("-1")},
            "--addresses takes addresses from 0 to 255 such as 1,5,7-9, not \"-1\"");
        row("addresses with a blank", {QStringLiteral("--addresses=1, 2")}, list);
        row("addresses with a sign", {QStringLiteral("--addresses=+1")}, list);
        row("addresses in words", {QStringLiteral("--addresses=all")}, list);
        // The list and adr= would both name addresses. The parser refuses the pair and does not
        // let one of them win.
        row("addresses and adr= in the string",
            {QStringLiteral("-c"), QStringLiteral("dev=h:1;adr=5"), QStringLiteral("--addresses=1,2")},
            "--addresses names the addresses: leave adr= out of the connection string");
        row("addresses and next", {QStringLiteral("--addresses=1"), QStringLiteral("next")},
            "--addresses asks each device for its page; it does not go with next, prev or scan");
        row("addresses and scan", {QStringLiteral("--addresses=1"), QStringLiteral("scan"), QStringLiteral("1-2")},
            "--addresses asks each device for its page; it does not go with next, prev or scan");
        row("addresses as html", {QStringLiteral("--addresses=1"), QStringLiteral("--format=html")},
            "--addresses writes text, json, log or csv");
        // --max-time is accepted elsewhere but not for a polled line, whereas --timeout is, as
        // lineOptions_data() shows.
        row("addresses and max-time", {QStringLiteral("--addresses=1"), QStringLiteral("--max-time=50")},
            "--max-time does not go with --addresses");
        row("addresses replayed", {replay, QStringLiteral("--addresses=1")},
            "--replay reads a recording; it does not go with --addresses");
        // With --addresses the range of --watch starts at 0 and not at 100, and the message must
        // name the range that applies.
        row("addresses, watch over 24 h", {QStringLiteral("--addresses=1"), QStringLiteral("--watch=86400001")},
            "--watch=MS takes a number of milliseconds from 0 to 86400000 (24 h), not \"86400001\"");
        // --watch comes first here, before the parser has seen --addresses. The range can
        // therefore be judged only when all arguments are known; an early check would print the
        // limit of 100.
        row("addresses, watch negative", {QStringLiteral("--watch=-1"), QStringLiteral("--addresses=1")},
            "--watch=MS takes a number of milliseconds from 0 to 86400000 (24 h), not \"-1\"");
    }

    // --addresses: the list, what --watch takes beside it (as fast as the line allows, too), and the line's string.
    void lineOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QList<int>>("addresses");
        QTest::addColumn<int>("watchMs"); // -1: no --watch
        QTest::addColumn<QString>("connection");

        // 0 to 255 inclusive, 256 addresses in all, for the row that asks for every one of them.
        QList<int> all;
        for (int a = 0; a <= 255; ++a)
            all << a;
        // The default device without the adr=127 that connectionFor() gives it: on a polled line
        // the addresses come from the list.
        const QString standIn = QStringLiteral("dev=127.0.0.1:10001");
        QTest::newRow("single addresses and a range")
            << QStringList{QStringLiteral("-c"), QStringLiteral("dev=h:1;baud=19200"), QStringLiteral("--addresses"),
                           QStringLiteral("1,5,7-9")}
            << QList<int>{1, 5, 7, 8, 9} << -1 << QStringLiteral("dev=h:1;baud=19200");
        // 9,1,2,1-2 names 1 and 2 twice. The result is sorted and has no duplicates: 1, 2, 9.
        QTest::newRow("in any order, each once")
            << QStringList{QStringLiteral("--addresses=9,1,2,1-2")} << QList<int>{1, 2, 9} << -1 << standIn;
        QTest::newRow("every address") << QStringList{QStringLiteral("--addresses=0-255")} << all << -1 << standIn;
        // An interval of 0 is allowed here. The row after it gives the same with --watch behind
        // the list and its 0 apart, so neither order nor spelling matters.
        QTest::newRow("watch 0 before the list")
            << QStringList{QStringLiteral("--watch=0"), QStringLiteral("--addresses"), QStringLiteral("3")}
            << QList<int>{3} << 0 << standIn;
        QTest::newRow("watch 0 apart, after it") << QStringList{QStringLiteral("--addresses"), QStringLiteral("3"),
                                                                QStringLiteral("--watch"), QStringLiteral("0")}
                                                 << QList<int>{3} << 0 << standIn;
        // --timeout is added at the end as it is for a single device, so it wins over a timeout
        // inside the string. The explicit refresh is accepted, since it is what the polls do
        // anyway.
        QTest::newRow("the budget goes into the line's string")
            << QStringList{QStringLiteral("-c"), QStringLiteral("dev=h:1"), QStringLiteral("--timeout=250"),
                           QStringLiteral("--addresses=4"), QStringLiteral("refresh")}
            << QList<int>{4} << -1 << QStringLiteral("dev=h:1;timeout=250");
        QTest::newRow("one round as a log")
            << QStringList{QStringLiteral("--addresses=4"), QStringLiteral("--format=log")} << QList<int>{4} << -1
            << standIn;
    }

    void lineOptions()
    {
        QFETCH(QStringList, args);
        const ParseResult r = parse(args);
        QCOMPARE(r.error, QString());
        // A flag of its own tells that the option was given, apart from the list of addresses it
        // produced.
        QVERIFY(r.options.addressesGiven);
        QTEST(r.options.addresses, "addresses");
        // The -1 for "no watch" matters more here than in parseGood(), because 0 is a valid
        // interval for a polled line.
        QTEST(r.options.watch ? r.options.watchMs : -1, "watchMs");
        QTEST(r.options.lineConnection(), "connection");
    }

    void parseBad()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        const ParseResult r = parse(args);
        // An accepted command line leaves the error empty. It then fails here, since no row
        // expects an empty beginning. The full message is printed on failure, because the row
        // holds just a part of it.
        QVERIFY2(r.error.startsWith(error), qPrintable(r.error));
    }

    // The decision takes the terminal state and the value of NO_COLOR as arguments, so the rows
    // can combine them freely without touching the real environment.
    void colourDecision_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<QByteArray>("noColor");
        QTest::addColumn<bool>("colour");

        QTest::newRow("auto, terminal") << int(ColourMode::Auto) << true << QByteArray() << true;
        QTest::newRow("auto, pipe") << int(ColourMode::Auto) << false << QByteArray() << false;
        QTest::newRow("auto, terminal, NO_COLOR") << int(ColourMode::Auto) << true << QByteArray("1") << false;
        // An explicit always overrides both reasons for leaving colour out, the pipe and NO_COLOR.
        // These two count for auto alone.
        QTest::newRow("always, pipe, NO_COLOR") << int(ColourMode::Always) << false << QByteArray("1") << true;
        QTest::newRow("never, terminal") << int(ColourMode::Never) << true << QByteArray() << false;
    }

    void colourDecision()
    {
        QFETCH(int, mode);
        QFETCH(bool, terminal);
        QFETCH(QByteArray, noColor);
        QTEST(useColour(ColourMode(mode), terminal, noColor), "colour");
    }

    // The statuses group the outcomes: 0 for a page, 1 when the device did not answer, 3 when
    // something came but was no valid reply, and 4 when the connection could not be opened at all.
    // Scripts may depend on these numbers.
    void exitStatuses_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("page") << int(ExchangeError::None) << 0;
        QTest::newRow("no reply") << int(ExchangeError::NoReply) << 1;
        QTest::newRow("closed") << int(ExchangeError::ConnectionClosed) << 1;
        QTest::newRow("checksum") << int(ExchangeError::BadChecksum) << 3;
        QTest::newRow("too long") << int(ExchangeError::ReplyTooLong) << 3;
        QTest::newRow("no such port") << int(ExchangeError::NoSuchPort) << 4;
        QTest::newRow("busy") << int(ExchangeError::PortBusy) << 4;
        QTest::newRow("refused") << int(ExchangeError::ConnectionRefused) << 4;
        QTest::newRow("connect timeout") << int(ExchangeError::ConnectTimeout) << 4;
        QTest::newRow("host") << int(ExchangeError::HostNotFound) << 4;
    }

    void exitStatuses()
    {
        QFETCH(int, kind);
        QTEST(exitStatus(ExchangeError(ExchangeError::Kind(kind))), "status");
    }

    void ansiText_data()
    {
        QTest::addColumn<QByteArray>("text"); // page text as on the wire
        QTest::addColumn<QString>("coloured");

        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("no code: terminal's colours") << QByteArray("plain") << QStringLiteral("plain");
        // The literal is cut in two because a hex escape takes all hex digits that follow: "\x01b"
        // would be the single byte 0x1B and not code 1 and a "b". Other rows of this file split
        // their literals for the same reason.
        QTest::newRow("text before the first code, then a code")
            << QByteArray("a\x01"
                          "b")
            << QStringLiteral("a") + blueOnWhite + QStringLiteral("b") + resetColour;
        // Code 2 is followed at once by code 4, so no text has its colours and no sequence is
        // written for it. Between runs that have text the colour is reset before the next one is
        // set.
        QTest::newRow("code change resets; empty code leaves no trace")
            << QByteArray("\x01x\x02\x04y\x05z")
            << blueOnWhite + QStringLiteral("x") + resetColour + greenOnGrey + QStringLiteral("y") + resetColour +
                   oliveOnGrey + QStringLiteral("z") + resetColour;
        // Bytes from 0xC0 up are Cyrillic, starting with А at U+0410: 0xCF is 15 further on,
        // U+041F, П. The colour is reset before the line breaks and set again for the next text,
        // so the background does not spill over the line's end.
        QTest::newRow("resetColour before a line break, colour again after it")
            << QByteArray("\x04\xCF\xF0\n\n\xE8")
            << greenOnGrey + QStringLiteral("Пр") + resetColour + QStringLiteral("\n\n") + greenOnGrey +
                   QStringLiteral("и") + resetColour;
        // TAB disappears without splitting the run, so "o" and "k" stay in one colour. 0x07 ends
        // the page: neither the code 3 nor the text after it leaves anything, and the one reset
        // closes the open run.
        QTest::newRow("stop code ends it, no-trace bytes leave none")
            << QByteArray("\x01o\x09k\x07\x03gone", 10) << blueOnWhite + QStringLiteral("ok") + resetColour;
    }

    void ansiText()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, coloured);
        // Decoded once and rendered twice, so the coloured and the plain form are known to come
        // from the same runs.
        const QVector<Page::Run> runs = Page::decodeText(text.constData(), text.size());
        QCOMPARE(Page::ansiText(runs, true), coloured);
        const QString plain = Page::ansiText(runs, false);
        // Without colour ansiText() must agree with plainText() exactly, and the next check makes
        // sure that no escape sequence is left in it.
        QCOMPARE(plain, Page::plainText(runs));
        QVERIFY(!plain.contains(QLatin1Char('\x1b')));
    }

    void textPageEndsInOneLineBreak()
    {
        // The first page does not end in a line break and gets one; the second has its own and
        // gets no other. Both come out as "ab" and one break. The cut in the literal keeps "ab"
        // from being read as part of the hex escape.
        const QByteArray open = Protocol::replyFrame("\x01"
                                                     "ab");
        QCOMPARE(renderPage(Format::Text, open, false, QDateTime()), QByteArray("ab\n"));
        const QByteArray closed = Protocol::replyFrame("ab\n");
        QCOMPARE(renderPage(Format::Text, closed, false, QDateTime()), QByteArray("ab\n"));
        // An empty page gives no output at all, not even the line break, and asking for colour
        // adds no reset.
        QCOMPARE(renderPage(Format::Text, Protocol::replyFrame(QByteArray()), true, QDateTime()), QByteArray());
        // HTML is the window's page of the same frame, one line break after it, colour or not.
        QCOMPARE(renderPage(Format::Html, open, true, QDateTime()),
                 Page::html(Page::decodeFrame(open.constData(), open.size())).toUtf8() + '\n');
    }

    void controlBytesInText_data()
    {
        QTest::addColumn<QByteArray>("text"); // page text as on the wire
        QTest::addColumn<QString>("shown");   // the text page without colour
        auto row = [](const char *name, const QByteArray &text, const char *shown) {
            QTest::newRow(name) << text << QString::fromUtf8(shown);
        };
        // In the text format a control character without a meaning becomes one question mark, so
        // the reader sees that something stood there.
        row("ESC",
            "a\x1b"
            "b",
            "a?b");
        // Only the ESC is replaced. The rest of the sequence stays as ordinary text, which a
        // terminal prints and does not obey.
        row("CSI: clear the screen", "\x1b[2J\x1b[Hx", "?[2J?[Hx");
        row("OSC 0: rename the terminal, ended by ST", "\x1b]0;owned\x1b\\v", "?]0;owned?\\v");
        row("OSC 8: a hyperlink", "\x1b]8;;http://x/\x1b\\link\x1b]8;;\x1b\\", "?]8;;http://x/?\\link?]8;;?\\");
        // BEL is the stop code: whatever follows it is not shown at all.
        row("OSC 52: set the clipboard, ended by BEL", "\x1b]52;c;cm0gLXJm\x07 after", "?]52;c;cm0gLXJm");
        // A raw carriage return would move the cursor back, and the second value would be printed
        // over the first. As a question mark it leaves both readable.
        row("CR would overwrite the value", "P = 4.20\rP = 9.99", "P = 4.20?P = 9.99");
        row("BS leaves no trace, as in the window",
            "ab\x08"
            "c",
            "abc");
        // The length is given because of the NUL: a QByteArray made from the bare literal would
        // end at it and hold just "a".
        row("NUL and TAB leave no trace", QByteArray("a\x00\x09z", 4), "az");
        row("DEL",
            "a\x7f"
            "b",
            "a?b");
        // 0x0B to 0x1F are 21 bytes, hence 21 question marks. The brackets show that nothing is
        // lost at either end. 0x0A is left out because it is the line break.
        row("every C0 byte from VT to US",
            "[\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f]",
            "[?????????????????????]");
        row("line feeds and colour codes keep their meaning", "\x02x\x1b\n\x05\xC0\r", "x?\nА?");
        // Bytes from 0x80 to 0xBF come out as question marks. This includes 0x9B, which some
        // terminals take as a one-byte form of ESC [.
        row("0x80..0xBF as before", "\x80\xBF\x9B[2J", "???[2J");
    }

    // Device text cannot drive the terminal: no control byte but the line break reaches it raw, with colour or
    // without; the colour sequences are the tool's own and nothing else.
    void controlBytesInText()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, shown);
        const QByteArray frame = Protocol::replyFrame(text);
        // An empty page prints nothing, and other pages end in one added line break. This holds
        // for the rows above because none of their texts ends in a break itself.
        const QByteArray expected = shown.isEmpty() ? QByteArray() : shown.toUtf8() + '\n';
        QCOMPARE(renderPage(Format::Text, frame, false, QDateTime()), expected);

        const QByteArray coloured = renderPage(Format::Text, frame, true, QDateTime());
        QString withoutSgr = QString::fromUtf8(coloured);
        // Removes the reset and the two 24-bit colour forms, the sequences that ansiText() writes.
        // An ESC from the device in some other sequence would stay behind and make the comparison
        // below fail.
        withoutSgr.remove(QRegularExpression(QStringLiteral("\x1b\\[(0|38;2;\\d+;\\d+;\\d+|48;2;\\d+;\\d+;\\d+)m")));
        QCOMPARE(withoutSgr.toUtf8(), expected);
    }

    // JSON keeps the device's text as it was, with its control characters escaped, so a line of it on a terminal
    // is as harmless as the text page.
    void controlBytesInJson()
    {
        // The 17 counts every byte, the two colour codes included. The text mixes a terminal
        // sequence, CR, DEL and 0x1F with a real line break and a Cyrillic letter.
        const QByteArray text("\x01\x1b]0;t\x1b\\\r\x7f\x1f ok\n\x03\xC1", 17);
        const QByteArray line = renderPage(Format::Json, Protocol::replyFrame(text), false, QDateTime());
        QVERIFY(line.endsWith('\n'));
        // The last byte is left out, as it is the record's own line break, checked above. A line
        // break of the page's text must not occur raw before it, or the record would take two
        // lines.
        for (int i = 0; i < line.size() - 1; ++i) {
            // char may be signed, and then the bytes of a UTF-8 letter would be negative and fail
            // the check for 0x20.
            const uchar b = uchar(line.at(i));
            QVERIFY2(b >= 0x20 && b != 0x7F, qPrintable(QStringLiteral("byte 0x%1 at %2").arg(b, 2, 16).arg(i)));
        }
        QJsonParseError error{};
        const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        // After parsing, the text is what the device sent, not a version with question marks. The
        // colour codes are not part of it, and 0xC1 has become Б.
        QCOMPARE(o.value(QStringLiteral("text")).toString(), QStringLiteral("\x1b]0;t\x1b\\\r\x7f\x1f ok\nБ"));
        const QJsonArray runs = o.value(QStringLiteral("runs")).toArray();
        // Code 1 stands at the very start and opens the first run, so there is no empty run before
        // it. Code 3 opens the second.
        QCOMPARE(runs.size(), 2);
        QCOMPARE(runs.at(0).toObject().value(QStringLiteral("text")).toString(),
                 QStringLiteral("\x1b]0;t\x1b\\\r\x7f\x1f ok\n"));
    }

    void controlBytesInHtml_data()
    {
        QTest::addColumn<QByteArray>("text");  // page text as on the wire
        QTest::addColumn<QString>("fragment"); // what the HTML for a terminal carries of it
        // Most fragments include the > and < around the text. That pins the element's whole
        // content, and one more or one fewer character would be noticed.
        auto row = [](const char *name, const QByteArray &text, const char *fragment) {
            QTest::newRow(name) << text << QString::fromUtf8(fragment);
        };
        // Unlike the text page, HTML keeps the character as a numeric reference. Nothing is lost,
        // which is what lets controlBytesInHtml() turn the result back.
        row("ESC",
            "a\x1b"
            "b",
            ">a&#x1B;b<");
        row("CSI: clear the screen", "\x1b[2J\x1b[Hx", ">&#x1B;[2J&#x1B;[Hx<");
        row("OSC 0: rename the terminal", "\x1b]0;owned\x1b\\v", ">&#x1B;]0;owned&#x1B;\\v<");
        row("OSC 8: a hyperlink", "\x1b]8;;http://x/\x1b\\link", ">&#x1B;]8;;http://x/&#x1B;\\link<");
        // BEL is the stop code: neither it nor what follows reaches the HTML.
        row("OSC 52: set the clipboard, ended by BEL", "\x1b]52;c;cm0=\x07 after", ">&#x1B;]52;c;cm0=<");
        // BS and NUL are dropped when the page is decoded, so they do not even leave a reference.
        // The length is given because the literal contains a NUL.
        row("BS and NUL leave no trace", QByteArray("a\x08\x00z", 4), ">az<");
        row("CR would overwrite the value", "4.20\r9.99", ">4.20&#x0D;9.99<");
        row("DEL",
            "a\x7f"
            "b",
            ">a&#x7F;b<");
        row("every C0 byte from VT to US",
            "\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f",
            ">&#x0B;&#x0C;&#x0D;&#x0E;&#x0F;&#x10;&#x11;&#x12;&#x13;&#x14;&#x15;&#x16;&#x17;&#x18;&#x19;&#x1A;&#x1B;"
            "&#x1C;&#x1D;&#x1E;&#x1F;<");
        row("line breaks, colour and Cyrillic as they were", "\x02x\n\xC0", "x<br>");
    }

    // The page's HTML for a terminal carries no control character but the line break, and nothing else in it
    // changes: with the character references read back it is the page's HTML again.
    void controlBytesInHtml()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, fragment);
        const QByteArray frame = Protocol::replyFrame(text);
        // The page's HTML may still hold control characters; terminalSafeHtml() works on this
        // string afterwards. Both forms are kept to compare them with what renderPage() gives.
        const QString html = Page::html(Page::decodeFrame(frame.constData(), frame.size()));
        const QString safe = terminalSafeHtml(html);
        QVERIFY2(safe.contains(fragment), qPrintable(safe));
        for (const QChar c : safe)
            QVERIFY2(c == QLatin1Char('\n') || (c.unicode() >= 0x20 && (c.unicode() < 0x7F || c.unicode() > 0x9F)),
                     qPrintable(QStringLiteral("U+%1 in %2").arg(c.unicode(), 4, 16, QLatin1Char('0')).arg(safe)));
        QString readBack = safe;
        // Two uppercase hex digits are the form in which the references are written, as in &#x1B;
        // for ESC.
        const QRegularExpression reference(QStringLiteral("&#x([0-9A-F]{2});"));
        // The new match is sought from the old start plus one. A reference of six characters at
        // position 10 shrinks to one character there, so the rest begins at 11. Going on from the
        // old end would skip text.
        for (auto m = reference.match(readBack); m.hasMatch(); m = reference.match(readBack, m.capturedStart() + 1))
            readBack.replace(m.capturedStart(), m.capturedLength(), QChar(m.captured(1).toUShort(nullptr, 16)));
        // Proves that the references are the sole difference: had the function changed or dropped
        // anything else, reading back would not give the same HTML.
        QCOMPARE(readBack, html);
        // What goes to a file or a pipe is the page's HTML itself.
        QCOMPARE(renderPage(Format::Html, frame, false, QDateTime()), html.toUtf8() + '\n');
        // ... and what goes to a terminal the safe form.
        QCOMPARE(renderPage(Format::Html, frame, false, QDateTime(), QByteArray(), true), safe.toUtf8() + '\n');
    }

    // JSON says what was asked beside what came, for the address, the command and the sub-command alike.
    void jsonRequestedBesideReceived()
    {
        // The reply differs from the request in address, command and sub-command, so a field
        // filled from the wrong frame cannot match by chance.
        QByteArray frame = Protocol::replyFrame("x", 0x05, Protocol::SubPrevious);
        // Byte 1 is the command. Replies normally carry 0x42 there, as the request below does.
        frame[1] = char(0x43);
        // The checksum covered the old command. The old one is cut off first and a new one
        // appended to the shortened frame; appending without the cut would leave two old bytes
        // inside the page.
        Protocol::appendCrc(frame = frame.left(frame.size() - Protocol::CrcSize));
        const QByteArray request = Protocol::requestFrame(127, Protocol::NextPage);
        const QJsonObject o =
            QJsonDocument::fromJson(renderPage(Format::Json, frame, false, QDateTime(), request)).object();
        const QList<QPair<const char *, int>> fields{{"address", 5},
                                                     {"command", 0x43},
                                                     {"subcommand", 2},
                                                     {"requested_address", 127},
                                                     {"requested_command", 0x42},
                                                     {"requested_sub", 1}};
        // A missing field reads as -1, which no entry of the list expects.
        for (const auto &field : fields)
            QCOMPARE(o.value(QLatin1String(field.first)).toInt(-1), field.second);
    }

    void lateAddresses_data()
    {
        QTest::addColumn<QList<int>>("addresses");
        QTest::addColumn<QString>("line");
        const QString tail = QStringLiteral(" answered late (under the next address): try a longer --timeout");
        QTest::newRow("none") << QList<int>{} << QString();
        QTest::newRow("one") << QList<int>{5} << QStringLiteral("address 5") + tail;
        QTest::newRow("a run") << QList<int>{1, 2, 3} << QStringLiteral("addresses 1\u20133") + tail;
        // The list is sorted, the second 3 is dropped, and neighbours are joined: 9, 1, 3, 8, 7, 3
        // becomes 1, 3, 7–9. A lone address stands by itself between the commas.
        QTest::newRow("apart, unsorted, twice")
            << QList<int>{9, 1, 3, 8, 7, 3} << QStringLiteral("addresses 1, 3, 7\u20139") + tail;
        // Two neighbours are already written as a range, and address 0 counts like the others.
        QTest::newRow("two in a row") << QList<int>{0, 1} << QStringLiteral("addresses 0\u20131") + tail;
    }

    void lateAddresses()
    {
        QFETCH(QList<int>, addresses);
        // The namespace must be named here: inside the class, lateAddresses alone would find this
        // slot and not the function under test.
        QTEST(Cli::lateAddresses(addresses), "line");
    }

    void json()
    {
        // The text begins without a colour code, changes to code 3 and ends at 0x07. The word
        // after the stop code is in the frame but must not appear in the record.
        const QByteArray frame = Protocol::replyFrame("top\x03\xC0\xFF <\n\x07hidden", 0x11, Protocol::SubPrevious);
        const QDateTime time(QDate(2026, 3, 4), QTime(5, 6, 7, 89), QTimeZone(3600));
        const QJsonObject o = pageJson(frame, time);
        QCOMPARE(o.value(QStringLiteral("address")).toInt(), 0x11);
        QCOMPARE(o.value(QStringLiteral("subcommand")).toInt(), 2);
        // Counts the whole frame with head, checksum and the part behind the stop code, so it is
        // larger than the length of the text.
        QCOMPARE(o.value(QStringLiteral("bytes")).toInt(), frame.size());
        QCOMPARE(o.value(QStringLiteral("time")).toString(), QStringLiteral("2026-03-04T05:06:07.089+01:00"));
        QCOMPARE(o.value(QStringLiteral("text")).toString(), QStringLiteral("topАя <\n"));
        const QJsonArray runs = o.value(QStringLiteral("runs")).toArray();
        QCOMPARE(runs.size(), 2);
        const QJsonObject first = runs.at(0).toObject(), second = runs.at(1).toObject();
        // Text before the first colour code gets code 0, with black as its foreground.
        QCOMPARE(first.value(QStringLiteral("code")).toInt(), 0);
        QCOMPARE(first.value(QStringLiteral("text")).toString(), QStringLiteral("top"));
        QCOMPARE(first.value(QStringLiteral("foreground")).toString(), QStringLiteral("#000000"));
        QCOMPARE(second.value(QStringLiteral("code")).toInt(), 3);
        QCOMPARE(second.value(QStringLiteral("foreground")).toString(), QStringLiteral("#008f00"));
        QCOMPARE(second.value(QStringLiteral("background")).toString(), QStringLiteral("#ffffff"));
        QCOMPARE(second.value(QStringLiteral("text")).toString(), QStringLiteral("Ая <\n"));
    }

    // The log's columns, once: line, time, since the one before, mode, address, outcome, length, first byte,
    // longest gap, message; with hex each chunk below it.
    void logColumns()
    {
        ExchangeContext context;
        // The context carries what the exchange itself does not know, here the time since the one
        // before: 1002 ms, written as +1.002s.
        context.sinceMs = 1002;
        const Recording::Exchange page = recorded(ExchangeError::None);
        QCOMPARE(logLine(page, context),
                 QByteArray("7 2026-12-17T10:00:00.123+01:00 +1.002s <> adr=127 page len=7 first=5ms gap=20ms\n"));
        context.hex = true;
        // The first line must stay the same when hex is on. The checksum bytes are taken from the
        // chunk, after "ok", so the expected text need not repeat their values.
        QCOMPARE(logLine(page, context),
                 QByteArray("7 2026-12-17T10:00:00.123+01:00 +1.002s <> adr=127 page len=7 first=5ms gap=20ms\n"
                            "  +5ms 7f 42 00\n  +25ms 6f 6b " +
                            page.chunks.at(1).bytes.mid(2).toHex(' ') + "\n"));
        // Live: no line, and nothing before the first.
        ExchangeContext live;
        // Without a file there is no line number, and sinceMs keeps its default because nothing
        // came before. Both columns show a dash, so the number of columns does not change.
        live.fromFile = false;
        Recording::Exchange silent = recorded(ExchangeError::NoReply, QStringLiteral("No reply from the device"));
        silent.mode = 1;
        QCOMPARE(logLine(silent, live), QByteArray("- 2026-12-17T10:00:00.123+01:00 - < adr=127 NoReply len=0 "
                                                   "first=- gap=- No reply from the device\n"));
        // With no request there is no address to report, and the column shows a dash.
        silent.request.clear();
        silent.length = 12; // bytes that came beyond those kept
        QVERIFY(logLine(silent, live).contains(" adr=- NoReply len=12 "));
    }

    void csvColumns()
    {
        QCOMPARE(csvHeader(false), QByteArray("line,time,since_previous_ms,mode,address,outcome,length,"
                                              "first_byte_ms,longest_gap_ms,message\r\n"));
        // The chunks column follows message, so the columns before it keep their places with or
        // without hex.
        QVERIFY(csvHeader(true).endsWith(",message,chunks\r\n"));
        ExchangeContext context;
        context.sinceMs = 40;
        context.hex = true;
        // The message of a page is empty, hence the two commas before the chunks. A chunk is
        // written as its time, a colon and its bytes without blanks, and a blank separates one
        // chunk from the next.
        QCOMPARE(csvRow(recorded(ExchangeError::None), context),
                 "7,2026-12-17T10:00:00.123+01:00,40,<>,127,page,7,5,20,,5:7f4200 25:" +
                     recorded(ExchangeError::None).chunks.at(1).bytes.toHex() + "\r\n");
        context.hex = false;
        // -1 means that there is no previous exchange. The field is left empty, whereas 0 would
        // claim that no time had passed.
        context.sinceMs = -1;
        // The message has a comma and quotation marks, so the field is quoted and its quotation
        // marks are doubled. The length is 0, but the two times are empty because no byte came.
        QCOMPARE(csvRow(recorded(ExchangeError::ConnectionClosed, QStringLiteral("Closed, \"early\"")), context),
                 QByteArray("7,2026-12-17T10:00:00.123+01:00,,<>,127,ConnectionClosed,0,,,\"Closed, "
                            "\"\"early\"\"\"\r\n"));
    }

    // A spreadsheet runs a cell that begins with =, +, - or @: such a field keeps its text behind a "'".
    void csvFormulaGuard_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("field");
        QTest::newRow("plain") << QStringLiteral("No reply") << QStringLiteral("No reply");
        QTest::newRow("empty") << QString() << QString();
        // Two rules meet here: the apostrophe goes in front of the text, inside the quoted field,
        // and the quotation marks of the text are doubled.
        QTest::newRow("=") << QStringLiteral("=HYPERLINK(\"x\")") << QStringLiteral("\"'=HYPERLINK(\"\"x\"\")\"");
        QTest::newRow("+") << QStringLiteral("+1") << QStringLiteral("\"'+1\"");
        QTest::newRow("-") << QStringLiteral("-2+3") << QStringLiteral("\"'-2+3\"");
        QTest::newRow("@") << QStringLiteral("@SUM(A1)") << QStringLiteral("\"'@SUM(A1)\"");
        // The guard looks at the first character only, so an = further on leaves the field as it
        // is, without quotation marks.
        QTest::newRow("= inside") << QStringLiteral("a=b") << QStringLiteral("a=b");
        QTest::newRow("comma") << QStringLiteral("a,b") << QStringLiteral("\"a,b\"");
        // csvField() keeps the line break inside the quotation marks. In a whole row it is marked
        // visibly instead, since hostileText() allows one line break per row.
        QTest::newRow("line break") << QStringLiteral("a\nb") << QStringLiteral("\"a\nb\"");
    }

    void csvFormulaGuard()
    {
        QFETCH(QString, text);
        QTEST(csvField(text), "field");
        // Through a row, where the message is the last column.
        const QByteArray row = csvRow(recorded(ExchangeError::NoReply, text), ExchangeContext());
        // Marking control characters and quoting the field may happen in either order, and both
        // results are accepted.
        QVERIFY2(row.endsWith(Connection::visible(csvField(text)).toUtf8() + "\r\n") ||
                     row.endsWith(csvField(Connection::visible(text)).toUtf8() + "\r\n"),
                 row.constData());
    }

    // Every outcome kind a recording can hold has its name in each format, as the file has it.
    void everyOutcomeKind()
    {
        // The kinds are read from the enum's meta-object, so a kind added later is tested without
        // a change here.
        const QMetaEnum kinds = QMetaEnum::fromType<ExchangeError::Kind>();
        for (int i = 0; i < kinds.keyCount(); ++i) {
            const auto kind = ExchangeError::Kind(kinds.value(i));
            // None is the one kind whose written name is not its name in the enum: it is written
            // as page.
            const QString name = kind == ExchangeError::None ? QStringLiteral("page") : QLatin1String(kinds.key(i));
            const Recording::Exchange e = recorded(kind, QStringLiteral("m"));
            // The outcome is the sixth column, after line, time, since, mode and address, hence
            // index 5. Splitting at blanks works because none of the earlier columns contains one;
            // a missing interval is a dash.
            QCOMPARE(QString::fromUtf8(logLine(e, ExchangeContext())).split(QLatin1Char(' ')).value(5), name);
            QCOMPARE(QString::fromUtf8(csvRow(e, ExchangeContext())).split(QLatin1Char(',')).value(5), name);
            const QJsonObject o = QJsonDocument::fromJson(failureJson(e, ExchangeContext(), 1)).object();
            QCOMPARE(o.value(QStringLiteral("kind")).toString(), name);
            // A filter with this kind alone must let the exchange pass, whichever kind it is.
            ReplayFilter only;
            only.outcomes = {kind};
            QVERIFY(passes(only, e));
        }
    }

    // A failure's JSON record has what the log has: kind, request, chunks, line, length, and the live record's
    // fields.
    void failureJsonFields()
    {
        Recording::Exchange e = recorded(ExchangeError::StillComing, QStringLiteral("Reply still coming after 500 ms"));
        e.chunks = {{12, QByteArray("\x7f\x42", 2)}};
        // More than the two bytes kept in the chunk. The record must report this length and not
        // count the bytes it holds.
        e.length = 900;
        ExchangeContext context;
        context.sinceMs = 250;
        // The last argument is the exit status and comes back in the field exit.
        const QByteArray line = failureJson(e, context, 1);
        // One record is one line, so a reader can split the output at line breaks.
        QVERIFY(line.endsWith('\n') && line.count('\n') == 1);
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        QCOMPARE(o.value(QStringLiteral("time")).toString(), QStringLiteral("2026-12-17T10:00:00.123+01:00"));
        QCOMPARE(o.value(QStringLiteral("error")).toString(), e.message);
        QCOMPARE(o.value(QStringLiteral("exit")).toInt(), 1);
        QCOMPARE(o.value(QStringLiteral("kind")).toString(), QStringLiteral("StillComing"));
        QCOMPARE(o.value(QStringLiteral("line")).toInt(), 7);
        QCOMPARE(o.value(QStringLiteral("request")).toString(), QString::fromLatin1(e.request.toHex()));
        QCOMPARE(o.value(QStringLiteral("requested_address")).toInt(), 127);
        QCOMPARE(o.value(QStringLiteral("length")).toInt(), 900);
        QCOMPARE(o.value(QStringLiteral("since_previous_ms")).toInt(), 250);
        // A chunk is an object with its arrival time and its bytes in hex. Comparing the whole
        // array also excludes further fields.
        QCOMPARE(
            o.value(QStringLiteral("chunks")).toArray(),
            (QJsonArray{QJsonObject{{QStringLiteral("at_ms"), 12}, {QStringLiteral("hex"), QStringLiteral("7f42")}}}));
    }

    // Text from a recording reaches a person marked (log, CSV, the run marker) or escaped (JSON, exact after
    // parsing): never a raw ESC, BEL, C1, bidi or zero-width character.
    void hostileText_data()
    {
        // The texts cover C0 and C1 controls, DEL, a line break, a direction override and a
        // zero-width character. Each is used as an exchange's message and as the program name in a
        // recording's header.
        QTest::addColumn<QString>("text");
        QTest::newRow("ESC[2J") << QStringLiteral("clear\x1b[2Jscreen");
        QTest::newRow("OSC 52") << QStringLiteral("\x1b]52;c;aGVsbG8=\x07 clipboard");
        QTest::newRow("BEL") << QStringLiteral("ring\x07");
        QTest::newRow("C1 CSI") << QStringLiteral("c1\u009b2J");
        QTest::newRow("U+202E") << QStringLiteral("txt.\u202Eexe");
        QTest::newRow("U+200B") << QStringLiteral("zero\u200Bwidth");
        QTest::newRow("DEL and line break") << QStringLiteral("a\x7f\nb");
    }

    void hostileText()
    {
        QFETCH(QString, text);
        const Recording::Exchange e = recorded(ExchangeError::NoReply, text);
        QString what;
        ExchangeContext context;
        const QByteArray log = logLine(e, context);
        QVERIFY2(!carriesRawControl(log, &what), qPrintable(what));
        // The line break at the end of the record is the only one. A break inside the message is
        // marked, otherwise a message could pretend to be a further log line.
        QCOMPARE(log.count('\n'), 1);
        QVERIFY(log.contains(Connection::visible(text).toUtf8()));
        const QByteArray csv = csvRow(e, context);
        QVERIFY2(!carriesRawControl(csv, &what), qPrintable(what));
        QCOMPARE(csv.count('\n'), 1);

        const QByteArray json = failureJson(e, context, 1);
        QVERIFY2(!carriesRawControl(json, &what), qPrintable(what));
        QJsonParseError error{};
        const QJsonObject o = QJsonDocument::fromJson(json, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        // JSON differs from the log and CSV here: the escapes disappear on parsing, and the
        // message comes back character for character.
        QCOMPARE(o.value(QStringLiteral("error")).toString(), text);
        // A page's header note too, and the live page's JSON.
        Recording::Exchange page = recorded(ExchangeError::None, text);
        // A recorded page may carry a message too, and it goes into the page's record under
        // message, not under error.
        const QByteArray pageLine = pageJson(Protocol::replyFrame("ok", 127), page, context);
        QVERIFY2(!carriesRawControl(pageLine, &what), qPrintable(what));
        QCOMPARE(QJsonDocument::fromJson(pageLine).object().value(QStringLiteral("message")).toString(), text);

        Recording::Header header;
        header.program = text;
        header.version = QStringLiteral("1.2");
        header.started = at10;
        // The marker names the program from the recording's header, so this is one more way for
        // file text to reach the terminal. The 40 is the header's line in the file.
        const QByteArray marker = runMarker(header, 40);
        QVERIFY2(!carriesRawControl(marker, &what), qPrintable(what));
        QCOMPARE(marker, "--- recording started 2026-12-17T10:00:00.123+01:00 by " +
                             Connection::visible(text).toUtf8() + " 1.2 (line 40)\n");
    }

    void filters_data()
    {
        QTest::addColumn<QStringList>("args");   // the filter options
        QTest::addColumn<QList<int>>("passing"); // of the lines 1 to 5 below
        // Without a filter everything passes, the exchange without a request included.
        QTest::newRow("none") << QStringList() << QList<int>{1, 2, 3, 4, 5};
        QTest::newRow("pages") << QStringList{QStringLiteral("--outcome=page")} << QList<int>{1, 4};
        QTest::newRow("two kinds") << QStringList{QStringLiteral("--outcome=NoReply,BadChecksum")} << QList<int>{2, 3};
        QTest::newRow("since, with its offset")
            << QStringList{QStringLiteral("--since=2026-12-17T10:02:00+01:00")} << QList<int>{3, 4, 5};
        QTest::newRow("since in UTC") << QStringList{QStringLiteral("--since=2026-12-17T09:03Z")} << QList<int>{4, 5};
        QTest::newRow("until, inclusive")
            << QStringList{QStringLiteral("--until=2026-12-17T10:01:00.123+01:00")} << QList<int>{1, 2};
        QTest::newRow("address") << QStringList{QStringLiteral("--address=5")} << QList<int>{4};
        QTest::newRow("address with no request") << QStringList{QStringLiteral("--address=0")} << QList<int>{};
        QTest::newRow("all together") << QStringList{QStringLiteral("--outcome=page,NoReply"),
                                                     QStringLiteral("--since=2026-12-17T09:00:30Z"),
                                                     QStringLiteral("--address=127")}
                                      << QList<int>{2};
    }

    void filters()
    {
        QFETCH(QStringList, args);
        QFETCH(QList<int>, passing);
        // The filter options are refused without --replay, so it is put in front of every row's
        // arguments.
        const ParseResult r = parse(QStringList{QStringLiteral("--replay=r.jsonl")} + args);
        QCOMPARE(r.error, QString());
        // A minute apart from 10:00:00.123 +01:00.
        const ExchangeError::Kind kinds[] = {ExchangeError::None, ExchangeError::NoReply, ExchangeError::BadChecksum,
                                             ExchangeError::None, ExchangeError::NoDevice};
        QList<int> passed;
        for (int line = 1; line <= 5; ++line) {
            Recording::Exchange e = recorded(kinds[line - 1], QString(), line);
            e.time = at10.addSecs(60 * (line - 1));
            if (line == 4)
                e.request = Protocol::requestFrame(5, Protocol::Refresh);
            if (line == 5)
                e.request.clear(); // no device: nothing went out
            if (passes(r.options.filter, e))
                passed << line;
        }
        QCOMPARE(passed, passing);
    }

    void summaryNumbers()
    {
        // Exchanges are added one at a time in the order of the recording, and the totals are read
        // afterwards.
        ReplaySummary summary;
        // Pages at 0 s, 10 s and 70 s, failures between; address 5 once.
        const std::pair<int, ExchangeError::Kind> exchanges[] = {
            {0, ExchangeError::None},     {5, ExchangeError::NoReply},      {10, ExchangeError::None},
            {40, ExchangeError::NoReply}, {50, ExchangeError::BadChecksum}, {70, ExchangeError::None}};
        int line = 1;
        for (const auto &x : exchanges) {
            Recording::Exchange e = recorded(x.second, QString(), line++);
            e.time = at10.addSecs(x.first);
            // The exchange at 50 s is the one to address 5. It is the failed checksum, so that
            // address has 1 exchange and 0 pages.
            if (x.first == 50)
                e.request = Protocol::requestFrame(5, Protocol::Refresh);
            summary.add(e);
        }
        QCOMPARE(summary.count(), 6);
        // Pages came at 0, 10 and 70 s, giving gaps of 10 and 60 s. The three failures do not end
        // a gap: it runs from page to page.
        QCOMPARE(summary.longestPageGapMs(), qint64(60000));
        // The whole text is compared, so the order counts as well: page stands first among the
        // outcomes and addresses ascend. A count of one is written as "1 exchange".
        QCOMPARE(summary.render(Format::Text),
                 QByteArray("exchanges: 6\n"
                            "first: 2026-12-17T10:00:00.123+01:00\n"
                            "last:  2026-12-17T10:01:10.123+01:00\n"
                            "by outcome:\n"
                            "  page 3\n"
                            "  BadChecksum 1\n"
                            "  NoReply 2\n"
                            "by address:\n"
                            "  adr=5: 1 exchange, 0 pages\n"
                            "  adr=127: 5 exchanges, 3 pages\n"
                            "longest gap between pages: 60.000s (2026-12-17T10:00:10.123+01:00 to "
                            "2026-12-17T10:01:10.123+01:00)\n"));
        const QJsonObject o = QJsonDocument::fromJson(summary.render(Format::Json)).object();
        QCOMPARE(o.value(QStringLiteral("exchanges")).toInt(), 6);
        QCOMPARE(o.value(QStringLiteral("by_outcome")).toObject().value(QStringLiteral("NoReply")).toInt(), 2);
        QCOMPARE(o.value(QStringLiteral("by_address")).toArray().size(), 2);
        QCOMPARE(o.value(QStringLiteral("longest_page_gap_ms")).toInt(), 60000);
        QCOMPARE(o.value(QStringLiteral("first")).toString(), QStringLiteral("2026-12-17T10:00:00.123+01:00"));

        // Nothing passed: said so, not a made-up gap.
        QCOMPARE(ReplaySummary().render(Format::Text),
                 QByteArray("exchanges: 0\nlongest gap between pages: - (fewer than two pages)\n"));
    }

    void scanLines()
    {
        // A scan reports the address that answered and the number of bytes, as a plain line or as
        // one compact JSON object with its line break.
        QCOMPARE(scanLine(Format::Text, 127, 75), QByteArray("127 75 bytes\n"));
        QCOMPARE(scanLine(Format::Json, 3, 9), QByteArray("{\"address\":3,\"bytes\":9}\n"));
    }

    // The overview table, whole: its title, heads, a row per device (the page's first line, or the last failure for
    // a device that never gave a page) and the events; within 80 columns, and nothing in it acts on a terminal.
    void lineTableWhole()
    {
        const auto add = [](DeviceHealth &health, const ExchangeResult &result, const QDateTime &time) {
            health.add(result, time);
        };
        // Builds a successful result. The frame arrives as a single chunk at lastMs, and this is
        // the time the LATENCY column shows: 38 ms for address 1.
        const auto page = [](int address, const QByteArray &text, int lastMs) {
            ExchangeResult r;
            r.frame = Protocol::replyFrame(text, char(address), Protocol::SubRefresh);
            r.exchange.request = Protocol::requestFrame(address, Protocol::Refresh);
            r.exchange.chunks = {{lastMs, r.frame}};
            return r;
        };
        // Sets the kind in both places that hold it, the error and the recorded exchange, so that
        // the two agree.
        const auto failure = [](const ExchangeError &error) {
            ExchangeResult r;
            r.error = error;
            r.exchange.outcome = error.kind;
            return r;
        };
        DeviceHealth one(1);
        // The table has room for the first line of the page, so "second line" must not appear. The
        // ESC becomes a question mark as in the text page.
        add(one, page(1, "\x1b[2JStation 1\nsecond line", 38), at10);
        DeviceHealth two(2);
        // 60 characters are too long for the last column. The columns before it take 44 of the 80,
        // which leaves 36: 35 characters and the ellipsis.
        add(two, page(2, QByteArray(60, 'x'), 7), at10.addSecs(-75));
        // The failure comes after the page, so the state is failing and the latency a dash. The
        // row still shows the first line of the earlier page and its age.
        add(two, failure(ExchangeError(ExchangeError::BadChecksum)), at10);
        // This device never gave a page, so its row shows the failure's message. The direction
        // override in the port name is written as <U+202E>, and the text is cut after that, since
        // the longer marked form has to fit.
        DeviceHealth five(5);
        add(five,
            failure(ExchangeError(ExchangeError::PortOpenFailed, QString::fromUtf8("/dev/tty\u202eUSB0"),
                                  QStringLiteral("bad"))),
            at10);
        DeviceHealth lost(127);
        // Three failures in a row without a page make the state lost; address 5 with a single
        // failure is still failing.
        for (int i = 0; i < 3; ++i)
            add(lost, failure(ExchangeError(ExchangeError::NoReply)), at10);

        LineView view;
        view.connection = QString::fromUtf8("dev=h:1\u202e;timeout=200");
        view.intervalMs = 1000;
        view.roundMs = 523;
        // Ages are counted to this moment: 0.4 s since the page of address 1, and 75.4 s, written
        // as 75 s, for address 2.
        view.now = at10.addMSecs(400);
        view.devices = {one, two, five, lost};
        view.events = QStringList{QStringLiteral("10:00:01 adr=127 lost (no page for 1.5 s)")};
        const QByteArray table = lineTable(view);
        const QString expected =
            QString::fromUtf8("dev=h:1<U+202E>;timeout=200 \u00b7 4 addresses, every 1000 ms, round 523 ms\n"
                              "ADR STATE         AGE LATENCY  PAGES FAILED FIRST LINE\n"
                              "  1 answering   0.4 s   38 ms      1      0 ?[2JStation 1\n"
                              "  2 failing      75 s       -      1      1 xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\u2026\n"
                              "  5 failing         -       -      0      1 Cannot open /dev/tty<U+202E>USB0: b\u2026\n"
                              "127 lost            -       -      0      3 No reply from the device\n"
                              "10:00:01 adr=127 lost (no page for 1.5 s)\n");
        QCOMPARE(QString::fromUtf8(table), expected);
        // The comparison above already fixes the text. This check names the limit itself and still
        // holds when the expected table is changed.
        for (const QString &line : QString::fromUtf8(table).split(QLatin1Char('\n')))
            QVERIFY2(line.size() <= 80, qPrintable(line));
        QString what;
        QVERIFY2(!carriesRawControl(table, &what), qPrintable(what));
    }

    void ageTexts_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("never") << qint64(-1) << QStringLiteral("-");
        QTest::newRow("now") << qint64(0) << QStringLiteral("0.0 s");
        // Ages are cut off and not rounded: 9999 ms is 9.9 s, as 10.0 s would run into the next
        // form, which has no tenths.
        QTest::newRow("under 10 s, tenths") << qint64(9999) << QStringLiteral("9.9 s");
        QTest::newRow("10 s") << qint64(10000) << QStringLiteral("10 s");
        QTest::newRow("under 2 min, seconds") << qint64(119999) << QStringLiteral("119 s");
        QTest::newRow("2 min") << qint64(120000) << QStringLiteral("2 min");
        // 7199999 ms is one short of 2 h and gives 119 full minutes. One millisecond more changes
        // the unit.
        QTest::newRow("under 2 h, minutes") << qint64(7199999) << QStringLiteral("119 min");
        QTest::newRow("hours") << qint64(7200000) << QStringLiteral("2 h");
    }

    void ageTexts()
    {
        QFETCH(qint64, ms);
        QTEST(ageText(ms), "text");
    }

    // A round's status: 0 only when every address gave a page of its own, else the worst, 4 before 3 before 1.
    void lineStatuses_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<int>("worst");
        QTest::newRow("none") << QList<int>{} << 0;
        QTest::newRow("all pages") << QList<int>{0, 0, 0} << 0;
        QTest::newRow("one silent") << QList<int>{0, 1, 0} << 1;
        QTest::newRow("bad reply before silence") << QList<int>{1, 3} << 3;
        // The same statuses as in the row above, turned round: the result must depend on the
        // values and not on which address came first or last.
        QTest::newRow("bad reply before silence, either order") << QList<int>{3, 1} << 3;
        QTest::newRow("no line before all") << QList<int>{1, 4, 3} << 4;
    }

    void lineStatuses()
    {
        QFETCH(QList<int>, statuses);
        QTEST(worstStatus(statuses), "worst");
    }

    void lineStatusOfAnExchange()
    {
        ExchangeResult own;
        own.frame = Protocol::replyFrame("p", 5, Protocol::SubRefresh);
        QCOMPARE(lineStatus(5, own), 0);
        // The frame is valid, but it counts for the address it carries. A late reply must not make
        // the next address look present.
        QCOMPARE(lineStatus(6, own), 1); // a page of 5 when 6 was asked: 6 did not answer
        ExchangeResult failed;
        // The first pair spells out its type, and the entries after it are converted to it.
        for (const auto &[kind, status] : {std::pair<ExchangeError::Kind, int>{ExchangeError::NoReply, 1},
                                           {ExchangeError::EchoOnly, 1},
                                           {ExchangeError::BadChecksum, 3},
                                           {ExchangeError::ConnectionRefused, 4}}) {
            // The result keeps its empty frame throughout, so the status comes from the error
            // alone. An echo without a reply counts as silence and gives 1, like NoReply.
            failed.error = ExchangeError(kind);
            QCOMPARE(lineStatus(5, failed), status);
        }
    }

    void lineRecords()
    {
        // The first argument chooses the event: true is lost, false is back. The third is how long
        // the device had been away, in milliseconds.
        const QJsonObject lost = QJsonDocument::fromJson(lineEventJson(true, 7, 3000, at10)).object();
        QCOMPARE(lost.value(QStringLiteral("event")).toString(), QStringLiteral("lost"));
        QCOMPARE(lost.value(QStringLiteral("address")).toInt(), 7);
        QCOMPARE(lost.value(QStringLiteral("gone_ms")).toInt(), 3000);
        QCOMPARE(lost.value(QStringLiteral("time")).toString(), QStringLiteral("2026-12-17T10:00:00.123+01:00"));
        QCOMPARE(QJsonDocument::fromJson(lineEventJson(false, 7, 1, at10)).object().value(QStringLiteral("event")),
                 QJsonValue(QStringLiteral("back")));
        const QByteArray failure = lineFailureJson(9, QString::fromUtf8("Lost /dev/tty\u202e"), 1, at10);
        const QJsonObject o = QJsonDocument::fromJson(failure).object();
        QCOMPARE(o.value(QStringLiteral("address")).toInt(), 9);
        QCOMPARE(o.value(QStringLiteral("exit")).toInt(), 1);
        // Once parsed, the message is exact, while the check below makes sure that the override
        // character is not raw in the line as sent.
        QCOMPARE(o.value(QStringLiteral("error")).toString(), QString::fromUtf8("Lost /dev/tty\u202e"));
        QString what;
        QVERIFY2(!carriesRawControl(failure, &what), qPrintable(what));
        // The duration has the form that ageText() gives: 3000 ms is 3.0 s, and 125000 ms in the
        // next line is cut to 2 min.
        QCOMPARE(lineEvent(true, 7, 3000), QStringLiteral("adr=7 lost (no page for 3.0 s)"));
        QCOMPARE(lineEvent(false, 7, 125000), QStringLiteral("adr=7 back (after 2 min)"));
    }
};

// Runs the tests without creating an application object, which is enough while the tests call
// functions directly and need no event loop. The include below brings in the generated meta-object
// code, needed here because the class with Q_OBJECT is defined in a source file.
QTEST_APPLESS_MAIN(TestCliOutput)
#include "tst_cli_output.moc"
