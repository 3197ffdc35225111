#include "deviceoptions.h"

#include "connection.h"
#include "textrules.h"
#include "units.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <optional>

namespace {

QString rangeError(const QString &name, int min, int max)
{
    return QStringLiteral("--%1 takes a number from %2 to %3").arg(name).arg(min).arg(max);
}

std::optional<int> number(const QCommandLineParser &parser, const QString &name, int min, int max)
{
    const std::optional<qint64> value = TextRules::digitsNumber(parser.value(name), min, max);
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

} // namespace

// Every line the device writes may quote what it was given (a port name, a file's text): whatever in it would act
// on the terminal or change how the line reads is marked, as the tool's own messages mark it.
void fail(const QString &message)
{
    std::fprintf(stderr, "quilvex-device: %s\n", qPrintable(Connection::visible(message)));
    std::exit(2);
}

void announce(const QString &line)
{
    std::printf("%s\n", qPrintable(Connection::visible(line)));
    std::fflush(stdout);
}

LineServer::Log stderrLog(bool logging)
{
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
        {address, QStringLiteral("Answer only frames sent to this address, 0-255 (default 127)."), QStringLiteral("N"),
         QStringLiteral("127")},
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
    parser.addPositionalArgument(QStringLiteral("PORT"),
                                 QStringLiteral("With --serial: the serial port to open, e.g. /dev/ttyUSB0."),
                                 QStringLiteral("[PORT]"));
    parser.process(app);

    DeviceOptions o;
    const QStringList positional = parser.positionalArguments();
    o.serial = parser.isSet(serial);
    if (positional.size() > 1 || (!positional.isEmpty() && !o.serial))
        fail(QStringLiteral("a serial PORT goes after --serial, and only one"));
    o.serialPort = positional.value(0);

    o.faults.delayMs = requiredNumber(parser, delay, 0, 3600000);
    o.faults.silent = parser.isSet(silent);
    o.faults.badCrc = parser.isSet(badCrc);
    o.faults.pauseMidMs = requiredNumber(parser, pauseMid, 0, 3600000);
    o.faults.oversize = parser.isSet(oversize) ? requiredNumber(parser, oversize, 0, 100000000) : -1;
    o.faults.dripMs = requiredNumber(parser, drip, 0, 3600000);
    o.faults.hangUp = parser.isSet(hangUp);
    o.acceptDelayMs = requiredNumber(parser, acceptDelay, 0, 3600000);
    o.idleSeconds = requiredNumber(parser, idleTimeout, 0, Units::DayMs / 1000);
    o.address = quint8(requiredNumber(parser, address, 0, 255));
    o.logging = !parser.isSet(quiet);
    if (const std::optional<int> b = number(parser, baud, 1, 4000000))
        o.baud = *b;
    else
        o.baudError = rangeError(baud, 1, 4000000);
    o.largestPage = parser.isSet(largestPage);
    o.frozen = parser.isSet(frozen);
    o.tcp = parser.isSet(listen) || !o.serial;
    o.listen = parser.isSet(listen) ? parser.value(listen) : QStringLiteral("127.0.0.1:10001");

    o.replaying = parser.isSet(replay);
    if (!o.replaying && (parser.isSet(speed) || parser.isSet(loop)))
        fail(QStringLiteral("--speed and --loop go with --replay"));
    if (o.replaying) {
        // The recording is served as it was: what shapes the device's own pages has no place beside it.
        for (const QString &option :
             {address, delay, silent, badCrc, pauseMid, oversize, drip, hangUp, acceptDelay, largestPage, frozen}) {
            if (parser.isSet(option))
                fail(QStringLiteral("--%1 does not go with --replay: the recording says what the device does")
                         .arg(option));
        }
        bool ok = false;
        o.replaySpeed = parser.value(speed).toDouble(&ok);
        if (!ok || !(o.replaySpeed >= 0.01 && o.replaySpeed <= 1000))
            fail(QStringLiteral("--speed takes a number from 0.01 to 1000, e.g. 2 for twice as fast"));
        o.replayPath = parser.value(replay);
    }
    o.loop = parser.isSet(loop);
    return o;
}
