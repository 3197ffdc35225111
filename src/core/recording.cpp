#include "recording.h"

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

// A JSON string, UTF-8. Control characters (C0, DEL and C1) and the Unicode line separators are escaped, so no
// text in a recording can act on a terminal or break a line.
void appendString(QByteArray &out, const QString &text)
{
    static const char digits[] = "0123456789abcdef";
    out += '"';
    int run = 0; // the characters from here on go out as they are, in UTF-8
    for (int i = 0; i < text.size(); ++i) {
        const ushort u = text.at(i).unicode();
        const bool quote = u == '"' || u == '\\';
        if (!quote && !TextRules::isControl(u) && u != 0x2028 && u != 0x2029)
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
    out += "}\n";
    return out;
}

} // namespace Recording

using namespace Recording;

namespace {

// What a line holds, judged alone.
enum class Parsed { Blank, Header, Exchange, Broken };

Parsed parseLine(const QByteArray &line, Header *header, Exchange *exchange, QString *why)
{
    if (line.trimmed().isEmpty())
        return Parsed::Blank;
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
        if (!version.isDouble() || version.toDouble() != double(version.toInt()) || version.toInt() < 1) {
            *why = QStringLiteral("a recording's first line without a format version");
            return Parsed::Broken;
        }
        header->formatVersion = version.toInt();
        header->program = o.value(QLatin1String("program")).toString();
        header->version = o.value(QLatin1String("program_version")).toString();
        header->started = QDateTime::fromString(o.value(QLatin1String("started")).toString(), Qt::ISODateWithMs);
        return Parsed::Header;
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
        *why = QStringLiteral("unknown \"outcome\" \"%1\"").arg(outcome.left(40));
        return Parsed::Broken;
    }
    const QJsonValue message = o.value(QLatin1String("message"));
    if (!message.isString()) {
        *why = QStringLiteral("no \"message\"");
        return Parsed::Broken;
    }
    ex.message = message.toString();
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
    // The user's umask decides the rest, but no one else may write what the device said.
    sink->fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                      S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH);
    if (sink->fd < 0)
        return failOpen(systemError());
#else
    sink->file.setFileName(path);
    if (!sink->file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return failOpen(sink->file.errorString());
#endif
    mSink = std::move(sink);

    QByteArray first;
    if (!existing)
        first = headerLine(header);
    else if (!endsInNewline)
        // The last recording was cut off mid-line: end that line, and start again with a first line of our own,
        // which tells the reader that the cut-off line before it is not an exchange.
        first = '\n' + headerLine(header);
    if (!first.isEmpty() && !writeWhole(first, &why))
        return failOpen(why);
    return true;
}

bool RecordingWriter::writeWhole(const QByteArray &data, QString *reason)
{
#ifdef Q_OS_UNIX
    const char *p = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(mSink->fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *reason = n < 0 ? systemError() : tr("nothing could be written");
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

RecordingWriter::Result RecordingWriter::write(const Exchange &exchange)
{
    if (!mSink)
        return Closed;
    QString reason;
    if (!writeWhole(exchangeLine(exchange), &reason)) {
        mSink.reset();
        mMessage = tr("Recording stopped: %1: %2").arg(QDir::toNativeSeparators(mPath), reason);
        return Stopped;
    }
    ++mCount;
    return Written;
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

bool RecordingReader::open(const QString &path)
{
    mFile.close();
    mFile.setFileName(path);
    mError.clear();
    mNote.clear();
    mLine = 0;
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
        return fail(1, QStringLiteral("a recording of format version %1; this program reads version %2")
                           .arg(mHeader.formatVersion)
                           .arg(FormatVersion));
    return true;
}

bool RecordingReader::endOfInput()
{
    // atEnd() on a pipe only says that nothing has come yet; peek() waits for the next byte or the end.
    return mFile.peek(1).isEmpty();
}

bool RecordingReader::next(Exchange *exchange)
{
    while (!mDone) {
        if (endOfInput()) {
            mDone = true;
            if (mFile.error() != QFileDevice::NoError)
                return fail(mLine + 1, QStringLiteral("cannot read: %1").arg(mFile.errorString()));
            break;
        }
        const QByteArray line = mFile.readLine();
        ++mLine;
        const bool whole = line.endsWith('\n');
        Header header;
        Exchange ex;
        QString why;
        switch (parseLine(line, &header, &ex, &why)) {
        case Parsed::Blank:
            continue;
        case Parsed::Header:
            if (header.formatVersion > FormatVersion)
                return fail(mLine, QStringLiteral("a recording of format version %1; this program reads version %2")
                                       .arg(header.formatVersion)
                                       .arg(FormatVersion));
            mHeader = header;
            continue;
        case Parsed::Exchange:
            ex.line = mLine;
            *exchange = ex;
            return true;
        case Parsed::Broken:
            break;
        }
        // A line cut off as it was written: at the end of the file, or where a later recording started again.
        bool cutOff = !whole || endOfInput();
        if (!cutOff) {
            const QByteArray peek = mFile.peek(MaxHeaderLine);
            const QByteArray nextLine = peek.left(peek.indexOf('\n') + 1);
            Header h;
            Exchange e;
            QString w;
            cutOff = parseLine(nextLine, &h, &e, &w) == Parsed::Header;
        }
        if (!cutOff)
            return fail(mLine, QStringLiteral("not a recorded exchange (%1)").arg(why));
        if (mNote.isEmpty())
            mNote = QStringLiteral("%1: the line is cut off (the recording stopped while writing it); "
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
