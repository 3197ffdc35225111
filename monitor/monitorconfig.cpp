/*
 * Turns a TOML text into a checked MonitorConfig, or into one message that says where the first
 * mistake is. parseWithCredentials() does the work for both entry points: it goes through the
 * monitor table, then mqtt, then each line, and last compares the lines with one another. The
 * small readers leave their target alone when a key is absent, so defaults are set before they are
 * called. Results are built in a local copy, and the caller's configuration changes only when
 * everything has passed. load() also reads the separate credentials file that the mqtt table may
 * name.
 */
#include "monitorconfig.h"

#include "addresslist.h"
#include "connection.h"
#include "linekey.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>

#include <toml++/toml.h>

#include <string_view>

namespace {

// A name that goes into topics, labels and file names as it is: no "/", "+", "#", blanks or dots.
const QRegularExpression &namePattern()
{
    // Compiled once, on the first call, and shared by monitor and line names.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return re;
}

// Both limits fit in an int, which parseLine() relies on when it narrows the values it has read.
constexpr qint64 MaxIntervalMs = 86400000; // a day
constexpr qint64 MaxPauseMs = 60000;
constexpr int MaxDeviceName = 64;
constexpr qint64 MaxConfigBytes = 4 * 1024 * 1024; // far beyond any real plant's file

// The parser hands out UTF-8 views that need not end in a zero byte, so the length goes along.
QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), int(text.size()));
}

// One mistake, where it is: "FILE:LINE: KEY: why".
struct Mistake {
    // The file named in the message. load() makes a second Mistake with the credentials file's
    // path, so that a mistake in there is not blamed on the configuration.
    QString file;
    QString *error;

    // Returns false in every case, so a check can end with "return fail(...)". A null node, used
    // when a key is absent altogether, gives a message without a line number: "m.toml:12:
    // line[1].name: why" becomes "m.toml: line[1].name: why". A null error only drops the text.
    bool operator()(const toml::node *at, const QString &key, const QString &why) const
    {
        const int line = at ? int(at->source().begin.line) : 0;
        if (error) {
            *error = line > 0 ? QStringLiteral("%1:%2: %3: %4").arg(file).arg(line).arg(key, why)
                              : QStringLiteral("%1: %2: %3").arg(file, key, why);
        }
        return false;
    }
};

// The keys a table may hold; any other is a mistake (a typo would otherwise be ignored quietly).
bool onlyKnownKeys(const toml::table &table, const QString &prefix, const QStringList &known, const Mistake &fail)
{
    // prefix is put before the key for the message only; the comparison uses the bare key and is
    // case-sensitive, so "Name" is refused where "name" is known.
    for (const auto &[key, node] : table) {
        const QString name = qs(key.str());
        if (!known.contains(name))
            return fail(&node, prefix + name,
                        MonitorConfig::tr("not a key this file takes (%1)").arg(known.join(QStringLiteral(", "))));
    }
    return true;
}

// An absent key counts as success and leaves *out as it was. A caller that requires the key has to
// test for it separately, as parseLine() does for a line's name.
bool readString(const toml::table &table, const char *key, const QString &prefix, QString *out, const Mistake &fail)
{
    const toml::node *node = table.get(key);
    if (!node)
        return true;
    if (!node->is_string())
        return fail(node, prefix + QLatin1String(key), MonitorConfig::tr("a text in quotes is expected"));
    const QString value = qs(node->as_string()->get());
    // The text is accepted only if Connection::visible() gives it back unchanged. Names, paths and
    // connection strings read here can therefore be put into messages as they are.
    if (value.contains(QChar(0)) || Connection::visible(value) != value) {
        // A password is never repeated, not even in a message about it.
        const bool secret = qstrcmp(key, "password") == 0;
        return fail(node, prefix + QLatin1String(key),
                    secret ? MonitorConfig::tr("holds a control character")
                           : MonitorConfig::tr("holds a control character: %1").arg(Connection::visible(value)));
    }
    *out = value;
    return true;
}

