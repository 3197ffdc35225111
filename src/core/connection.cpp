/*
 * Reads the connection string and tells the operator where it does something other than it seems
 * to. parse() and warnings() split the text in the same way and look each key up in one table,
 * whose rows hold both the effect of a value and the check on it. In the same manner target() and
 * the device warnings share splitHostPort(), so a warning describes the port that is really taken.
 * withDevice() and withAddress() edit the string itself and leave the other items' text alone, and
 * visible() makes hidden characters readable in messages.
 */
#include "connection.h"

#include "textrules.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <iterator>
#include <optional>

namespace Connection {

namespace {

// Takes the word or its first letter in either case. An empty result means "not a parity": the key
// table then keeps the old setting and warns.
std::optional<QSerialPort::Parity> parityOf(const QString &value)
{
    const QString v = value.toLower();
    if (v == QLatin1String("none") || v == QLatin1String("n"))
        return QSerialPort::NoParity;
    if (v == QLatin1String("even") || v == QLatin1String("e"))
        return QSerialPort::EvenParity;
    if (v == QLatin1String("odd") || v == QLatin1String("o"))
        return QSerialPort::OddParity;
    if (v == QLatin1String("mark") || v == QLatin1String("m"))
        return QSerialPort::MarkParity;
    if (v == QLatin1String("space") || v == QLatin1String("s"))
        return QSerialPort::SpaceParity;
    return std::nullopt;
}

std::optional<QSerialPort::StopBits> stopBitsOf(const QString &value)
{
    // Compared as text, so "1.5" and "01" are refused too.
    if (value == QLatin1String("1"))
        return QSerialPort::OneStop;
    if (value == QLatin1String("2"))
        return QSerialPort::TwoStop;
    return std::nullopt;
}

std::optional<QSerialPort::DataBits> dataBitsOf(const QString &value)
{
    bool ok = false;
    const int n = value.toInt(&ok, 10);
    if (!ok || n < 5 || n > 8)
        return std::nullopt;
    // The enum's values are the bit counts themselves, so the cast holds only after the check for
    // 5 to 8.
    return QSerialPort::DataBits(n);
}

// The first-reply budget: a number of milliseconds, cut to a day. A negative one would never run out, so it is no
// budget at all; a number too long for any integer is still a long budget.
std::optional<int> timeoutOf(const QString &value)
{
    bool ok = false;
    const qlonglong ms = value.toLongLong(&ok, 10);
    // The minimum is taken in 64 bits before narrowing to int, so 5000000000 becomes MaxTimeoutMs
    // instead of a wrapped number.
    if (ok)
        return ms < 0 ? std::nullopt : std::optional<int>(int(qMin<qlonglong>(ms, MaxTimeoutMs)));
    return TextRules::isDigits(value) ? std::optional<int>(MaxTimeoutMs) : std::nullopt;
}

// The speeds serial lines and their adapters use; anything else is more likely a typing slip.
bool standardBaud(int baud)
{
    static const int rates[] = {50,      75,      110,     134,     150,     200,     300,     600,    1200,
                                1800,    2400,    4800,    9600,    14400,   19200,   28800,   38400,  56000,
                                57600,   115200,  128000,  230400,  256000,  460800,  500000,  576000, 921600,
                                1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};
    return std::find(std::begin(rates), std::end(rates), baud) != std::end(rates);
}

QString tr(const char *text)
{
    return QCoreApplication::translate("Connection", text);
}

// The characters that visible() marks, by what they do to a line of text.
enum class Mark { None, LineBreak, RightToLeftOverride, Bidi, ZeroWidth, Control };

Mark markOf(char16_t c)
{
    // The line and paragraph separators are tested first, so they count as line breaks whatever
    // misleadsReader() says of them.
    if (c == 0x2028 || c == 0x2029)
        return Mark::LineBreak;
    if (!TextRules::misleadsReader(c))
        return Mark::None;
    switch (c) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
        return Mark::LineBreak;
    // Picked out before the general bidi test below, which would otherwise decide the mark,
    // because this character has a warning of its own.
    case 0x202E:
        return Mark::RightToLeftOverride;
    default:
        break;
    }
    if (TextRules::isBidiControl(c))
        return Mark::Bidi;
    return TextRules::isZeroWidth(c) ? Mark::ZeroWidth : Mark::Control;
}

QString codeOf(char16_t c)
{
    // Padded to four digits: 0x0A becomes "U+000A". toUpper() is there for the hex digits, which
    // arg() writes in lower case.
    return QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
}

// What an item holds that the operator cannot see, or that turns the text around: one warning for each kind,
// naming the first such character.
void characterWarnings(const QString &item, QStringList &out)
{
    // One slot for each value of Mark, indexed by it, with 0 for "none seen"; a new Mark value
    // needs a larger array.
    char16_t first[6] = {};
    for (const QChar ch : item) {
        const Mark mark = markOf(ch.unicode());
        if (mark != Mark::None && first[int(mark)] == 0)
            first[int(mark)] = ch.unicode();
    }
    const QString shown = visible(item);
    if (first[int(Mark::LineBreak)])
        out << tr("\"%1\" holds a line break (shown as \u21b5), which is part of the item").arg(shown);
    if (first[int(Mark::RightToLeftOverride)])
        out << tr("\"%1\" holds a right-to-left override (U+202E), which turns the text after it around on screen")
                   .arg(shown);
    if (const char16_t c = first[int(Mark::Bidi)])
        out << tr("\"%1\" holds a bidirectional control (%2), which changes the order the text shows in")
                   .arg(shown, codeOf(c));
    if (const char16_t c = first[int(Mark::ZeroWidth)])
        out << tr("\"%1\" holds a zero-width character (%2), which is part of the item but cannot be seen")
                   .arg(shown, codeOf(c));
    if (const char16_t c = first[int(Mark::Control)])
        out << tr("\"%1\" holds a control character (%2), which is part of the item").arg(shown, codeOf(c));
}

void deviceWarnings(const QString &value, QStringList &out)
{
    if (value.isEmpty()) {
        out << tr("dev is empty: there is no port to open");
        return;
    }
    // Uses the splitter that target() uses, so what is warned about here is what will be connected
    // to.
    const std::optional<HostPort> hp = splitHostPort(value);
    if (!hp)
        return; // a serial port
    // Only the bracketed form gets here, such as "[::1]": an unbracketed text with a ":" has a
    // port piece, even if that is empty.
    if (!hp->hasPort) {
        out << tr("%1 has no port after the address: connects to port 0").arg(value);
        return;
    }
    if (hp->extraPieces && !hp->bracketed)
        out << tr("%1: only host:port is used; an IPv6 address goes in brackets, e.g. [::1]:10001").arg(value);
    bool ok = false;
    // The same conversion as in target(), so the number named is the one used: 99999 gives 34463
    // and -1 gives 65535.
    const int port = hp->portText.toInt(&ok, 10);
    if (!ok)
        out << tr("port \"%1\" is not a number: connects to port 0").arg(hp->portText);
    else if (port < 0 || port > 65535)
        out << tr("port %1 is outside 0-65535: only its low 16 bits count, so it connects to %2")
                   .arg(port)
                   .arg(port & 0xFFFF);
}

void baudWarnings(const QString &value, QStringList &out)
{
    bool ok = false;
    // parse() converts in the same way without looking at ok, and a failed toInt() gives 0; hence
    // the "taken as 0" in the message.
    const int baud = value.toInt(&ok, 10);
    if (!ok)
        out << tr("baud \"%1\" is not a number: taken as 0, which the port refuses, so the exchange fails").arg(value);
    else if (baud <= 0)
        out << tr("baud %1: the port refuses it, so the exchange fails").arg(baud);
    else if (!standardBaud(baud))
        out << tr("baud %1 is not a speed that standard lines use").arg(baud);
}

void addressWarnings(const QString &value, QStringList &out)
{
    bool ok = false;
    // The settings keep the number as written; the message works out the low byte, so 300 is
    // reported as 44 and -1 as 255.
    const int adr = value.toInt(&ok, 10);
    if (!ok)
        out << tr("adr \"%1\" is not a number: address 0 is used").arg(value);
    else if (adr < 0 || adr > 255)
        out << tr("adr %1 is outside 0-255: only its low 8 bits are sent, so it talks to %2").arg(adr).arg(adr & 0xFF);
}

// "-5", "-99999999999999999999": a minus and digits.
bool negativeNumber(const QString &value)
{
    // Works on the text, not on a number, so that a negative value too long for any integer still
    // gets the "negative" message.
    return value.startsWith(QLatin1Char('-')) && TextRules::isDigits(value.mid(1));
}

void timeoutWarnings(const QString &value, QStringList &out)
{
    // A cut value shows as MaxTimeoutMs here while the text says something else. Exactly a day
    // gives no warning; a number too long for toLongLong() reads as 0 there, differs from the
    // maximum and does warn.
    const std::optional<int> ms = timeoutOf(value);
    if (!ms && negativeNumber(value))
        out << tr("timeout %1 is negative: ignored").arg(value);
    else if (!ms)
        out << tr("timeout \"%1\" is not a number of milliseconds: ignored").arg(value);
    else if (*ms == MaxTimeoutMs && value.toLongLong() != MaxTimeoutMs)
        out << tr("timeout %1 is more than a day: %2 ms is used").arg(value).arg(MaxTimeoutMs);
}

// Every key the string takes: what it does to the settings and what the field warns about its value. parse() and
// warnings() both go by this one table.
struct Key {
    QLatin1String name;
    void (*apply)(Settings &s, const QString &value);
    void (*warn)(const QString &value, QStringList &out);
};

// A new key needs just a row here. The lambdas capture nothing, which lets them convert to the
// plain function pointers of Key. For parity, stop, data and timeout, value_or() with the current
// setting is what makes a refused value change nothing; baud and adr take 0 instead.
const Key keys[] = {
    {QLatin1String("dev"), [](Settings &s, const QString &v) { s.dev = v; }, deviceWarnings},
    {QLatin1String("baud"), [](Settings &s, const QString &v) { s.baud = v.toInt(nullptr, 10); }, baudWarnings},
    {QLatin1String("adr"), [](Settings &s, const QString &v) { s.adr = v.toInt(nullptr, 10); }, addressWarnings},
    {QLatin1String("parity"), [](Settings &s, const QString &v) { s.parity = parityOf(v).value_or(s.parity); },
     [](const QString &v, QStringList &out) {
         if (!parityOf(v))
             out << tr("parity \"%1\" is not none, even, odd, mark or space: ignored").arg(v);
     }},
    {QLatin1String("stop"), [](Settings &s, const QString &v) { s.stopBits = stopBitsOf(v).value_or(s.stopBits); },
     [](const QString &v, QStringList &out) {
         if (!stopBitsOf(v))
             out << tr("stop \"%1\" is not 1 or 2: ignored").arg(v);
     }},
    {QLatin1String("data"), [](Settings &s, const QString &v) { s.dataBits = dataBitsOf(v).value_or(s.dataBits); },
     [](const QString &v, QStringList &out) {
         if (!dataBitsOf(v))
             out << tr("data \"%1\" is not 5, 6, 7 or 8: ignored").arg(v);
     }},
    {QLatin1String("timeout"), [](Settings &s, const QString &v) { s.timeout = timeoutOf(v).value_or(s.timeout); },
     timeoutWarnings},
};

// The match is exact, case and blanks included. The pointer leads into the static table, so it
// stays valid; nullptr means the key is unknown.
const Key *findKey(const QString &name)
{
    for (const Key &key : keys)
        if (name == key.name)
            return &key;
    return nullptr;
}

} // namespace

