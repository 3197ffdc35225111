#include "options.h"

#include "protocol.h"

namespace Cli {

namespace {

bool toNumber(const QString &text, int min, int max, int *value)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    if (!ok || v < min || v > max)
        return false;
    *value = v;
    return true;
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

ParseResult parse(const QStringList &args)
{
    ParseResult r;
    Options &o = r.options;
    QStringList positional;
    bool countSet = false;
    constexpr int maxMs = 24 * 3600 * 1000;

    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == QLatin1String("--")) {
            positional += args.mid(i + 1);
            break;
        }
        if (!arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            positional += arg;
            continue;
        }

        // "--name=value" or "--name value"; short options take their value from the next argument.
        QString name = arg;
        QString inlineValue;
        bool hasInline = false;
        if (arg.startsWith(QLatin1String("--"))) {
            const int eq = arg.indexOf(QLatin1Char('='));
            if (eq > 0) {
                name = arg.left(eq);
                inlineValue = arg.mid(eq + 1);
                hasInline = true;
            }
        }
        const auto value = [&](QString *out) {
            if (hasInline) {
                *out = inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) {
                r.error = QStringLiteral("%1 needs a value").arg(name);
                return false;
            }
            *out = args.at(++i);
            return true;
        };
        const auto noValue = [&] {
            if (hasInline)
                r.error = QStringLiteral("%1 takes no value").arg(name);
            return !hasInline;
        };

        QString v;
        if (name == QLatin1String("-h") || name == QLatin1String("--help")) {
            if (!noValue())
                return r;
            o.help = true;
        } else if (name == QLatin1String("-V") || name == QLatin1String("--version")) {
            if (!noValue())
                return r;
            o.version = true;
        } else if (name == QLatin1String("--trace")) {
            if (!noValue())
                return r;
            o.trace = true;
        } else if (name == QLatin1String("-q") || name == QLatin1String("--quiet")) {
            if (!noValue())
                return r;
            o.quiet = true;
        } else if (name == QLatin1String("--max-time")) {
            if (!value(&v))
                return r;
            if (!toNumber(v, 1, maxMs, &o.maxTimeMs)) {
                r.error = QStringLiteral("--max-time takes a number of milliseconds from 1, not \"%1\"").arg(v);
                return r;
            }
        } else if (name == QLatin1String("-c") || name == QLatin1String("--connect")) {
            if (!value(&v))
                return r;
            o.connection = v;
        } else if (name == QLatin1String("--format")) {
            if (!value(&v))
                return r;
            if (v == QLatin1String("text"))
                o.format = Format::Text;
            else if (v == QLatin1String("html"))
                o.format = Format::Html;
            else if (v == QLatin1String("json"))
                o.format = Format::Json;
            else {
                r.error = QStringLiteral("--format takes text, html or json, not \"%1\"").arg(v);
                return r;
            }
        } else if (name == QLatin1String("--color") || name == QLatin1String("--colour")) {
            if (!value(&v))
                return r;
            if (v == QLatin1String("auto"))
                o.colour = ColourMode::Auto;
            else if (v == QLatin1String("always"))
                o.colour = ColourMode::Always;
            else if (v == QLatin1String("never"))
                o.colour = ColourMode::Never;
            else {
                r.error = QStringLiteral("--color takes auto, always or never, not \"%1\"").arg(v);
                return r;
            }
        } else if (name == QLatin1String("--watch")) {
            // The interval is optional, so it only ever comes after "=": "--watch 5" would be ambiguous.
            o.watch = true;
            if (hasInline && !toNumber(inlineValue, 0, maxMs, &o.watchMs)) {
                r.error = QStringLiteral("--watch=MS takes a number of milliseconds, not \"%1\"").arg(inlineValue);
                return r;
            }
        } else if (name == QLatin1String("--count")) {
            if (!value(&v))
                return r;
            if (!toNumber(v, 1, 1000000000, &o.count)) {
                r.error = QStringLiteral("--count takes a number of pages from 1, not \"%1\"").arg(v);
                return r;
            }
            countSet = true;
        } else if (name == QLatin1String("--timeout")) {
            if (!value(&v))
                return r;
            if (!toNumber(v, 0, maxMs, &o.timeout)) {
                r.error = QStringLiteral("--timeout takes a number of milliseconds, not \"%1\"").arg(v);
                return r;
            }
        } else {
            r.error = QStringLiteral("unknown option %1").arg(name);
            return r;
        }
    }