// Both ends of the range are allowed. A float such as 5.0 or a number in quotes is refused rather
// than converted, and the range is checked in 64 bits, before a caller narrows the value to int.
bool readInt(const toml::table &table, const char *key, const QString &prefix, qint64 min, qint64 max, qint64 *out,
             const Mistake &fail)
{
    const toml::node *node = table.get(key);
    if (!node)
        return true;
    if (!node->is_integer())
        return fail(node, prefix + QLatin1String(key),
                    MonitorConfig::tr("a whole number from %1 to %2 is expected").arg(min).arg(max));
    const qint64 value = node->as_integer()->get();
    if (value < min || value > max)
        return fail(node, prefix + QLatin1String(key),
                    MonitorConfig::tr("%1 is not from %2 to %3").arg(value).arg(min).arg(max));
    *out = value;
    return true;
}

bool readBool(const toml::table &table, const char *key, const QString &prefix, bool *out, const Mistake &fail)
{
    const toml::node *node = table.get(key);
    if (!node)
        return true;
    // Only TOML's own true and false pass; 1 or "true" in quotes is a mistake.
    if (!node->is_boolean())
        return fail(node, prefix + QLatin1String(key), MonitorConfig::tr("true or false is expected"));
    *out = node->as_boolean()->get();
    return true;
}

// "HOST:PORT" for a listening socket: a host (an IPv6 address in brackets) and a port from 0 to 65535.
bool validHostPort(const QString &text)
{
    // Port 0 passes, since the metrics listener takes it as "a free one"; 65536 and text that is
    // no number do not.
    const std::optional<Connection::HostPort> hp = Connection::splitHostPort(text);
    if (!hp || hp->host.isEmpty() || !hp->hasPort || hp->extraPieces)
        return false;
    bool ok = false;
    const int port = hp->portText.toInt(&ok);
    return ok && port >= 0 && port <= 65535;
}