QString defaultDevice()
{
#ifdef Q_OS_WIN
    // Unescaped this is \\.\COM1, the Windows device path form, which also works for ports above
    // COM9.
    return QStringLiteral("\\\\.\\COM1");
#else
    return QStringLiteral("/dev/ttyS0");
#endif
}

Settings parse(const QString &text, Settings start)
{
    Settings s = std::move(start);
    const QStringList items = text.split(QLatin1Char(';'));
    for (const QString &item : items) {
        // Split at every "=", so a value ends at the second one. "baud=" still has two pieces and
        // sets 0, while "parity=" passes an empty value that is refused and changes nothing.
        const QStringList pieces = item.split(QLatin1Char('='));
        if (pieces.size() < 2)
            continue;
        // Items are applied in turn, so of two valid "adr=" items the later one holds.
        if (const Key *key = findKey(pieces.at(0)))
            key->apply(s, pieces.at(1));
    }
    return s;
}

QStringList warnings(const QString &text)
{
    QStringList out;
    const QStringList items = text.split(QLatin1Char(';'));
    for (const QString &item : items) {
        // A trailing or doubled ";" leaves an empty item, which has no effect and is not worth a
        // warning.
        if (item.isEmpty())
            continue;
        // Runs before the "=" and key checks, since a hidden character may be the very reason an
        // item is not recognised.
        characterWarnings(item, out);
        const QStringList pieces = item.split(QLatin1Char('='));
        if (pieces.size() < 2) {
            out << tr("\"%1\" has no \"=\" and is ignored").arg(item);
            continue;
        }
        const QString &name = pieces.at(0);
        if (pieces.size() > 2)
            out << tr("%1: the text from the second \"=\" on is ignored").arg(item);

        if (const Key *key = findKey(name)) {
            key->warn(pieces.at(1), out);
            continue;
        }
        // Serves the hint alone: " Baud" is told that "baud" is meant, yet parse() still ignores
        // the item.
        const QString near = name.trimmed().toLower();
        if (findKey(near))
            out << tr("\"%1\" is not a key: keys are lower case, without blanks (%2)").arg(name, near);
        else
            out << tr("unknown key \"%1\" is ignored").arg(name);
    }
    // The item's own text is in many of them: as the operator can see it, and never across lines.
    for (QString &line : out)
        line = visible(line);
    return out;
}