    if (o.help || o.version)
        return r;

    if (!positional.isEmpty()) {
        const QString &command = positional.first();
        if (command == QLatin1String("refresh"))
            o.action = Action::Refresh;
        else if (command == QLatin1String("next"))
            o.action = Action::Next;
        else if (command == QLatin1String("prev"))
            o.action = Action::Previous;
        else if (command == QLatin1String("scan"))
            o.action = Action::Scan;
        else {
            r.error = QStringLiteral("unknown command \"%1\" (refresh, next, prev or scan)").arg(command);
            return r;
        }
    }

    if (o.action == Action::Scan) {
        if (positional.size() != 2) {
            r.error = QStringLiteral("scan takes one range of addresses, e.g. scan 1-247");
            return r;
        }
        const QStringList ends = positional.at(1).split(QLatin1Char('-'));
        if (ends.size() != 2 || !toNumber(ends.at(0), 0, 255, &o.scanFrom) ||
            !toNumber(ends.at(1), 0, 255, &o.scanTo) || o.scanFrom > o.scanTo) {
            r.error = QStringLiteral("scan takes FROM-TO, addresses from 0 to 255 with FROM <= TO, not \"%1\"")
                          .arg(positional.at(1));
            return r;
        }
        if (o.watch) {
            r.error = QStringLiteral("--watch does not go with scan");
            return r;
        }
    } else if (positional.size() > 1) {
        r.error = QStringLiteral("unexpected argument \"%1\"").arg(positional.at(1));
        return r;
    }

    if (o.watch && o.action != Action::Refresh) {
        r.error = QStringLiteral("--watch repeats refresh; it does not go with next or prev");
        return r;
    }
    if (countSet && !o.watch) {
        r.error = QStringLiteral("--count goes with --watch");
        return r;
    }
    return r;
}

QString helpText()
{
    // The examples name the serial ports of the system the program runs on.
#ifdef Q_OS_WIN
    const QString port = QStringLiteral("COM1");
#else
    const QString port = QStringLiteral("/dev/ttyUSB0");
#endif
    return QStringLiteral(
               "Usage: quilvex-cli [options] [refresh|next|prev]   one exchange (default: refresh), then exit\n"
               "       quilvex-cli [options] scan FROM-TO          find the addresses that answer\n"
               "\n"
               "Asks the field device for a page and writes it on stdout; messages go to stderr.\n"
               "\n"
               "Options:\n"
               "  -c, --connect STRING   connection string, as in the window (default\n"
               "                         \"%1\"); dev= is HOST:PORT or a serial port\n"
               "  --format text|html|json\n"
               "                         text (default): the page as UTF-8 text; html: what the window shows;\n"
               "                         json: one object per page, with its runs of text and their colours\n"
               "  --color auto|always|never\n"
               "                         colour the text with the window's colours (24-bit); auto: only when\n"
               "                         stdout is a terminal and NO_COLOR is unset\n"
               "  --watch[=MS]           refresh every MS (default 1000) until Ctrl+C or --count pages; a terminal\n"
               "                         is redrawn in place, elsewhere each page follows a line with its time\n"
               "  --count N              with --watch: stop after N exchanges\n"
               "  --timeout MS           wait this long for the first reply byte (default 6000; 300 for scan)\n"
               "  --max-time MS          cut an exchange short when its reply is still coming after MS\n"
               "  --trace                the frames and each outcome on stderr\n"
               "  -q, --quiet            no warnings about the connection string\n"
               "  -h, --help             this text\n"
               "  -V, --version          the version\n"
               "\n"
               "Exit status: 0 a page (scan: an address answered), 1 no reply, 2 usage error,\n"
               "3 the reply failed its checksum, 4 the port or connection could not be opened,\n"
               "5 the output could not be written, 130 Ctrl+C.\n"
               "\n"
               "Examples:\n"
               "  quilvex-cli -c \"dev=%2;adr=127\"\n"
               "  quilvex-cli -c \"dev=%2;baud=19200;timeout=500\" --watch\n"
               "  quilvex-cli -c \"dev=%2\" scan 1-247\n")
        .arg(Connection::defaultString(), port);
}

} // namespace Cli