// The "adr=" items of a connection string: the monitor puts each device's own in.
bool namesAddress(const QString &connection)
{
    const QStringList items = connection.split(QLatin1Char(';'));
    for (const QString &item : items) {
        if (item.section(QLatin1Char('='), 0, 0).trimmed().compare(QLatin1String("adr"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Has to run before parseMqtt(), which builds the default client id from the name settled here.
bool parseMonitor(const toml::table &root, MonitorConfig *config, const Mistake &fail)
{
    // The default comes from the host name up to its first dot, with each character that a name
    // may not hold replaced: "pc 7.lan" becomes "pc-7". After the cut to 64 characters it fits
    // namePattern(), so the check further down can fail only for a name from the file.
    config->name = QSysInfo::machineHostName().section(QLatin1Char('.'), 0, 0);
    config->name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("-"));
    if (config->name.isEmpty())
        config->name = QStringLiteral("quilvex");
    config->name.truncate(64);

    const toml::node *node = root.get("monitor");
    if (!node)
        return true;
    const toml::table *table = node->as_table();
    if (!table)
        return fail(node, QStringLiteral("monitor"), MonitorConfig::tr("a table [monitor] is expected"));
    const QString p = QStringLiteral("monitor.");
    if (!onlyKnownKeys(*table, p, {QStringLiteral("name"), QStringLiteral("metrics")}, fail))
        return false;
    // A name written as "" replaces the default and is then refused by the pattern; only leaving
    // the key out keeps the host's name.
    if (!readString(*table, "name", p, &config->name, fail))
        return false;
    if (!namePattern().match(config->name).hasMatch())
        return fail(table->get("name"), p + QStringLiteral("name"),
                    MonitorConfig::tr("\"%1\" is not a name of 1 to 64 letters, digits, - and _").arg(config->name));
    if (!readString(*table, "metrics", p, &config->metrics, fail))
        return false;
    // An empty text means no endpoint and skips the check, so "" in the file is as good as leaving
    // metrics out.
    if (!config->metrics.isEmpty() && !validHostPort(config->metrics))
        return fail(table->get("metrics"), p + QStringLiteral("metrics"),
                    MonitorConfig::tr("\"%1\" is not HOST:PORT (such as 127.0.0.1:9745), nor \"\" for none")
                        .arg(config->metrics));
    return true;
}

// Only hands the path of the credentials file back through credentials; opening it is left to
// load(). Without an mqtt table the function succeeds with enabled untouched.
bool parseMqtt(const toml::table &root, MonitorConfig *config, const Mistake &fail, QString *credentials)
{
    const toml::node *node = root.get("mqtt");
    if (!node)
        return true;
    const toml::table *table = node->as_table();
    if (!table)
        return fail(node, QStringLiteral("mqtt"), MonitorConfig::tr("a table [mqtt] is expected"));
    const QString p = QStringLiteral("mqtt.");
    if (!onlyKnownKeys(*table, p,
                       {QStringLiteral("host"), QStringLiteral("port"), QStringLiteral("client_id"),
                        QStringLiteral("username"), QStringLiteral("password"), QStringLiteral("credentials"),
                        QStringLiteral("tls"), QStringLiteral("ca_file"), QStringLiteral("cert_file"),
                        QStringLiteral("key_file"), QStringLiteral("keepalive")},
                       fail))
        return false;
    MonitorMqtt &m = config->mqtt;
    m.enabled = true;
    // -1 marks a port that was not given. It cannot come from the file, where the lowest port
    // taken is 1.
    qint64 port = -1;
    qint64 keepalive = m.keepaliveSec;
    // The chain stops at the first reader that fails, so error holds that one mistake and is not
    // overwritten by a later one.
    if (!readString(*table, "host", p, &m.host, fail) || !readInt(*table, "port", p, 1, 65535, &port, fail) ||
        !readString(*table, "client_id", p, &m.clientId, fail) ||
        !readString(*table, "username", p, &m.username, fail) ||
        !readString(*table, "password", p, &m.password, fail) ||
        !readString(*table, "credentials", p, credentials, fail) || !readBool(*table, "tls", p, &m.tls, fail) ||
        !readString(*table, "ca_file", p, &m.caFile, fail) || !readString(*table, "cert_file", p, &m.certFile, fail) ||
        !readString(*table, "key_file", p, &m.keyFile, fail) ||
        !readInt(*table, "keepalive", p, 5, 3600, &keepalive, fail))
        return false;
    if (m.host.isEmpty())
        return fail(table, p + QStringLiteral("host"), MonitorConfig::tr("the broker's host is missing"));
    // The default depends on tls, so it is chosen only after all keys are read, wherever tls
    // stands in the table: 8883 with TLS, 1883 without. A port that was given wins in both cases.
    m.port = port > 0 ? int(port) : (m.tls ? 8883 : 1883);
    m.keepaliveSec = int(keepalive);
    if (m.clientId.isEmpty())
        m.clientId = QStringLiteral("quilvex-monitor-") + config->name;
    // The test is for the keys being there, not for their values, so even username = "" beside
    // credentials is a mistake. load() can therefore take a username it finds later as coming from
    // the credentials file.
    if (!credentials->isEmpty() && (table->get("username") || table->get("password")))
        return fail(table->get("credentials"), p + QStringLiteral("credentials"),
                    MonitorConfig::tr("give username and password here or in the credentials file, not both"));
    if (table->get("password") && m.username.isEmpty())
        return fail(table->get("password"), p + QStringLiteral("password"),
                    MonitorConfig::tr("a password needs a username"));
    // True when exactly one of the two is given. The message names the one that is missing: with
    // only cert_file set it is about mqtt.key_file, and has no line number, as that key has no
    // node.
    if (m.certFile.isEmpty() != m.keyFile.isEmpty())
        return fail(table->get(m.certFile.isEmpty() ? "key_file" : "cert_file"),
                    p + QLatin1String(m.certFile.isEmpty() ? "key_file" : "cert_file"),
                    MonitorConfig::tr("a client certificate needs both cert_file and key_file"));
    // Refused rather than ignored, so nobody believes a connection to be encrypted because
    // certificates are listed. A ca_file alone is fine once tls is true.
    if (!m.tls && (!m.caFile.isEmpty() || !m.certFile.isEmpty()))
        return fail(table->get(m.caFile.isEmpty() ? "cert_file" : "ca_file"),
                    p + QLatin1String(m.caFile.isEmpty() ? "cert_file" : "ca_file"),
                    MonitorConfig::tr("certificates are for TLS: add tls = true"));
    return true;
}

// index counts from 1 and serves the messages only. On failure *line may be half filled; the
// caller then drops the whole result.
bool parseLine(const toml::node &node, int index, MonitorLine *line, const Mistake &fail)
{
    const QString p = QStringLiteral("line[%1].").arg(index);
    const toml::table *table = node.as_table();
    if (!table)
        return fail(&node, QStringLiteral("line[%1]").arg(index), MonitorConfig::tr("a table [[line]] is expected"));
    if (!onlyKnownKeys(*table, p,
                       {QStringLiteral("name"), QStringLiteral("connection"), QStringLiteral("addresses"),
                        QStringLiteral("names"), QStringLiteral("interval"), QStringLiteral("pause"),
                        QStringLiteral("record")},
                       fail))
        return false;

    if (!readString(*table, "name", p, &line->name, fail))
        return false;
    // readString() succeeds on an absent key, so this tells "no name at all" from a bad one, and
    // points at the table since there is no value to point at.
    if (!table->get("name"))
        return fail(table, p + QStringLiteral("name"), MonitorConfig::tr("every line needs a name"));
    if (!namePattern().match(line->name).hasMatch())
        return fail(table->get("name"), p + QStringLiteral("name"),
                    MonitorConfig::tr("\"%1\" is not a name of 1 to 64 letters, digits, - and _").arg(line->name));

    if (!readString(*table, "connection", p, &line->connection, fail))
        return false;
    const toml::node *connection = table->get("connection");
    if (line->connection.trimmed().isEmpty())
        return fail(connection ? connection : table, p + QStringLiteral("connection"),
                    MonitorConfig::tr("the line's connection string is missing (such as \"dev=/dev/ttyUSB0\")"));
    // Each device's address comes from the addresses key. One in the connection string would
    // compete with it, and the two could disagree.
    if (namesAddress(line->connection))
        return fail(connection, p + QStringLiteral("connection"),
                    MonitorConfig::tr("leave adr= out: addresses names the devices"));
    // What is only a warning elsewhere stops the configuration here; the first one becomes the
    // message.
    const QStringList warnings = Connection::warnings(line->connection);
    if (!warnings.isEmpty())
        return fail(connection, p + QStringLiteral("connection"), warnings.first());

    const toml::node *addresses = table->get("addresses");
    if (!addresses)
        return fail(table, p + QStringLiteral("addresses"),
                    MonitorConfig::tr("the devices to poll are missing (such as addresses = \"1-8\")"));
    QList<int> list;
    QString why;
    if (addresses->is_string()) {
        if (!AddressList::parse(qs(addresses->as_string()->get()), &list, &why))
            return fail(addresses, p + QStringLiteral("addresses"), why);
    } else if (const toml::array *array = addresses->as_array()) {
        for (const toml::node &item : *array) {
            // value_exact() converts nothing, so 1.0 or "1" in the array is refused. The range is
            // checked on the 64-bit value, before it is cut to int.
            const std::optional<int64_t> a = item.value_exact<int64_t>();
            if (!a || *a < 0 || *a > AddressList::MaxAddress)
                return fail(&item, p + QStringLiteral("addresses"),
                            MonitorConfig::tr("each address is a number from 0 to 255"));
            // Duplicates are dropped without complaint: [3, 1, 3] gives 1, 3. Sorting makes the
            // order in the array irrelevant, so rewriting it as [1, 3] does not make samePolling()
            // see a change and restart the line.
            if (!list.contains(int(*a)))
                list << int(*a);
        }
        std::sort(list.begin(), list.end());
        if (list.isEmpty())
            return fail(addresses, p + QStringLiteral("addresses"), MonitorConfig::tr("no address"));
    } else {
        return fail(addresses, p + QStringLiteral("addresses"),
                    MonitorConfig::tr("a text such as \"1, 5, 7-9\" is expected"));
    }

    QMap<int, QString> names;
    if (const toml::node *n = table->get("names")) {
        const toml::table *t = n->as_table();
        if (!t)
            return fail(n, p + QStringLiteral("names"),
                        MonitorConfig::tr("a table of names by address is expected, such as { 1 = \"boiler\" }"));
        for (const auto &[key, value] : *t) {
            const QString k = qs(key.str());
            bool ok = false;
            // TOML keys are texts even when written as bare digits, hence the conversion. The key
            // must also be an address this line polls; a name for another device would otherwise
            // never show up.
            const int address = k.toInt(&ok);
            if (!ok || !list.contains(address))
                return fail(&value, p + QStringLiteral("names.") + k,
                            MonitorConfig::tr("not one of the line's addresses"));
            if (!value.is_string())
                return fail(&value, p + QStringLiteral("names.") + k,
                            MonitorConfig::tr("a text in quotes is expected"));
            const QString name = qs(value.as_string()->get());
            // The length is counted in UTF-16 units, so a character outside the basic plane counts
            // as two. An empty name passes and means the same as none.
            if (name.size() > MaxDeviceName || Connection::visible(name) != name || name.contains(QLatin1Char('"')) ||
                name.contains(QLatin1Char('\\')))
                return fail(&value, p + QStringLiteral("names.") + k,
                            MonitorConfig::tr("a name of at most 64 characters, without control characters, "
                                              "quotes or backslashes, is expected"));
            names.insert(address, name);
        }
    }
    // Devices follow the address list, not the names table, so a device without a name is still
    // polled; value() gives it an empty one.
    for (int a : qAsConst(list))
        line->devices << MonitorDevice{a, names.value(a)};

    // The defaults go in and come back unchanged when the keys are absent. The range applies only
    // to a value that is there, so a negative default pause would survive, and
    // Monitor::startLine() sets a pause only from 0 up.
    qint64 interval = line->intervalMs;
    qint64 pause = line->pauseMs;
    if (!readInt(*table, "interval", p, 0, MaxIntervalMs, &interval, fail) ||
        !readInt(*table, "pause", p, 0, MaxPauseMs, &pause, fail))
        return false;
    line->intervalMs = int(interval);
    line->pauseMs = int(pause);

    if (!readString(*table, "record", p, &line->record, fail))
        return false;
    // An empty record is how the rest of the program knows that nothing is recorded, so writing ""
    // is refused as a likely slip instead of silently turning recording off.
    if (table->get("record") && line->record.isEmpty())
        return fail(table->get("record"), p + QStringLiteral("record"),
                    MonitorConfig::tr("a file name is expected (leave record out to record nothing)"));
    return true;
}

} // namespace

// Keeps the order of devices. samePolling() compares these lists element by element, so the same
// addresses in another order count as a change.
QList<int> MonitorLine::addresses() const
{
    QList<int> list;
    for (const MonitorDevice &d : devices)
        list << d.address;
    return list;
}

// An unknown address and a device without a name both give an empty text; use addresses() to tell
// them apart.
QString MonitorLine::deviceName(int address) const
{
    for (const MonitorDevice &d : devices) {
        if (d.address == address)
            return d.name;
    }
    return QString();
}

// Decides in Monitor::apply() whether a running line may go on. Device names are left out on
// purpose, as they can be changed while polling; a new record file does restart the line, because
// its recorder is opened only at the start.
bool MonitorLine::samePolling(const MonitorLine &o) const
{
    return name == o.name && connection == o.connection && addresses() == o.addresses() && intervalMs == o.intervalMs &&
           pauseMs == o.pauseMs && record == o.record;
}

// Compares field by field, so a field added to MonitorMqtt must be added here too, or a change in
// it would go unnoticed.
bool MonitorMqtt::operator==(const MonitorMqtt &o) const
{
    return enabled == o.enabled && host == o.host && port == o.port && clientId == o.clientId &&
           username == o.username && password == o.password && tls == o.tls && caFile == o.caFile &&
           certFile == o.certFile && keyFile == o.keyFile && keepaliveSec == o.keepaliveSec;
}

// The pointer leads into lines and holds only as long as that list is neither changed nor
// destroyed. Names are unique in a parsed configuration, so the first match is the only one.
const MonitorLine *MonitorConfig::line(const QString &name) const
{
    for (const MonitorLine &l : lines) {
        if (l.name == name)
            return &l;
    }
    return nullptr;
}

static bool parseWithCredentials(const QByteArray &text, const QString &file, MonitorConfig *config, QString *error,
                                 QString *credentials)
{
    const Mistake fail{file, error};
    MonitorConfig result;
    toml::table root;
    try {
        root = toml::parse(std::string_view(text.constData(), size_t(text.size())), file.toStdString());
    } catch (const toml::parse_error &e) {
        // The description may quote the input, so it goes through Connection::visible() before it
        // reaches a terminal or log.
        if (error) {
            *error = QStringLiteral("%1:%2: %3")
                         .arg(file)
                         .arg(e.source().begin.line)
                         .arg(Connection::visible(qs(e.description())));
        }
        return false;
    }
    if (!onlyKnownKeys(root, QString(), {QStringLiteral("monitor"), QStringLiteral("mqtt"), QStringLiteral("line")},
                       fail))
        return false;
    if (!parseMonitor(root, &result, fail) || !parseMqtt(root, &result, fail, credentials))
        return false;

    const toml::node *lines = root.get("line");
    const toml::array *array = lines ? lines->as_array() : nullptr;
    // A single-bracket [line] makes a table, not an array, and gets its own message, since "no
    // line to watch" would puzzle someone who wrote one.
    if (lines && !array)
        return fail(lines, QStringLiteral("line"), MonitorConfig::tr("lines are tables [[line]]"));
    if (!array || array->empty())
        return fail(nullptr, QStringLiteral("line"),
                    MonitorConfig::tr("no line to watch: add a [[line]] table with its name, connection and "
                                      "addresses"));
    // These three maps remember which line took a name, port or file first, counted from 1 as in
    // the messages, so that a clash can name the other line.
    QMap<QString, int> names;   // name -> index
    QMap<QString, int> ports;   // line key -> index
    QMap<QString, int> records; // record file -> index
    for (int i = 0; i < int(array->size()); ++i) {
        const toml::node &node = *array->get(size_t(i));
        MonitorLine line;
        if (!parseLine(node, i + 1, &line, fail))
            return false;
        const QString p = QStringLiteral("line[%1].").arg(i + 1);
        // The table is certain to exist here, as parseLine() fails on any other kind of node.
        const toml::table &table = *node.as_table();
        if (names.contains(line.name))
            return fail(table.get("name"), p + QStringLiteral("name"),
                        MonitorConfig::tr("line[%1] has this name already").arg(names.value(line.name)));
        names.insert(line.name, i + 1);
        // The key is compared instead of the connection text, so two strings that are written
        // differently but yield the same key still clash.
        const QString key = LineKey::of(line.connection);
        if (ports.contains(key))
            return fail(table.get("connection"), p + QStringLiteral("connection"),
                        MonitorConfig::tr("line[%1] polls this port already (%2): one line per port")
                            .arg(ports.value(key))
                            .arg(key));
        ports.insert(key, i + 1);
        if (!line.record.isEmpty()) {
            // A relative path is resolved against the working directory, so with /srv as that
            // directory "a.rec" and "/srv/a.rec" are the same file. Two recorders on one file
            // would mix their recordings.
            const QString path = QFileInfo(line.record).absoluteFilePath();
            if (records.contains(path))
                return fail(table.get("record"), p + QStringLiteral("record"),
                            MonitorConfig::tr("line[%1] records into this file already").arg(records.value(path)));
            records.insert(path, i + 1);
        }
        result.lines << line;
    }
    *config = result;
    return true;
}

// Works on the text alone and opens no file: a credentials path in it is checked as a text and
// then dropped, so username and password stay empty in that case.
bool MonitorConfig::parse(const QByteArray &text, const QString &file, MonitorConfig *config, QString *error)
{
    QString credentials;
    MonitorConfig parsed;
    if (!parseWithCredentials(text, file, &parsed, error, &credentials))
        return false;
    *config = parsed;
    return true;
}

namespace {

// why must not be null, unlike the error pointers elsewhere; it is filled on every failure.
bool readSmallFile(const QString &path, QByteArray *data, QString *why)
{
    // A FIFO would block the open, a device would never end: only regular files are configuration.
    if (!QFileInfo(path).isFile()) {
        *why = MonitorConfig::tr("not a regular file");
        return false;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *why = f.errorString();
        return false;
    }
    *data = f.read(MaxConfigBytes + 1);
    // One byte more than the limit was asked for, which tells a file of exactly 4194304 bytes,
    // still accepted, from a longer one without reading the rest of it.
    if (data->size() > MaxConfigBytes) {
        *why = MonitorConfig::tr("larger than %1 MB").arg(MaxConfigBytes / 1024 / 1024);
        return false;
    }
    // read() returns what it got even when it breaks off, so without this test a half-read file
    // would be parsed as if it were whole.
    if (f.error() != QFileDevice::NoError) {
        *why = f.errorString();
        return false;
    }
    return true;
}

} // namespace

bool MonitorConfig::load(const QString &file, MonitorConfig *config, QString *error)
{
    QByteArray text;
    QString why;
    // The test for existence comes first only for the sake of the message: a missing file would
    // otherwise be called "not a regular file".
    if (!QFileInfo(file).exists() || !readSmallFile(file, &text, &why)) {
        if (error) {
            *error = QFileInfo(file).exists() ? tr("%1: cannot read it: %2").arg(file, why)
                                              : tr("%1: no such file").arg(file);
        }
        return false;
    }
    QString credentials;
    MonitorConfig parsed;
    if (!parseWithCredentials(text, file, &parsed, error, &credentials))
        return false;
    // Empty when the key or the whole mqtt table is absent; username and password then stay as the
    // configuration gave them.
    if (!credentials.isEmpty()) {
        // Relative to the configuration file, as a reader of it would take it.
        const QString path =
            QFileInfo(credentials).isAbsolute() ? credentials : QFileInfo(file).absoluteDir().filePath(credentials);
        QByteArray secret;
        if (!readSmallFile(path, &secret, &why)) {
            if (error)
                *error = tr("%1: mqtt.credentials: cannot read %2: %3").arg(file, path, why);
            return false;
        }
        toml::table table;
        try {
            table = toml::parse(std::string_view(secret.constData(), size_t(secret.size())), path.toStdString());
        } catch (const toml::parse_error &e) {
            // The parser's description may quote the text around the mistake: a password must not reach a log.
            if (error)
                *error = tr("%1:%2: not a TOML file of username and password").arg(path).arg(e.source().begin.line);
            return false;
        }
        const Mistake fail{path, error};
        if (!onlyKnownKeys(table, QString(), {QStringLiteral("username"), QStringLiteral("password")}, fail) ||
            !readString(table, "username", QString(), &parsed.mqtt.username, fail))
            return false;
        // Read by hand: only the type is checked, and the text is taken as it stands.
        const toml::node *password = table.get("password");
        if (password && !password->is_string())
            return fail(password, QStringLiteral("password"), tr("a text in quotes is expected"));
        if (password)
            parsed.mqtt.password = qs(password->as_string()->get());
        // parseMqtt() refused a username beside credentials, so a name found here came from the
        // credentials file. The password may be missing; the username may not.
        if (parsed.mqtt.username.isEmpty())
            return fail(nullptr, QStringLiteral("username"), tr("the credentials file names no username"));
    }
    *config = parsed;
    return true;
}
