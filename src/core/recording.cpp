#include "recording.h"

#include "connection.h"
#include "textrules.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMetaEnum>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Recording {

namespace {

// A recording's lines are short; a first line longer than this is not one.
constexpr qint64 MaxHeaderLine = 4096;

const char *endingNames[] = {"", "silence", "hangup", "cut"};

// A JSON string, UTF-8. Control characters (C0, DEL and C1) and the Unicode line separators are escaped, so no
// text in a recording can act on a terminal or break a line.
void appendString(QByteArray &out, const QString &text)
{
    static const char digits[] = "0123456789abcdef";
    out += '"';
    int run = 0; // the characters from here on go out as they are, in UTF-8
    for (int i = 0; i < text.size(); ++i) {
        const ushort u = text.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i; // a pair: one character, out as it is
            continue;
        }
        const bool quote = u == '"' || u == '\\';
        // A surrogate without its pair has no UTF-8: escaped, it reads back as it was.
        if (!quote && !QChar::isSurrogate(u) && !TextRules::isControl(u) && u != 0x2028 && u != 0x2029)
            continue;
        out += QStringView(text).mid(run, i - run).toUtf8();
        run = i + 1;
        if (quote) {
            out += '\\';
            out += char(u);
        } else {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += digits[(u >> shift) & 0xf];
        }
    }
    out += QStringView(text).mid(run).toUtf8();
    out += '"';
}

bool isHex(const QString &text)
{
    if (text.size() % 2 != 0)
        return false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

bool readHex(const QJsonValue &value, QByteArray *bytes)
{
    if (!value.isString() || !isHex(value.toString()))
        return false;
    *bytes = QByteArray::fromHex(value.toString().toLatin1());
    return true;
}

QMetaEnum kinds()
{
    return QMetaEnum::fromType<ExchangeError::Kind>();
}

} // namespace

QLatin1String formatName()
{
    return QLatin1String("quilvex-recording");
}

QString modeText(int mode)
{
    switch (mode) {
    case 1:
        return QStringLiteral("<");
    case 2:
        return QStringLiteral(">");
    case 3:
        return QStringLiteral("<>");
    default:
        return QString();
    }
}

int modeFromText(const QString &text)
{
    for (int mode = 1; mode <= 3; ++mode) {
        if (text == modeText(mode))
            return mode;
    }
    return 0;
}

QString outcomeText(ExchangeError::Kind kind)
{
    if (kind == ExchangeError::None)
        return QStringLiteral("page");
    return QString::fromLatin1(kinds().valueToKey(kind));
}

bool outcomeFromText(const QString &text, ExchangeError::Kind *kind)
{
    if (text == QLatin1String("page")) {
        *kind = ExchangeError::None;
        return true;
    }
    bool ok = false;
    const int value = kinds().keyToValue(text.toLatin1().constData(), &ok);
    if (!ok || value == ExchangeError::None)
        return false;
    *kind = ExchangeError::Kind(value);
    return true;
}

QString endingText(Ending ending)
{
    return QString::fromLatin1(endingNames[int(ending)]);
}

bool endingFromText(const QString &text, Ending *ending)
{
    for (int i = 1; i < int(sizeof endingNames / sizeof *endingNames); ++i) {
        if (text == QLatin1String(endingNames[i])) {
            *ending = Ending(i);
            return true;
        }
    }
    return false;
}