QString visible(const QString &text)
{
    const auto marked = [](QChar c) { return markOf(c.unicode()) != Mark::None; };
    if (std::none_of(text.begin(), text.end(), marked))
        return text;
    QString out;
    out.reserve(text.size() + 16);
    // Counted by index because a CR LF pair takes two characters in one turn: "a", CR, LF, "b"
    // comes out with a single mark between the letters.
    for (int i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        switch (markOf(c)) {
        case Mark::None:
            out += text.at(i);
            break;
        case Mark::LineBreak:
            out += QChar(0x21B5);
            if (c == 0x0D && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i; // CR LF is one break
            break;
        default:
            out += QLatin1Char('<') + codeOf(c) + QLatin1Char('>');
            break;
        }
    }
    return out;
}

QString withDevice(const QString &text, const QString &dev)
{
    QStringList items = text.split(QLatin1Char(';'));
    // Searched from the end because the last "dev=" is the one that wins in parse(): with device
    // c, "dev=a;adr=1;dev=b" becomes "dev=a;adr=1;dev=c".
    for (int i = items.size() - 1; i >= 0; --i) {
        // The first piece of a bare "dev" is "dev" as well, but parse() skips such an item, so the
        // "=" is required here too.
        if (items.at(i).split(QLatin1Char('=')).constFirst() == QLatin1String("dev") &&
            items.at(i).contains(QLatin1Char('='))) {
            items[i] = QStringLiteral("dev=") + dev;
            return items.join(QLatin1Char(';'));
        }
    }
    // The ";" is added only when something follows, so that empty text does not gain an empty
    // item.
    const QString item = QStringLiteral("dev=") + dev;
    return text.isEmpty() ? item : item + QLatin1Char(';') + text;
}

QString withAddress(const QString &text, int adr)
{
    // Every "adr=" goes, so that the one put in is the one in force and the string does not grow with each choice.
    QStringList items = text.split(QLatin1Char(';'));
    items.erase(std::remove_if(items.begin(), items.end(),
                               [](const QString &item) {
                                   return item.contains(QLatin1Char('=')) &&
                                          item.split(QLatin1Char('=')).constFirst() == QLatin1String("adr");
                               }),
                items.end());
    // Splitting empty text gives one empty item; without this line the result would be ";adr=7"
    // rather than "adr=7".
    items.removeAll(QString());
    items.append(QStringLiteral("adr=%1").arg(adr));
    return items.join(QLatin1Char(';'));
}

// Only takes the text apart; the port stays text so that the warnings can quote it, and target()
// turns it into a number.
std::optional<HostPort> splitHostPort(const QString &text)
{
    HostPort hp;
    // Without a ":" it is a port name, brackets or not: only host and port are ever joined by one.
    if (!text.contains(QLatin1Char(':')))
        return std::nullopt;
    if (text.startsWith(QLatin1Char('['))) {
        // "[::1]:10001": an IPv6 address cannot be split at ":", so brackets enclose it.
        const int close = text.indexOf(QLatin1Char(']'));
        hp.bracketed = true;
        // In "[::1]:10001" the "]" is at 4, so three characters are the host. If it is missing, -1
        // takes the rest as host and hasPort stays false.
        hp.host = text.mid(1, close < 0 ? -1 : close - 1);
        if (close >= 0) {
            const QStringList rest = text.mid(close + 1).split(QLatin1Char(':'));
            hp.hasPort = rest.size() >= 2;
            if (hp.hasPort)
                hp.portText = rest.at(1);
            // The piece before the first ":" should be empty: "[::1]x:5" has "x" there, which
            // counts as extra although the port 5 is still read.
            hp.extraPieces = rest.size() > 2 || !rest.at(0).isEmpty();
        }
        return hp;
    }
    const QStringList pieces = text.split(QLatin1Char(':'));
    if (pieces.size() < 2)
        return std::nullopt;
    // The second piece is the port whatever follows: "fe80::1" gives host "fe80", an empty port
    // text and extraPieces set.
    hp.host = pieces.at(0);
    hp.portText = pieces.at(1);
    hp.hasPort = true;
    hp.extraPieces = pieces.size() > 2;
    return hp;
}

Target target(const QString &dev)
{
    Target t;
    const std::optional<HostPort> hp = splitHostPort(dev);
    // No ":" in the text means a serial port, and the name is passed on unchanged, even when it is
    // empty.
    if (!hp) {
        t.portName = dev;
        return t;
    }
    t.kind = Target::Tcp;
    t.host = hp->host;
    // Cut to the low 16 bits, so 99999 becomes 34463 and a piece that is no number gives 0.
    t.port = quint16(hp->portText.toInt(nullptr, 10) & 0xFFFF);
    return t;
}

} // namespace Connection
