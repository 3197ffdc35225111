/*
 * Turns the device's command line into one checked DeviceOptions, or ends the process with a
 * message that says what the option takes. parseDeviceOptions lets Qt split the arguments and then
 * reads the options in an order that matters: the addresses come before the --fault entries, which
 * are checked against them, and those come before --seed, which needs a flaky one. number and
 * addressList give nullopt on bad text so that the caller picks the message, while fail does not
 * return, so code after a check can use the value. Lines for stdout and the log get the same
 * marking as failures.
 */
#include "deviceoptions.h"

#include "connection.h"
#include "textrules.h"
#include "units.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>

namespace {

QString rangeError(const QString &name, qint64 min, qint64 max)
{
    return QStringLiteral("--%1 takes a number from %2 to %3").arg(name).arg(min).arg(max);
}

// An option that was not given yields its declared default here, so defaults pass through the same
// range check as typed values.
std::optional<int> number(const QCommandLineParser &parser, const QString &name, int min, int max)
{
    const std::optional<qint64> value = TextRules::digitsNumber(parser.value(name), min, max);
    // The narrowing loses nothing, as min and max are ints themselves. A range beyond int, such as
    // the seed's, has to call digitsNumber directly.
    return value ? std::optional<int>(int(*value)) : std::nullopt;
}

// The option's number, or the end of the program with what it takes.
int requiredNumber(const QCommandLineParser &parser, const QString &name, int min, int max)
{
    const std::optional<int> value = number(parser, name, min, max);
    if (!value)
        fail(rangeError(name, min, max));
    return *value;
}

// "127", "1-8", "1,5,7-9": the addresses, or nullopt when text is not such a list.
std::optional<AddressSet> addressList(const QString &text)
{
    AddressSet set;
    // Without a dash the whole item is read as both ends, so "5" is the range 5 to 5; "7-9" splits
    // at index 1 into 7 and 9. An item that runs backwards, such as "9-7", makes the whole list
    // invalid. Overlaps do no harm: "1-3,2" sets address 2 twice.
    for (const QString &item : text.split(QLatin1Char(','))) {
        const int dash = item.indexOf(QLatin1Char('-'));
        const std::optional<qint64> first = TextRules::digitsNumber(dash < 0 ? item : item.left(dash), 0, 255);
        const std::optional<qint64> last = TextRules::digitsNumber(dash < 0 ? item : item.mid(dash + 1), 0, 255);
        if (!first || !last || *last < *first)
            return std::nullopt;
        for (qint64 a = *first; a <= *last; ++a)
            set.set(size_t(a));
    }
    return set;
}

// A fault --fault can give one address, and the value it takes.
struct FaultKind {
    QLatin1String name;
    // Also decides whether a value is read at all: with nullptr, max and example are not used.
    const char *takes = nullptr; // "a percentage from 0 to 100"; nullptr: no value
    qint64 max = 0;
    const char *example = nullptr;
};

[[noreturn]] void faultMistake(const QString &text, const QString &why)
{
    // Both texts go into one arg call, which fills the places in a single pass. Chained calls
    // would also replace a "%2" that the user typed inside text.
    fail(QStringLiteral("--fault %1: %2").arg(text, why));
}

// One --fault ADDR:KIND[=VALUE] as text (ADDR may be a list, as --address takes), put into options; the end of the
// program with what is wrong with it. given holds the kinds each address has had so far.
void addFault(const QString &text, const QString &addressText, DeviceOptions *options, QMap<int, QSet<QString>> *given)
{
    // A new kind needs a row here, a place in the "no such fault" message and a branch of its own
    // in the chain below, whose last else takes whatever name is left as on-after.
    static const FaultKind kinds[] = {
        {QLatin1String("silent")},
        {QLatin1String("bad-crc")},
        {QLatin1String("delay"), "a number of ms from 0 to 3600000", 3600000, "delay=400"},
        {QLatin1String("late"), "a number of ms from 0 to 3600000", 3600000, "late=700"},
        {QLatin1String("flaky"), "a percentage from 0 to 100", 100, "flaky=30"},
        {QLatin1String("off-after"), "a number of requests from 0 to 1000000000", 1000000000, "off-after=20"},
        {QLatin1String("on-after"), "a number of requests from 0 to 1000000000", 1000000000, "on-after=40"},
    };
    // For "5:delay=400" colon is 1, what is "delay=400", equals is 5, name is "delay" and the
    // value read is 400. A colon at index 0 leaves no address before it, so it is refused like a
    // missing one.
    const int colon = text.indexOf(QLatin1Char(':'));
    const std::optional<AddressSet> at = colon > 0 ? addressList(text.left(colon)) : std::nullopt;
    if (!at)
        fail(QStringLiteral("--fault takes ADDR:KIND[=VALUE], e.g. 3:silent or 5:delay=400, not %1").arg(text));
    const QString what = text.mid(colon + 1);
    const int equals = what.indexOf(QLatin1Char('='));
    const QString name = equals < 0 ? what : what.left(equals);
    const auto kind =
        std::find_if(std::begin(kinds), std::end(kinds), [&](const FaultKind &k) { return k.name == name; });
    if (kind == std::end(kinds))
        faultMistake(text,
                     QStringLiteral("no such fault; the kinds are silent, bad-crc, delay=MS, late=MS, flaky=PERCENT, "
                                    "off-after=N and on-after=N"));
    qint64 value = 0;
    if (!kind->takes) {
        // The equals sign alone is enough to be refused, so "3:silent=" is a mistake too.
        if (equals >= 0)
            faultMistake(text, QStringLiteral("%1 takes no value").arg(name));
    } else {
        // A missing value and one that is malformed or out of range both end up as nullopt and
        // share one message, which shows a right example.
        const std::optional<qint64> number =
            equals < 0 ? std::nullopt : TextRules::digitsNumber(what.mid(equals + 1), 0, kind->max);
        if (!number)
            faultMistake(text, QStringLiteral("%1 takes %2, as in %3")
                                   .arg(name, QLatin1String(kind->takes), QLatin1String(kind->example)));
        value = *number;
    }

    // Each address is checked and changed in turn. A mistake at a later one leaves options half
    // filled, which does not matter because faultMistake ends the process.
    for (int a = 0; a < 256; ++a) {
        if (!at->test(size_t(a)))
            continue;
        if (!options->addresses.test(size_t(a)))
            faultMistake(text, QStringLiteral("address %1 is not in --address %2").arg(a).arg(addressText));
        // The set lasts across all --fault options, so "3:silent" followed by "1-4:silent" is
        // refused at address 3. A repeat inside one list, as in "3,3:silent", passes, since the
        // list has already become a set.
        QSet<QString> &had = (*given)[a];
        if (had.contains(name))
            faultMistake(text, QStringLiteral("address %1 has a %2 fault already").arg(a).arg(name));
        // The name goes in before the check of delay against late, so that the pair is caught
        // whichever of the two came first.
        had.insert(name);
        StationFaults &f = options->stationFaults[a];
        if (had.contains(QStringLiteral("delay")) && had.contains(QStringLiteral("late")))
            faultMistake(
                text, QStringLiteral("delay and late do not go together for one address (late is a delay that requests "
                                     "to other addresses do not cancel)"));
        if (name == QLatin1String("silent")) {
            f.silent = true;
        } else if (name == QLatin1String("bad-crc")) {
            f.badCrc = true;
        } else if (name == QLatin1String("delay")) {
            f.delayMs = int(value);
        } else if (name == QLatin1String("late")) {
            f.lateMs = int(value);
        } else if (name == QLatin1String("flaky")) {
            f.flakyPercent = int(value);
            // Set even for flaky=0; parseDeviceOptions reads it to decide whether --seed has a
            // use.
            options->flaky = true;
        } else if (name == QLatin1String("off-after")) {
            f.offAfter = value;
        } else {
            f.onAfter = value;
        }
        // Tested after every kind, so the order of the options does not matter; it acts only once
        // both counts are there. off-after=20 with on-after=40 passes, while 20 with 20 is
        // refused, as the address would have no quiet time between them.
        if (f.offAfter >= 0 && f.onAfter >= 0 && f.onAfter <= f.offAfter)
            faultMistake(text,
                         QStringLiteral("address %1 would come back (on-after=%2) before it goes quiet (off-after=%3)")
                             .arg(a)
                             .arg(f.onAfter)
                             .arg(f.offAfter));
    }
}

} // namespace