bool hasRawControl(const QByteArray &line)
{
    // The JSON grammar allows no control character inside a string (QJsonDocument takes them all the same), and a
    // recording this program writes has none anywhere: one there was put in by hand, to act on a terminal. Nor
    // does it allow an escape other than \" \\ \/ \b \f \n \r \t and \u with four hex digits, which
    // QJsonDocument reads into characters of its own making.
    bool inString = false;
    bool escaped = false;
    const auto hexDigit = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    int size = line.size();
    while (size > 0 && (line.at(size - 1) == '\n' || line.at(size - 1) == '\r'))
        --size; // the line's own ending
    for (int i = 0; i < size; ++i) {
        const char c = line.at(i);
        const uchar u = uchar(c);
        if (inString) {
            if (u < 0x20 || u == 0x7f)
                return true;
            if (escaped) {
                escaped = false;
                if (c == 'u') {
                    if (i + 4 >= size || !hexDigit(line.at(i + 1)) || !hexDigit(line.at(i + 2)) ||
                        !hexDigit(line.at(i + 3)) || !hexDigit(line.at(i + 4)))
                        return true;
                } else if (!std::strchr("\"\\/bfnrt", c) || c == 0) {
                    return true;
                }
            } else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if ((u < 0x20 && c != '\n' && c != '\r' && c != '\t') || u == 0x7f) {
            return true;
        }
    }
    return false;
}

QByteArray headerLine(const Header &header)
{
    QByteArray out;
    out += "{\"format\":";
    appendString(out, formatName());
    out += ",\"version\":" + QByteArray::number(header.formatVersion);
    out += ",\"program\":";
    appendString(out, header.program);
    out += ",\"program_version\":";
    appendString(out, header.version);
    out += ",\"started\":";
    appendString(out, TextRules::isoTime(header.started.isValid() ? header.started : QDateTime::currentDateTime()));
    out += "}\n";
    return out;
}

QByteArray exchangeLine(const Exchange &exchange)
{
    int size = 160 + exchange.connection.size() * 3 + exchange.message.size() * 3 + exchange.request.size() * 2;
    for (const Chunk &chunk : exchange.chunks)
        size += 24 + chunk.bytes.size() * 2;
    QByteArray out;
    out.reserve(size);
    out += "{\"time\":";
    // A line the reader would refuse must never be written: a time is always there.
    appendString(out, TextRules::isoTime(exchange.time.isValid() ? exchange.time : QDateTime::currentDateTime()));
    out += ",\"connection\":";
    appendString(out, exchange.connection);
    out += ",\"mode\":";
    appendString(out, modeText(exchange.mode).isEmpty() ? modeText(3) : modeText(exchange.mode));
    out += ",\"request\":\"" + exchange.request.toHex() + '"';
    out += ",\"chunks\":[";
    for (int i = 0; i < exchange.chunks.size(); ++i) {
        const Chunk &chunk = exchange.chunks.at(i);
        if (i > 0)
            out += ',';
        out += "{\"at\":" + QByteArray::number(qMax(0, chunk.atMs)) + ",\"hex\":\"" + chunk.bytes.toHex() + "\"}";
    }
    out += "],\"outcome\":";
    appendString(out, outcomeText(exchange.outcome));
    out += ",\"message\":";
    appendString(out, exchange.message);
    // What the outcome depended on: the whole reply's length (a reply too long keeps only its first bytes in
    // chunks), when and how the wait ended, and the silence that ends a reply.
    if (exchange.length >= 0)
        out += ",\"length\":" + QByteArray::number(exchange.length);
    if (exchange.endMs >= 0)
        out += ",\"end\":" + QByteArray::number(exchange.endMs);
    if (exchange.ending != Ending::Unknown)
        out += ",\"ended\":\"" + endingText(exchange.ending).toLatin1() + '"';
    if (exchange.silenceMs >= 0)
        out += ",\"silence\":" + QByteArray::number(exchange.silenceMs);
    out += "}\n";
    return out;
}

QByteArray eventLine(const Event &event)
{
    QByteArray out;
    out += "{\"time\":";
    appendString(out, TextRules::isoTime(event.time.isValid() ? event.time : QDateTime::currentDateTime()));
    out += ",\"event\":";
    out += event.lost ? "\"lost\"" : "\"back\"";
    out += ",\"address\":" + QByteArray::number(qBound(0, event.address, 255));
    out += ",\"gone_ms\":" + QByteArray::number(qMax<qint64>(0, event.goneMs));
    out += ",\"connection\":";
    appendString(out, event.connection);
    out += "}\n";
    return out;
}

} // namespace Recording

using namespace Recording;

