#include "options.h"

#include "lineview.h"
#include "protocol.h"
#include "recording.h"
#include "textrules.h"
#include "units.h"

#include <QRegularExpression>
#include <QVector>

#include <initializer_list>
#include <utility>

namespace Cli {

namespace {

constexpr int maxMs = Units::DayMs;
constexpr int minWatchMs = 100;

// Digits only: a sign, a blank or a second number in the text is a typing slip, not a value to guess at.
bool toNumber(const QString &text, int min, int max, int *value)
{
    const std::optional<qint64> v = TextRules::digitsNumber(text, min, max);
    if (v)
        *value = int(*v);
    return v.has_value();
}

// The value one of an option's words stands for; false when the text is none of them.
template <typename T> bool pick(const QString &text, std::initializer_list<std::pair<const char *, T>> words, T *value)
{
    for (const auto &word : words) {
        if (text == QLatin1String(word.first)) {
            *value = word.second;
            return true;
        }
    }
    return false;
}

// An ISO 8601 time, with or without seconds and milliseconds, "T" or a blank between date and time, or a date
// alone (its midnight). Without an offset it is local time. Invalid when the text is none of these.
QDateTime parseTime(const QString &text)
{
    QString t = text.trimmed() == text ? text : QString();
    if (t.size() > 10 && t.at(10) == QLatin1Char(' '))
        t[10] = QLatin1Char('T');
    if (t.size() == 10)
        t += QStringLiteral("T00:00");
    static const QRegularExpression shape(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d(:\\d\\d(\\.\\d{1,3})?)?(Z|[+-]\\d\\d:?\\d\\d)?$"));
    if (!shape.match(t).hasMatch())
        return QDateTime();
    return QDateTime::fromString(t, Qt::ISODateWithMs);
}

// How an option takes its value.
enum class Takes {
    Nothing, // a flag
    Value,   // "--name VALUE", "--name=VALUE", "-n VALUE"
    Optional // may be left out: "--name=VALUE", or "--name VALUE" when VALUE is a number
             // (TextRules::isOptionalValue), so that "--watch refresh" stays a command
};

// Applies an option's value to the options (the value is empty when the option takes none or was given without
// its optional one): an empty string, or what is wrong with the value.
using Apply = QString (*)(Options &o, const QString &value, bool given);

// One option of the command line: its names, how it takes a value, its --help entry and what it does. The help
// text is laid out under the names; its lines after the first are indented to it.
struct OptionRow {
    const char *shortName; // "-c", or nullptr
    const char *longName;  // "--connect"
    const char *alias;     // another long name for it, not shown in --help, or nullptr
    Takes takes;
    const char *valueName; // "STRING", "text|html|json"
    const char *help;
    Apply apply;
};

QString setFlag(bool Options::*flag, Options &o)
{
    o.*flag = true;
    return QString();
}

// Every option, in --help's order. A new option is a row here (and, if it needs one, a field in Options). The help
// text stays within 80 columns: 54 characters a line beside the names.
const OptionRow optionTable[] = {
    {"-c", "--connect", nullptr, Takes::Value, "STRING",
     "connection string, as in the window (default\n\"%1\");\ndev= is HOST:PORT or a serial port",
     [](Options &o, const QString &v, bool) {
         o.connection = v;
         o.connectionGiven = true;
         return QString();
     }},
    {nullptr, "--addresses", nullptr, Takes::Value, "LIST",
     "ask each device of one line in turn, LIST such as\n"
     "1,5,7-9 (the connection string gives no adr=): one\n"
     "round, then a table of the devices; with --watch\n"
     "rounds every MS (0: as fast as the line allows), the\n"
     "table redrawn on a terminal, else a line per\n"
     "exchange (json: lost and back too); a device that\n"
     "fails 3 times in a row is lost: asked again after\n"
     "2 s, then 4, 8 ... up to 60 s",
     [](Options &o, const QString &v, bool) {
         if (!parseAddressList(v, &o.addresses))
             return QStringLiteral("--addresses takes addresses from 0 to 255 such as 1,5,7-9, not \"%1\"").arg(v);
         return QString();
     }},
    {nullptr, "--format", nullptr, Takes::Value, "text|html|json|log|csv",
     "text (default): the page as UTF-8 text; html: what\n"
     "the window shows; json: one object per page, with its\n"
     "runs of text and their colours; log: one line per\n"
     "exchange, failures too; csv: the same as a table\n"
     "(log and csv: with --replay or --watch)",
     [](Options &o, const QString &v, bool) {
         const std::initializer_list<std::pair<const char *, Format>> words{{"text", Format::Text},
                                                                            {"html", Format::Html},
                                                                            {"json", Format::Json},
                                                                            {"log", Format::Log},
                                                                            {"csv", Format::Csv}};
         if (!pick(v, words, &o.format))
             return QStringLiteral("--format takes text, html, json, log or csv, not \"%1\"").arg(v);
         return QString();
     }},
    {nullptr, "--color", "--colour", Takes::Value, "auto|always|never",
     "colour the text with the window's colours (24-bit);\n"
     "auto: only when stdout is a terminal and NO_COLOR\nis unset",
     [](Options &o, const QString &v, bool) {
         const std::initializer_list<std::pair<const char *, ColourMode>> words{
             {"auto", ColourMode::Auto}, {"always", ColourMode::Always}, {"never", ColourMode::Never}};
         if (!pick(v, words, &o.colour))
             return QStringLiteral("--color takes auto, always or never, not \"%1\"").arg(v);
         return QString();
     }},
    {nullptr, "--watch", nullptr, Takes::Optional, "MS",
     "refresh every MS (100 to 86400000, default 1000)\n"
     "until Ctrl+C or --count pages; a terminal is redrawn\n"
     "in place, elsewhere each page follows a line with\nits time",
     [](Options &o, const QString &v, bool given) {
         o.watch = true;
         // A line's overview may go as fast as the line allows: its pace comes from the exchanges' ends.
         const int least = o.addressesGiven ? 0 : minWatchMs;
         if (given && !toNumber(v, least, maxMs, &o.watchMs))
             return QStringLiteral("--watch=MS takes a number of milliseconds from %1 to %2 (24 h), not \"%3\"")
                 .arg(least)
                 .arg(maxMs)
                 .arg(v);
         return QString();
     }},
    {nullptr, "--count", nullptr, Takes::Value, "N",
     "with --watch: stop after N exchanges (with\n--addresses: N rounds)",
     [](Options &o, const QString &v, bool) {
         if (!toNumber(v, 1, 1000000000, &o.count))
             return QStringLiteral("--count takes a number of pages from 1, not \"%1\"").arg(v);
         return QString();
     }},
    {nullptr, "--timeout", nullptr, Takes::Value, "MS",
     "wait this long for the first reply byte (default\n6000; 300 for scan)",
     [](Options &o, const QString &v, bool) {
         if (!toNumber(v, 0, maxMs, &o.timeout))
             return QStringLiteral("--timeout takes a number of milliseconds, not \"%1\"").arg(v);
         return QString();
     }},
    {nullptr, "--max-time", nullptr, Takes::Value, "MS",
     "cut an exchange short when its reply is still coming\nafter MS; it is recorded as such",
     [](Options &o, const QString &v, bool) {
         if (!toNumber(v, 1, maxMs, &o.maxTimeMs))
             return QStringLiteral("--max-time takes a number of milliseconds from 1, not \"%1\"").arg(v);
         return QString();
     }},
    {nullptr, "--record", nullptr, Takes::Value, "FILE",
     "append every exchange to the recording FILE (JSON\n"
     "Lines), as it ends; a file that cannot be written is\n"
     "said before the first exchange; with --replay: the\n"
     "exchanges that pass the filters",
     [](Options &o, const QString &v, bool) {
         if (v.isEmpty())
             return QStringLiteral("--record needs a file name");
         o.recordPath = v;
         return QString();
     }},
    {nullptr, "--replay", nullptr, Takes::Value, "FILE",
     "print the exchanges of the recording FILE with their\n"
     "times, without a device: the pages in text and html,\n"
     "every exchange in json, log and csv",
     [](Options &o, const QString &v, bool) {
         if (v.isEmpty())
             return QStringLiteral("--replay needs a file name");
         o.replayPath = v;
         return QString();
     }},
    {nullptr, "--outcome", nullptr, Takes::Value, "KIND[,KIND]",
     "with --replay: only exchanges of these outcomes (page,\nNoReply, BadChecksum, StillComing, ...)",
     [](Options &o, const QString &v, bool) {
         for (const QString &word : v.split(QLatin1Char(','))) {
             ExchangeError::Kind kind = ExchangeError::None;
             if (!Recording::outcomeFromText(word, &kind))
                 return QStringLiteral("--outcome takes outcomes such as page, NoReply or BadChecksum, not \"%1\"")
                     .arg(word);
             if (!o.filter.outcomes.contains(kind))
                 o.filter.outcomes << kind;
         }
         return QString();
     }},
    {nullptr, "--since", nullptr, Takes::Value, "TIME",
     "with --replay: only exchanges from TIME on (ISO 8601,\n"
     "2026-12-17T10:00 or with an offset, +01:00 or Z;\nwithout one, local time)",
     [](Options &o, const QString &v, bool) {
         o.filter.since = parseTime(v);
         if (!o.filter.since.isValid())
             return QStringLiteral("--since takes an ISO 8601 time such as 2026-12-17T10:00:00, not \"%1\"").arg(v);
         return QString();
     }},
    {nullptr, "--until", nullptr, Takes::Value, "TIME", "with --replay: only exchanges up to TIME",
     [](Options &o, const QString &v, bool) {
         o.filter.until = parseTime(v);
         if (!o.filter.until.isValid())
             return QStringLiteral("--until takes an ISO 8601 time such as 2026-12-17T10:00:00, not \"%1\"").arg(v);
         return QString();
     }},
    {nullptr, "--address", nullptr, Takes::Value, "N", "with --replay: only exchanges that asked address N",
     [](Options &o, const QString &v, bool) {
         if (!toNumber(v, 0, 255, &o.filter.address))
             return QStringLiteral("--address takes an address from 0 to 255, not \"%1\"").arg(v);
         return QString();
     }},
    {nullptr, "--summary", nullptr, Takes::Nothing, nullptr,
     "with --replay: exchanges by outcome and by address,\n"
     "the first and last time, the longest gap between pages",
     [](Options &o, const QString &, bool) { return setFlag(&Options::summary, o); }},
    {nullptr, "--hex", nullptr, Takes::Nothing, nullptr,
     "with --replay and log or csv: each piece of the reply\nin hex, with its time",
     [](Options &o, const QString &, bool) { return setFlag(&Options::hex, o); }},
    {nullptr, "--trace", nullptr, Takes::Nothing, nullptr, "the frames and each outcome on stderr",
     [](Options &o, const QString &, bool) { return setFlag(&Options::trace, o); }},
    {"-q", "--quiet", nullptr, Takes::Nothing, nullptr, "no warnings about the connection string",
     [](Options &o, const QString &, bool) { return setFlag(&Options::quiet, o); }},
    {"-h", "--help", nullptr, Takes::Nothing, nullptr, "this text",
     [](Options &o, const QString &, bool) { return setFlag(&Options::help, o); }},
    {"-V", "--version", nullptr, Takes::Nothing, nullptr, "the version",
     [](Options &o, const QString &, bool) { return setFlag(&Options::version, o); }},
};

const OptionRow *findOption(const QString &name)
{
    for (const OptionRow &row : optionTable) {
        for (const char *n : {row.shortName, row.longName, row.alias}) {
            if (n && name == QLatin1String(n))
                return &row;
        }
    }
    return nullptr;
}

// An option as it stood on the command line, before its value is looked at.
struct Given {
    const OptionRow *row = nullptr;
    QString value;
    bool hasValue = false;
};

struct Arguments {
    QVector<Given> options;
    QStringList positional;
    QString error; // what is wrong with the shape of the command line
};

// The option at args[*i] with its value, which may be the next argument ("--name=value", "--name value"; short
// options take their value from the next argument, and an optional value is the next argument only when it is a
// number): empty, or what is wrong with its shape.
QString takeOption(const QStringList &args, int *i, Given *given)
{
    const QString &arg = args.at(*i);
    const int eq = arg.startsWith(QLatin1String("--")) ? arg.indexOf(QLatin1Char('=')) : -1;
    const QString name = eq > 0 ? arg.left(eq) : arg;
    *given = Given{findOption(name), eq > 0 ? arg.mid(eq + 1) : QString(), eq > 0};
    if (!given->row)
        return QStringLiteral("unknown option %1").arg(name);
    if (given->row->takes == Takes::Nothing && given->hasValue)
        return QStringLiteral("%1 takes no value").arg(name);
    if (given->row->takes == Takes::Value && !given->hasValue) {
        if (*i + 1 >= args.size())
            return QStringLiteral("%1 needs a value").arg(name);
        given->value = args.at(++*i);
        given->hasValue = true;
    } else if (given->row->takes == Takes::Optional && !given->hasValue && *i + 1 < args.size() &&
               TextRules::isOptionalValue(args.at(*i + 1))) {
        given->value = args.at(++*i);
        given->hasValue = true;
    }
    return QString();
}

// The command line's shape: options with their values, and the rest. The values are judged afterwards, in one
// pass over them.
Arguments splitArguments(const QStringList &args)
{
    Arguments a;
    for (int i = 0; i < args.size() && a.error.isEmpty(); ++i) {
        const QString &arg = args.at(i);
        if (arg == QLatin1String("--")) {
            a.positional += args.mid(i + 1);
            break;
        }
        if (!arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            a.positional += arg;
            continue;
        }
        Given given;
        a.error = takeOption(args, &i, &given);
        a.options += given;
    }
    return a;
}

// The command and its operands.
QString applyCommand(const QStringList &positional, Options &o)
{
    if (positional.isEmpty())
        return QString();
    o.commandGiven = true;
    const QString &command = positional.first();
    const std::initializer_list<std::pair<const char *, Action>> commands{
        {"refresh", Action::Refresh}, {"next", Action::Next}, {"prev", Action::Previous}, {"scan", Action::Scan}};
    if (!pick(command, commands, &o.action))
        return QStringLiteral("unknown command \"%1\" (refresh, next, prev or scan)").arg(command);
    if (o.action != Action::Scan) {
        if (positional.size() > 1)
            return QStringLiteral("unexpected argument \"%1\"").arg(positional.at(1));
        return QString();
    }
    if (positional.size() != 2)
        return QStringLiteral("scan takes one range of addresses, e.g. scan 1-247");
    const QStringList ends = positional.at(1).split(QLatin1Char('-'));
    if (ends.size() != 2 || !toNumber(ends.at(0), 0, 255, &o.scanFrom) || !toNumber(ends.at(1), 0, 255, &o.scanTo) ||
        o.scanFrom > o.scanTo)
        return QStringLiteral("scan takes FROM-TO, addresses from 0 to 255 with FROM <= TO, not \"%1\"")
            .arg(positional.at(1));
    return QString();
}

// What does not go together.
QString checkCombinations(const Options &o)
{
    if (!o.replayPath.isEmpty()) {
        // A replay asks no device: whatever shapes an exchange would be silently ignored.
        const std::pair<bool, const char *> unused[] = {
            {o.commandGiven, "a command"}, {o.connectionGiven, "-c/--connect"}, {o.watch, "--watch"},
            {o.count > 0, "--count"},      {o.timeout >= 0, "--timeout"},       {o.maxTimeMs > 0, "--max-time"},
            {o.trace, "--trace"},          {o.addressesGiven, "--addresses"},
        };
        for (const auto &option : unused) {
            if (option.first)
                return QStringLiteral("--replay reads a recording; it does not go with %1")
                    .arg(QLatin1String(option.second));
        }
        if (o.hex && o.format != Format::Log && o.format != Format::Csv)
            return QStringLiteral("--hex goes with --format log or csv");
        if (o.summary && o.format != Format::Text && o.format != Format::Json)
            return QStringLiteral("--summary is written as text or json");
        return QString();
    }
    if (!o.filter.isEmpty() || o.summary || o.hex)
        return QStringLiteral("--outcome, --since, --until, --address, --summary and --hex go with --replay");
    if (o.addressesGiven) {
        if (o.commandGiven && o.action != Action::Refresh)
            return QStringLiteral("--addresses asks each device for its page; it does not go with next, prev or scan");
        if (o.connectionGiven && namesAddress(o.connection))
            return QStringLiteral("--addresses names the addresses: leave adr= out of the connection string");
        if (o.format == Format::Html)
            return QStringLiteral("--addresses writes text, json, log or csv");
        if (o.maxTimeMs > 0)
            return QStringLiteral("--max-time does not go with --addresses");
    }
    if (o.watch && o.action == Action::Scan)
        return QStringLiteral("--watch does not go with scan");
    if (o.watch && o.action != Action::Refresh)
        return QStringLiteral("--watch repeats refresh; it does not go with next or prev");
    if (o.count > 0 && !o.watch)
        return QStringLiteral("--count goes with --watch");
    if ((o.format == Format::Log || o.format == Format::Csv) && !o.watch && !o.addressesGiven)
        return QStringLiteral("--format log and csv go with --replay or --watch");
    return QString();
}

// "  -c, --connect STRING" and its help text beside it, or under it when the names are too wide.
QString helpEntry(const OptionRow &row)
{
    constexpr int column = 25;
    QString names = row.shortName ? QLatin1String(row.shortName) + QStringLiteral(", ") : QString();
    names += QLatin1String(row.longName);
    if (row.takes == Takes::Value)
        names += QLatin1Char(' ') + QLatin1String(row.valueName);
    else if (row.takes == Takes::Optional)
        names += QStringLiteral("[=%1]").arg(QLatin1String(row.valueName));
    QString entry = QStringLiteral("  ") + names;
    const QString indent(column, QLatin1Char(' '));
    entry += entry.size() < column ? QString(column - entry.size(), QLatin1Char(' ')) : QLatin1Char('\n') + indent;
    entry += QString::fromUtf8(row.help).replace(QLatin1Char('\n'), QLatin1Char('\n') + indent);
    return entry + QLatin1Char('\n');
}

} // namespace

int Options::timeoutMs() const
{
    if (timeout >= 0)
        return timeout;
    return action == Action::Scan ? 300 : 6000;
}

int Options::mode() const
{
    switch (action) {
    case Action::Next:
        return Protocol::NextPage;
    case Action::Previous:
        return Protocol::PreviousPage;
    default:
        return Protocol::Refresh;
    }
}

QString Options::connectionFor(int address) const
{
    // --timeout overrides a timeout= in the string; scan's shorter default only stands in for a missing one, and
    // the window's default needs no item at all.
    QString conn = connection;
    if (timeout >= 0)
        conn += QStringLiteral(";timeout=%1").arg(timeout);
    else if (action == Action::Scan)
        conn = QStringLiteral("timeout=%1;").arg(timeoutMs()) + conn;
    if (address >= 0)
        conn += QStringLiteral(";adr=%1").arg(address);
    return conn;
}

QString Options::lineConnection() const
{
    QString conn =
        connectionGiven ? connection : QStringLiteral("dev=") + Connection::parse(Connection::defaultString()).dev;
    if (timeout >= 0)
        conn += QStringLiteral(";timeout=%1").arg(timeout);
    return conn;
}

ParseResult parse(const QStringList &args)
{
    ParseResult r;
    const Arguments a = splitArguments(args);
    r.error = a.error;
    // Known before the values are read, wherever it stands: it changes what --watch takes.
    for (const Given &given : a.options)
        r.options.addressesGiven = r.options.addressesGiven ||
                                   (given.row && QLatin1String(given.row->longName) == QLatin1String("--addresses"));
    for (auto given = a.options.cbegin(); r.error.isEmpty() && given != a.options.cend(); ++given)
        r.error = given->row->apply(r.options, given->value, given->hasValue);
    if (!r.error.isEmpty() || r.options.help || r.options.version)
        return r;
    r.error = applyCommand(a.positional, r.options);
    if (r.error.isEmpty())
        r.error = checkCombinations(r.options);
    return r;
}

QString helpText()
{
#ifdef Q_OS_WIN
    const QString serialPort = QStringLiteral("COM1");
#else
    const QString serialPort = QStringLiteral("/dev/ttyUSB0");
#endif
    QString options;
    for (const OptionRow &row : optionTable)
        options += helpEntry(row);
    return QStringLiteral("Usage: quilvex-cli [options] [refresh|next|prev]  one exchange, then exit\n"
                          "       quilvex-cli [options] scan FROM-TO         find the addresses that answer\n"
                          "       quilvex-cli [options] --addresses LIST     the devices of one line\n"
                          "       quilvex-cli [options] --replay FILE        what a recording holds\n"
                          "\n"
                          "Asks the field device for a page and writes it on stdout; messages go to stderr.\n"
                          "\n"
                          "Options:\n") +
           options.arg(Connection::defaultString()) +
           QStringLiteral("\n"
                          "Examples:\n"
                          "  quilvex-cli -c \"dev=%1;baud=19200;adr=5\"\n"
                          "  quilvex-cli -c \"dev=192.168.0.50:4001;adr=5\" --format json\n"
                          "  quilvex-cli -c dev=%1 scan 1-247\n"
                          "  quilvex-cli -c dev=%1 --watch --record station5.jsonl\n"
                          "  quilvex-cli -c \"dev=%1;baud=19200\" --addresses 1,5,7-9 --watch\n"
                          "  quilvex-cli --replay station5.jsonl --format log --outcome NoReply,StillComing\n"
                          "  quilvex-cli --replay station5.jsonl --since 2026-12-17T08:00 --summary\n"
                          "\n"
                          "Exit status: 0 a page (scan: an address answered), 1 no reply, 2 usage error,\n"
                          "3 the reply failed its checksum, 4 the port or connection could not be opened,\n"
                          "5 the output could not be written, 130 Ctrl+C. --record: 2 when FILE cannot be\n"
                          "written. --replay: 0 once the recording is read, 2 when it cannot be read.\n"
                          "--addresses: 0 when every address gave a page of its own, else the worst of\n"
                          "their statuses, 4 before 3 before 1 (a page naming another address: 1).\n")
               .arg(serialPort);
}

} // namespace Cli