// Every line the device writes may quote what it was given (a port name, a file's text): whatever in it would act
// on the terminal or change how the line reads is marked, as the tool's own messages mark it.
void fail(const QString &message)
{
    // The message is an argument of "%s" and not the format itself, so a percent sign in quoted
    // input is printed as it is.
    std::fprintf(stderr, "quilvex-device: %s\n", qPrintable(Connection::visible(message)));
    // std::exit does not unwind the stack: destructors of the callers' local objects do not run.
    std::exit(2);
}

void announce(const QString &line)
{
    std::printf("%s\n", qPrintable(Connection::visible(line)));
    // Stdout is usually buffered in blocks when it goes to a pipe, so without the flush a script
    // waiting for this line might not see it while the device runs.
    std::fflush(stdout);
}

LineServer::Log stderrLog(bool logging)
{
    // logging is captured by value because the function outlives this call. With logging off the
    // caller still gets a function it can call, one that does nothing.
    return [logging](const QString &line) {
        if (logging) {
            std::fprintf(stderr, "%s\n", qPrintable(Connection::visible(line)));
            std::fflush(stderr);
        }
    };
}

DeviceOptions parseDeviceOptions(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A stand-in field device for Quilvex. It answers 5-byte page requests over TCP\n"
                       "or a serial line with pages of coloured, partly Cyrillic text, or with the\n"
                       "replies of a recording (--replay). Frames and drops are logged on stderr as hex."));
    parser.addHelpOption();
    parser.addVersionOption();
    // Each name is kept in one variable, used both to declare the option and to read it, so the
    // two cannot drift apart.
    const QString listen = QStringLiteral("listen");
    const QString serial = QStringLiteral("serial");
    const QString baud = QStringLiteral("baud");
    const QString address = QStringLiteral("address");
    const QString delay = QStringLiteral("delay");
    const QString silent = QStringLiteral("silent");
    const QString badCrc = QStringLiteral("bad-crc");
    const QString pauseMid = QStringLiteral("pause-mid");
    const QString oversize = QStringLiteral("oversize");
    const QString drip = QStringLiteral("drip");
    const QString hangUp = QStringLiteral("hang-up");
    const QString acceptDelay = QStringLiteral("accept-delay");
    const QString quiet = QStringLiteral("quiet");
    const QString idleTimeout = QStringLiteral("idle-timeout");
    const QString largestPage = QStringLiteral("largest-page");
    const QString frozen = QStringLiteral("frozen");
    const QString replay = QStringLiteral("replay");
    const QString speed = QStringLiteral("speed");
    const QString loop = QStringLiteral("loop");
    const QString fault = QStringLiteral("fault");
    const QString seed = QStringLiteral("seed");
    parser.addOptions({
        {listen,
         QStringLiteral("Serve TCP on HOST:PORT (default 127.0.0.1:10001; port 0 picks a free one). Prints "
                        "\"listening on HOST:PORT\" when ready."),
         QStringLiteral("HOST:PORT")},
        {serial,
         QStringLiteral("Serve a serial line instead of TCP: the port given as PORT after the options, or, "
                        "without one, a new pseudo-terminal. Prints \"serial on PATH\" when ready. Add --listen "
                        "to serve TCP as well.")},
        {baud, QStringLiteral("Baud rate of a serial PORT (default 9600)."), QStringLiteral("N"),
         QStringLiteral("9600")},
        {address,
         QStringLiteral("Answer only frames sent to this address, 0-255 (default 127), or to several, each a device "
                        "of its own, as in 1-8 or 1,5,7-9; each page then shows its address."),
         QStringLiteral("N"), QStringLiteral("127")},
        {delay, QStringLiteral("Fault: wait MS before each reply."), QStringLiteral("MS"), QStringLiteral("0")},
        {silent, QStringLiteral("Fault: never reply.")},
        {badCrc, QStringLiteral("Fault: damage the CRC of each reply.")},
        {pauseMid, QStringLiteral("Fault: stop for MS halfway through each reply."), QStringLiteral("MS"),
         QStringLiteral("0")},
        {oversize, QStringLiteral("Fault: reply with N text bytes of filler in place of the page."),
         QStringLiteral("N")},
        {drip, QStringLiteral("Fault: send each reply one byte at a time, MS apart."), QStringLiteral("MS"),
         QStringLiteral("0")},
        {hangUp, QStringLiteral("Fault (TCP): close the connection after reading a request (with --delay, that much "
                                "later).")},
        {fault,
         QStringLiteral("Fault of one address (ADDR may be a list), again for more: ADDR:silent, ADDR:bad-crc, "
                        "ADDR:delay=MS, ADDR:late=MS (a delay that requests to other addresses do not cancel), "
                        "ADDR:flaky=PERCENT (no reply to that share of requests), ADDR:off-after=N (quiet after N "
                        "requests), ADDR:on-after=N (quiet until N requests). The faults for all apply as well."),
         QStringLiteral("ADDR:KIND")},
        {seed,
         QStringLiteral("With flaky faults: the seed of their choices, to repeat a run (default: a random one, given "
                        "in the log)."),
         QStringLiteral("N")},
        {acceptDelay,
         QStringLiteral("Fault (TCP, clients on this host): keep each client in its connecting state for at "
                        "least MS; it gets in at its next SYN retry."),
         QStringLiteral("MS"), QStringLiteral("0")},
        {idleTimeout,
         QStringLiteral("Close a TCP client that has sent nothing and been sent nothing for SECONDS (default 60; "
                        "0: never)."),
         QStringLiteral("SECONDS"), QStringLiteral("60")},
        {largestPage,
         QStringLiteral("Serve the largest page a reply holds (8,189 colour codes, each before one letter) in place of "
                        "the four pages; its last letters count the exchanges.")},
        {frozen, QStringLiteral("Serve the same text on every exchange: the exchange count stays at 1 and the clock at "
                                "00:00:00.")},
        {replay,
         QStringLiteral("Serve the recording FILE (a pipe will do) in place of the pages: each request gets the next "
                        "reply recorded for it, timed so that the tool comes to the recorded outcome: a gap inside a "
                        "reply is kept under half the silence limit, a reply longer than the recording kept is "
                        "filled up to its length, a hang-up comes at its time; a request it never saw gets no reply."),
         QStringLiteral("FILE")},
        {speed,
         QStringLiteral("With --replay: play the wait before each reply and the gaps inside it F times as fast "
                        "(default 1; 2: twice as fast), never across the silence limit or the first-reply budget."),
         QStringLiteral("F"), QStringLiteral("1")},
        {loop, QStringLiteral("With --replay: start a request's replies again once they are used up.")},
        {quiet, QStringLiteral("Do not log frames on stderr.")},
    });
    // --serial is declared without a value, which is why its port arrives as a positional
    // argument.
    parser.addPositionalArgument(QStringLiteral("PORT"),
                                 QStringLiteral("With --serial: the serial port to open, e.g. /dev/ttyUSB0."),
                                 QStringLiteral("[PORT]"));
    // Unknown options and missing values end the process inside this call, with Qt's own message
    // and not through fail, so the code below sees only declared options.
    parser.process(app);

    DeviceOptions o;
    const QStringList positional = parser.positionalArguments();
    o.serial = parser.isSet(serial);
    // No positional argument is fine with or without --serial; one needs --serial; two or more are
    // refused either way.
    if (positional.size() > 1 || (!positional.isEmpty() && !o.serial))
        fail(QStringLiteral("a serial PORT goes after --serial, and only one"));
    // value(0) gives an empty string when the list is empty, which is how a request for a new
    // pseudo-terminal is passed on.
    o.serialPort = positional.value(0);

    o.faults.delayMs = requiredNumber(parser, delay, 0, 3600000);
    o.faults.silent = parser.isSet(silent);
    o.faults.badCrc = parser.isSet(badCrc);
    o.faults.pauseMidMs = requiredNumber(parser, pauseMid, 0, 3600000);
    // 0 is a size that can be asked for, so -1 marks the option as not given. It has no declared
    // default, hence the isSet test before the number is required.
    o.faults.oversize = parser.isSet(oversize) ? requiredNumber(parser, oversize, 0, 100000000) : -1;
    o.faults.dripMs = requiredNumber(parser, drip, 0, 3600000);
    o.faults.hangUp = parser.isSet(hangUp);
    o.acceptDelayMs = requiredNumber(parser, acceptDelay, 0, 3600000);
    // The option counts seconds, so the limit is divided down from milliseconds.
    o.idleSeconds = requiredNumber(parser, idleTimeout, 0, Units::DayMs / 1000);
    // Has to be filled before the --fault loop below, where addFault refuses any address that is
    // not in this set.
    if (const std::optional<AddressSet> list = addressList(parser.value(address)))
        o.addresses = *list;
    else
        fail(QStringLiteral("--address takes a number from 0 to 255, or several as in 1-8 or 1,5,7-9"));
    o.logging = !parser.isSet(quiet);
    // A bad rate does not end the process here: baudError keeps the message and baud stays at its
    // initial 9600.
    if (const std::optional<int> b = number(parser, baud, 1, 4000000))
        o.baud = *b;
    else
        o.baudError = rangeError(baud, 1, 4000000);
    o.largestPage = parser.isSet(largestPage);
    o.frozen = parser.isSet(frozen);
    // With neither option TCP is served; --serial alone turns it off; --listen turns it on in both
    // cases.
    o.tcp = parser.isSet(listen) || !o.serial;
    o.listen = parser.isSet(listen) ? parser.value(listen) : QStringLiteral("127.0.0.1:10001");

    o.replaying = parser.isSet(replay);
    if (!o.replaying && (parser.isSet(speed) || parser.isSet(loop)))
        fail(QStringLiteral("--speed and --loop go with --replay"));
    if (o.replaying) {
        // The recording is served as it was: what shapes the device's own pages has no place beside it.
        for (const QString &option : {address, delay, silent, badCrc, pauseMid, oversize, drip, hangUp, fault, seed,
                                      acceptDelay, largestPage, frozen}) {
            // isSet is true only for options typed on the command line, so the declared defaults
            // of address, delay and others do not trip this check.
            if (parser.isSet(option))
                fail(QStringLiteral("--%1 does not go with --replay: the recording says what the device does")
                         .arg(option));
        }
        bool ok = false;
        o.replaySpeed = parser.value(speed).toDouble(&ok);
        // The range is written as a negated "inside" so that NaN, for which every comparison is
        // false, is refused as well.
        if (!ok || !(o.replaySpeed >= 0.01 && o.replaySpeed <= 1000))
            fail(QStringLiteral("--speed takes a number from 0.01 to 1000, e.g. 2 for twice as fast"));
        o.replayPath = parser.value(replay);
    }
    // Given without --replay, --loop has already ended the process above, so a true loop implies
    // replaying.
    o.loop = parser.isSet(loop);

    QMap<int, QSet<QString>> given;
    for (const QString &text : parser.values(fault))
        addFault(text, parser.value(address), &o, &given);
    if (parser.isSet(seed)) {
        if (!o.flaky)
            fail(QStringLiteral("--seed goes with a flaky fault (--fault ADDR:flaky=PERCENT)"));
        // The upper limit is the largest quint32, so the cast below drops nothing.
        const std::optional<qint64> value = TextRules::digitsNumber(parser.value(seed), 0, 4294967295LL);
        if (!value)
            fail(rangeError(seed, 0, 4294967295LL));
        o.seed = quint32(*value);
    } else {
        // Drawn even when no fault is flaky; o.seed then has no choices to steer.
        o.seed = QRandomGenerator::system()->generate();
    }
    return o;
}