namespace {

// What a line holds, judged alone.
enum class Parsed { Blank, Header, Exchange, Event, Broken };

// A whole number from 0 to 9e15, where the key is there; true when it is absent, *value then as it was.
bool wholeNumber(const QJsonObject &o, const char *key, qint64 *value)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined())
        return true;
    const double d = v.toDouble(-1);
    if (!v.isDouble() || d < 0 || d > 9e15 || d != std::floor(d))
        return false;
    *value = qint64(d);
    return true;
}

// Version 3's line of a device lost or back.
Parsed parseEvent(const QJsonObject &o, Event *event, QString *why)
{
    Event ev;
    ev.time = QDateTime::fromString(o.value(QLatin1String("time")).toString(), Qt::ISODateWithMs);
    if (!ev.time.isValid()) {
        *why = QStringLiteral("no valid \"time\"");
        return Parsed::Broken;
    }
    const QString kind = o.value(QLatin1String("event")).toString();
    if (kind != QLatin1String("lost") && kind != QLatin1String("back")) {
        *why = QStringLiteral("unknown \"event\" \"%1\"").arg(Connection::visible(kind.left(40)));
        return Parsed::Broken;
    }
    ev.lost = kind == QLatin1String("lost");
    qint64 address = -1;
    ev.goneMs = -1;
    if (!o.contains(QLatin1String("address")) || !wholeNumber(o, "address", &address) || address > 255 ||
        !o.contains(QLatin1String("gone_ms")) || !wholeNumber(o, "gone_ms", &ev.goneMs)) {
        *why = QStringLiteral("an event without an \"address\" from 0 to 255 or a whole \"gone_ms\"");
        return Parsed::Broken;
    }
    ev.address = int(address);
    const QJsonValue connection = o.value(QLatin1String("connection"));
    if (!connection.isString()) {
        *why = QStringLiteral("no \"connection\"");
        return Parsed::Broken;
    }
    ev.connection = connection.toString();
    *event = ev;
    return Parsed::Event;
}

Parsed parseLine(const QByteArray &line, Header *header, Exchange *exchange, QString *why, Event *event = nullptr)
{
    if (line.trimmed().isEmpty())
        return Parsed::Blank;
    if (hasRawControl(line)) {
        *why = QStringLiteral("a raw control character, or an escape JSON does not have");
        return Parsed::Broken;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        *why = QStringLiteral("not a JSON object");
        return Parsed::Broken;
    }
    const QJsonObject o = doc.object();
    if (o.contains(QLatin1String("format"))) {
        if (o.value(QLatin1String("format")).toString() != formatName()) {
            *why = QStringLiteral("not a Quilvex recording");
            return Parsed::Broken;
        }
        const QJsonValue version = o.value(QLatin1String("version"));
        const double v = version.toDouble();
        // Any whole number from 1 is a version: one above ours is a newer one, however large.
        if (!version.isDouble() || v < 1 || v != std::floor(v) || !std::isfinite(v)) {
            *why = QStringLiteral("a recording's first line without a format version");
            return Parsed::Broken;
        }
        header->formatVersion = v >= 9e15 ? qint64(9e15) : qint64(v);
        header->program = o.value(QLatin1String("program")).toString();
        header->version = o.value(QLatin1String("program_version")).toString();
        header->started = QDateTime::fromString(o.value(QLatin1String("started")).toString(), Qt::ISODateWithMs);
        return Parsed::Header;
    }

    if (o.contains(QLatin1String("event"))) {
        Event ignored;
        return parseEvent(o, event ? event : &ignored, why);
    }

    Exchange ex;
    ex.time = QDateTime::fromString(o.value(QLatin1String("time")).toString(), Qt::ISODateWithMs);
    if (!ex.time.isValid()) {
        *why = QStringLiteral("no valid \"time\"");
        return Parsed::Broken;
    }
    const QJsonValue connection = o.value(QLatin1String("connection"));
    if (!connection.isString()) {
        *why = QStringLiteral("no \"connection\"");
        return Parsed::Broken;
    }
    ex.connection = connection.toString();
    ex.mode = modeFromText(o.value(QLatin1String("mode")).toString());
    if (ex.mode == 0) {
        *why = QStringLiteral("\"mode\" is not \"<\", \">\" or \"<>\"");
        return Parsed::Broken;
    }
    if (!readHex(o.value(QLatin1String("request")), &ex.request)) {
        *why = QStringLiteral("\"request\" is not hex");
        return Parsed::Broken;
    }
    const QJsonValue chunks = o.value(QLatin1String("chunks"));
    if (!chunks.isArray()) {
        *why = QStringLiteral("no \"chunks\"");
        return Parsed::Broken;
    }
    for (const QJsonValue &c : chunks.toArray()) {
        const QJsonObject chunk = c.toObject();
        const QJsonValue at = chunk.value(QLatin1String("at"));
        Chunk piece;
        if (!at.isDouble() || at.toDouble() < 0 || at.toDouble() > INT_MAX || at.toDouble() != double(at.toInt()) ||
            !readHex(chunk.value(QLatin1String("hex")), &piece.bytes)) {
            *why = QStringLiteral("a chunk without a whole \"at\" or hex bytes");
            return Parsed::Broken;
        }
        piece.atMs = at.toInt();
        ex.chunks.append(piece);
    }
    const QString outcome = o.value(QLatin1String("outcome")).toString();
    if (!outcomeFromText(outcome, &ex.outcome)) {
        *why = QStringLiteral("unknown \"outcome\" \"%1\"").arg(Connection::visible(outcome.left(40)));
        return Parsed::Broken;
    }
    const QJsonValue message = o.value(QLatin1String("message"));
    if (!message.isString()) {
        *why = QStringLiteral("no \"message\"");
        return Parsed::Broken;
    }
    ex.message = message.toString();
    // Version 2's fields; an older recording has none of them.
    if (!wholeNumber(o, "length", &ex.length) || !wholeNumber(o, "end", &ex.endMs) ||
        !wholeNumber(o, "silence", &ex.silenceMs)) {
        *why = QStringLiteral("\"length\", \"end\" or \"silence\" is not a whole number");
        return Parsed::Broken;
    }
    const QJsonValue ended = o.value(QLatin1String("ended"));
    if (!ended.isUndefined() && !endingFromText(ended.toString(), &ex.ending)) {
        *why = QStringLiteral("unknown \"ended\" \"%1\"").arg(Connection::visible(ended.toString().left(40)));
        return Parsed::Broken;
    }
    *exchange = ex;
    return Parsed::Exchange;
}

#ifdef Q_OS_UNIX
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}
#endif

// Reads the first line of an existing, non-empty file and says whether it is a recording this program can append to.
bool appendable(const QString &path, QString *why, bool *endsInNewline)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = file.errorString();
        return false;
    }
    const QByteArray first = file.readLine(MaxHeaderLine);
    Header header;
    Exchange exchange;
    QString reason;
    if (parseLine(first, &header, &exchange, &reason) != Parsed::Header) {
        *why = RecordingWriter::tr("the file is not a Quilvex recording");
        return false;
    }
    if (header.formatVersion > FormatVersion) {
        *why = RecordingWriter::tr("the recording is of a newer format (version %1)").arg(header.formatVersion);
        return false;
    }
    // A reader of the older version must not meet lines it does not know in the middle of a file it reads.
    if (header.formatVersion != FormatVersion) {
        *why = RecordingWriter::tr("the recording is of format version %1; record into a new file")
                   .arg(header.formatVersion);
        return false;
    }
    char last = '\n';
    *endsInNewline = file.seek(file.size() - 1) && file.getChar(&last) && last == '\n';
    return true;
}

} // namespace

// Where the lines go: a descriptor written with write(2) on Unix, an unbuffered QFile elsewhere.
struct RecordingWriter::Sink {
#ifdef Q_OS_UNIX
    int fd = -1;
    ~Sink()
    {
        if (fd >= 0)
            ::close(fd);
    }
#else
    QFile file;
#endif
};

RecordingWriter::RecordingWriter() = default;

RecordingWriter::~RecordingWriter() = default;

bool RecordingWriter::isOpen() const
{
    return mSink != nullptr;
}

void RecordingWriter::close()
{
    mSink.reset();
}

bool RecordingWriter::failOpen(const QString &reason)
{
    mSink.reset();
    mMessage = tr("Cannot record to %1: %2").arg(QDir::toNativeSeparators(mPath), reason);
    return false;
}

bool RecordingWriter::open(const QString &path, const Header &header)
{
    close();
    mPath = path;
    mMessage.clear();
    mCount = 0;

    const QFileInfo info(path);
    bool endsInNewline = true;
    const bool existing = info.exists() && info.isFile() && info.size() > 0;
    QString why;
    if (existing && !appendable(path, &why, &endsInNewline))
        return failOpen(why);

    auto sink = std::make_unique<Sink>();
#ifdef Q_OS_UNIX
    // The user's umask decides the rest, but no one else may write what the device said. Without blocking: a
    // FIFO nobody reads would hold open() until someone does; with a reader there, writes block as usual.
    sink->fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK,
                      S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH);
    if (sink->fd < 0 && errno == ENXIO)
        return failOpen(tr("nobody reads %1").arg(QDir::toNativeSeparators(path)));
    if (sink->fd < 0)
        return failOpen(systemError());
    const int flags = ::fcntl(sink->fd, F_GETFL);
    if (flags < 0 || ::fcntl(sink->fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
        return failOpen(systemError());
#else
    sink->file.setFileName(path);
    if (!sink->file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return failOpen(sink->file.errorString());
#endif
    mSink = std::move(sink);

    // Each run starts with a first line of its own, which a reader shows as the mark between runs. After a run
    // cut off mid-line, the line is ended first: the first line right after it tells the reader that the cut-off
    // line is not an exchange.
    QByteArray first = headerLine(header);
    if (existing && !endsInNewline)
        first.prepend('\n');
    if (!writeWhole(first, &why))
        return failOpen(why);
    return true;
}

bool RecordingWriter::writeWhole(const QByteArray &data, QString *reason)
{
#ifdef Q_OS_UNIX
    // Where the line starts, so that a line the disk had no room for is taken back whole: the file then ends on a
    // whole line, as if the recording had stopped just before. -1 for what cannot seek (a FIFO).
    const off_t start = ::lseek(mSink->fd, 0, SEEK_END);
    const char *p = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(mSink->fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *reason = n < 0 ? systemError() : tr("nothing could be written");
            if (start >= 0 && left < data.size() && ::ftruncate(mSink->fd, start) != 0) {
                // The part stays: a reader takes it as a line cut off.
            }
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
#else
    if (mSink->file.write(data) != data.size() || !mSink->file.flush()) {
        *reason = mSink->file.errorString();
        return false;
    }
    return true;
#endif
}

RecordingWriter::Result RecordingWriter::writeLine(const QByteArray &line)
{
    if (!mSink)
        return Closed;
    QString reason;
    if (!writeWhole(line, &reason)) {
        mSink.reset();
        mMessage = tr("Recording stopped: %1: %2").arg(QDir::toNativeSeparators(mPath), reason);
        return Stopped;
    }
    return Written;
}

RecordingWriter::Result RecordingWriter::write(const Exchange &exchange)
{
    const Result result = writeLine(exchangeLine(exchange));
    if (result == Written)
        ++mCount;
    return result;
}

RecordingWriter::Result RecordingWriter::write(const Event &event)
{
    return writeLine(eventLine(event));
}

QString RecordingReader::where(int line) const
{
    return QStringLiteral("%1:%2").arg(QDir::toNativeSeparators(mFile.fileName())).arg(line);
}

bool RecordingReader::fail(int line, const QString &why)
{
    mError = QStringLiteral("%1: %2").arg(where(line), why);
    mDone = true;
    return false;
}

bool RecordingReader::newerVersion(int line, qint64 version)
{
    return fail(line, QStringLiteral("a recording of a newer format version (%1); this program reads versions %2 to %3")
                          .arg(version)
                          .arg(OldestFormatVersion)
                          .arg(FormatVersion));
}

QByteArray RecordingReader::readLine(bool *tooLong)
{
    *tooLong = false;
    QByteArray line = mFile.readLine(MaxLineBytes + 2); // up to one byte past the limit
    if (line.size() > MaxLineBytes && !line.endsWith('\n'))
        *tooLong = true;
    return line;
}

bool RecordingReader::open(const QString &path)
{
    mFile.close();
    mFile.setFileName(path);
    mError.clear();
    mNotes.clear();
    mLine = 0;
    mHeaderLine = 0;
    mRuns = 0;
    mDone = false;
    mHeader = Header();
    if (!mFile.open(QIODevice::ReadOnly)) {
        mError = QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(path), mFile.errorString());
        mDone = true;
        return false;
    }
    const QByteArray first = mFile.readLine(MaxHeaderLine);
    mLine = 1;
    Exchange exchange;
    QString why;
    if (first.isEmpty())
        return fail(1, QStringLiteral("not a Quilvex recording (the file is empty)"));
    if (parseLine(first, &mHeader, &exchange, &why) != Parsed::Header)
        return fail(1, QStringLiteral("not a Quilvex recording"));
    if (mHeader.formatVersion > FormatVersion)
        return newerVersion(1, mHeader.formatVersion);
    mHeaderLine = 1;
    mRuns = 1;
    return true;
}

bool RecordingReader::endOfInput()
{
    // atEnd() on a pipe only says that nothing has come yet; peek() waits for the next byte or the end.
    return mFile.peek(1).isEmpty();
}

bool RecordingReader::next(Exchange *exchange)
{
    Item item;
    while (nextItem(&item)) {
        if (item.kind == Item::ExchangeItem) {
            *exchange = item.exchange;
            return true;
        }
    }
    return false;
}

bool RecordingReader::nextItem(Item *item)
{
    while (!mDone) {
        if (endOfInput()) {
            mDone = true;
            if (mFile.error() != QFileDevice::NoError)
                return fail(mLine + 1, QStringLiteral("cannot read: %1").arg(mFile.errorString()));
            break;
        }
        bool tooLong = false;
        const QByteArray line = readLine(&tooLong);
        ++mLine;
        if (tooLong)
            return fail(
                mLine,
                QStringLiteral("the line is longer than %1 bytes: no recording has such lines").arg(MaxLineBytes));
        const bool whole = line.endsWith('\n');
        Header header;
        Exchange ex;
        Event event;
        QString why;
        switch (parseLine(line, &header, &ex, &why, &event)) {
        case Parsed::Blank:
            continue;
        case Parsed::Event:
            event.line = mLine;
            item->kind = Item::EventItem;
            item->event = event;
            return true;
        case Parsed::Header:
            if (header.formatVersion > FormatVersion)
                return newerVersion(mLine, header.formatVersion);
            mHeader = header;
            mHeaderLine = mLine;
            ++mRuns;
            continue;
        case Parsed::Exchange:
            ex.line = mLine;
            item->kind = Item::ExchangeItem;
            item->exchange = ex;
            return true;
        case Parsed::Broken:
            break;
        }
        // A line cut off as it was written: without its line break at the end of the file, or where a later
        // recording started again. A whole line at the end was written whole: it is damaged, not cut off.
        bool cutOff = !whole;
        if (!cutOff && !endOfInput()) {
            const QByteArray peek = mFile.peek(MaxHeaderLine);
            const QByteArray nextLine = peek.left(peek.indexOf('\n') + 1);
            Header h;
            Exchange e;
            QString w;
            cutOff = parseLine(nextLine, &h, &e, &w) == Parsed::Header;
        }
        if (!cutOff)
            return fail(mLine, QStringLiteral("the line is damaged: not a recorded exchange (%1)").arg(why));
        mNotes << QStringLiteral("%1: the line is cut off (the recording stopped while writing it); "
                                 "the exchange on it is left out")
                      .arg(where(mLine));
    }
    return false;
}

bool RecordingReader::readAll(const QString &path, Header *header, QVector<Exchange> *exchanges, QString *error,
                              QString *note)
{
    RecordingReader reader;
    exchanges->clear();
    const bool opened = reader.open(path);
    Exchange exchange;
    while (opened && reader.next(&exchange))
        exchanges->append(exchange);
    if (header)
        *header = reader.header();
    if (error)
        *error = reader.error();
    if (note)
        *note = reader.note();
    return reader.error().isEmpty();
}
