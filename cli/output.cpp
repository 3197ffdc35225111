/*
 * Turns the outcome of an exchange into the text the command line tool prints and the status it
 * exits with, and puts text on a stream. The rendering functions only build strings or bytes and
 * touch no stream; writeText does the output, so write errors surface there. A page starts as the
 * raw reply frame, which goes to Page for decoding. Its JSON form is then built by pageJson,
 * extended by addRequested and passed as finished text through escapeJson.
 */
#include "output.h"

#include "page.h"
#include "textrules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#endif

namespace Cli {

const QByteArray clearScreen = QByteArrayLiteral("\x1b[H\x1b[2J");
const QByteArray clearToEndOfLine = QByteArrayLiteral("\x1b[K");
// Built from clearToEndOfLine at start-up. Objects in one source file are initialised in the order
// of their definitions, so this one has to stay below it.
const QByteArray clearLine = '\r' + clearToEndOfLine;

int exitStatus(const ExchangeError &error)
{
    if (!error.isError())
        return ExitPage;
    if (error.openFailed())
        return ExitOpenFailed;
    // A reply too long to be one is as little a page as one that fails its CRC: the device answered, wrongly.
    if (error.kind == ExchangeError::BadChecksum || error.kind == ExchangeError::ReplyTooLong)
        return ExitBadChecksum;
    // Every remaining kind of failure ends here, so a kind added later counts as no reply until it
    // gets a test of its own above.
    return ExitNoReply;
}

bool useColour(ColourMode mode, bool stdoutIsTerminal, const QByteArray &noColor)
{
    switch (mode) {
    case ColourMode::Always:
        return true;
    case ColourMode::Never:
        return false;
    case ColourMode::Auto:
        break;
    }
    // Only Auto gets this far. The value of NO_COLOR is not interpreted: "0" turns colour off just
    // as "1" does.
    return stdoutIsTerminal && noColor.isEmpty();
}

namespace {

// With its offset from UTC, so a log collected from several boxes sorts; UTC itself as "Z".
QString isoTime(const QDateTime &time)
{
    return TextRules::isoTime(time, true);
}

// The line feed is the page's own line break.
bool isControl(QChar c)
{
    return TextRules::isControl(c.unicode()) && c != QLatin1Char('\n');
}

// Empty input stays empty instead of becoming a blank line, and a line break already at the end is
// not doubled.
QByteArray withLineBreak(QByteArray bytes)
{
    if (!bytes.isEmpty() && !bytes.endsWith('\n'))
        bytes += '\n';
    return bytes;
}

} // namespace

QString terminalSafeHtml(const QString &html)
{
    if (std::none_of(html.cbegin(), html.cend(), isControl))
        return html;
    QString safe;
    safe.reserve(html.size() + 16);
    for (const QChar c : html) {
        // The code is padded to two hex digits: BEL, 7, becomes "&#x07;" and ESC, 27, becomes
        // "&#x1B;".
        if (isControl(c))
            safe += QStringLiteral("&#x%1;").arg(
                QString::number(c.unicode(), 16).toUpper().rightJustified(2, QLatin1Char('0')));
        else
            safe += c;
    }
    return safe;
}

QJsonObject pageJson(const QByteArray &frame, const QDateTime &time)
{
    const QVector<Page::Run> runs = Page::decodeFrame(frame.constData(), frame.size());
    QJsonArray runArray;
    for (const Page::Run &run : runs) {
        const Page::Colours c = Page::colours(run.code);
        runArray.append(QJsonObject{
            {QStringLiteral("code"), run.code},
            {QStringLiteral("foreground"), Page::colourName(c.foreground)},
            {QStringLiteral("background"), Page::colourName(c.background)},
            {QStringLiteral("text"), run.text},
        });
    }
    // A frame may be shorter than its three header bytes. Each is read only if the size allows,
    // and a missing one is reported as 0, so "bytes" is what tells a real 0 from an absent byte.
    // The uchar cast keeps 0xFF at 255 where plain char is signed.
    return QJsonObject{
        {QStringLiteral("address"), frame.size() > 0 ? int(uchar(frame.at(0))) : 0},
        {QStringLiteral("command"), frame.size() > 1 ? int(uchar(frame.at(1))) : 0},
        {QStringLiteral("subcommand"), frame.size() > 2 ? int(uchar(frame.at(2))) : 0},
        {QStringLiteral("bytes"), frame.size()},
        {QStringLiteral("time"), isoTime(time)},
        {QStringLiteral("text"), Page::plainText(runs)},
        {QStringLiteral("runs"), runArray},
    };
}

QByteArray renderPage(Format format, const QByteArray &frame, bool colour, const QDateTime &time,
                      const QByteArray &request, bool terminal)
{
    switch (format) {
    case Format::Html: {
        // A terminal reads the HTML as well as shows it: the device's control bytes go as character references.
        const QString html = Page::html(Page::decodeFrame(frame.constData(), frame.size()));
        return withLineBreak((terminal ? terminalSafeHtml(html) : html).toUtf8());
    }
    case Format::Json: {
        QJsonObject page = pageJson(frame, time);
        addRequested(&page, request);
        return escapeJson(QJsonDocument(page).toJson(QJsonDocument::Compact)) + '\n';
    }
    case Format::Text:
    case Format::Log: // a page's own text where a log line is not made of the exchange
    case Format::Csv:
        break;
    }
    return Page::terminalText(frame, colour).toUtf8();
}

// A short request adds only the fields it has bytes for, and an empty one adds none. Unlike the
// header fields of pageJson, a missing byte here means a missing key, not a 0.
void addRequested(QJsonObject *page, const QByteArray &request)
{
    const QLatin1String requested[] = {QLatin1String("requested_address"), QLatin1String("requested_command"),
                                       QLatin1String("requested_sub")};
    for (int i = 0; i < 3 && i < request.size(); ++i)
        page->insert(requested[i], int(uchar(request.at(i))));
}

QByteArray escapeJson(const QByteArray &json)
{
    // C0 is QJsonDocument's own; the rest would go raw. A line read on a terminal should carry none of them.
    const auto escaped = [](QChar c) {
        const char16_t u = c.unicode();
        // The lower bound of 0x7F leaves the JSON's own syntax and the escapes already in it
        // alone, since both are plain ASCII.
        return (u >= 0x7F && TextRules::misleadsReader(u)) || u == 0x2028 || u == 0x2029;
    };
    const QString text = QString::fromUtf8(json);
    if (std::none_of(text.cbegin(), text.cend(), escaped))
        return json;
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (escaped(c))
            out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out.toUtf8();
}

QString watchStatus(int failures, const QDateTime &lastPage)
{
    const QString count = QStringLiteral("%1 failed").arg(failures);
    if (!lastPage.isValid())
        return count;
    return count + QStringLiteral(" \u00b7 ") + lastPage.toString(QStringLiteral("HH:mm:ss"));
}

QByteArray failureJson(const QString &message, int status, const QDateTime &time)
{
    const QJsonObject o{
        {QStringLiteral("time"), isoTime(time)},
        {QStringLiteral("error"), message},
        {QStringLiteral("exit"), status},
    };
    return escapeJson(QJsonDocument(o).toJson(QJsonDocument::Compact)) + '\n';
}

QByteArray watchHeader(const QDateTime &time)
{
    return QByteArrayLiteral("--- ") + time.toString(Qt::ISODateWithMs).toUtf8() + '\n';
}

QString lateAddresses(const QList<int> &addresses)
{
    if (addresses.isEmpty())
        return QString();
    QList<int> sorted = addresses;
    std::sort(sorted.begin(), sorted.end());
    // std::unique only drops equal neighbours, hence the sort before it. Without this a repeated
    // address would break a run in two.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    // Runs of consecutive addresses, "1–3", apart by commas.
    QStringList runs;
    // From 1, 2, 3, 7 the first pass starts at i = 0, moves j to 2 and adds "1–3"; the next starts
    // at i = 3 and adds "7". The loop header has no increment because each pass jumps past the run
    // it wrote.
    for (int i = 0; i < sorted.size();) {
        int j = i;
        while (j + 1 < sorted.size() && sorted.at(j + 1) == sorted.at(j) + 1)
            ++j;
        runs << (j == i ? QString::number(sorted.at(i))
                        : QStringLiteral("%1\u2013%2").arg(sorted.at(i)).arg(sorted.at(j)));
        i = j + 1;
    }
    return QStringLiteral("%1 %2 answered late (under the next address): try a longer --timeout")
        .arg(sorted.size() == 1 ? QStringLiteral("address") : QStringLiteral("addresses"),
             runs.join(QStringLiteral(", ")));
}

QByteArray scanLine(Format format, int address, int bytes)
{
    if (format == Format::Json) {
        const QJsonObject o{{QStringLiteral("address"), address}, {QStringLiteral("bytes"), bytes}};
        return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    }
    return QByteArray::number(address) + ' ' + QByteArray::number(bytes) + " bytes\n";
}

// The clearing comes after the text, so the tail of a longer previous line disappears without the
// line blinking empty first.
QByteArray scanProgress(int address, int done, int total)
{
    return "\rscanning adr=" + QByteArray::number(address) + " (" + QByteArray::number(done) + '/' +
           QByteArray::number(total) + ')' + clearToEndOfLine;
}

bool writeText(FILE *stream, const QByteArray &utf8, QString *error)
{
#ifdef Q_OS_WIN
    const auto handle = HANDLE(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    // GetConsoleMode fails for a file or a pipe, which then takes the byte path below.
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        std::fflush(stream); // what went out through the stream's buffer stays before this
        const QString text = QString::fromUtf8(utf8);
        const auto *next = reinterpret_cast<const wchar_t *>(text.utf16());
        qsizetype left = text.size();
        while (left > 0) {
            // In pieces the console takes at once, a surrogate pair never split between two.
            DWORD piece = DWORD(qMin<qsizetype>(left, 8192));
            // With 10000 units left and a high surrogate at index 8191, this piece shrinks to 8191
            // and the pair opens the next one. The last piece is never shortened, so a piece
            // cannot become empty.
            if (piece < left && QChar::isHighSurrogate(ushort(next[piece - 1])))
                --piece;
            DWORD written = 0;
            // Zero units written counts as failure, because the loop would otherwise never end.
            if (!WriteConsoleW(handle, next, piece, &written, nullptr) || written == 0) {
                if (error)
                    *error = qt_error_string(int(GetLastError())).trimmed();
                return false;
            }
            next += written;
            left -= written;
        }
        return true;
    }
#endif
    if (utf8.isEmpty())
        return true;
    // Cleared so that an old error is not reported as this one; if it is still 0 after a failure,
    // the message is the plain "write failed".
    errno = 0;
    const size_t written = std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stream);
    // fwrite may only fill the stream's buffer, so a full disk can first show in the flush.
    if (written == size_t(utf8.size()) && std::fflush(stream) == 0)
        return true;
    // A full disk, a reader that went away, a descriptor that is not open.
    const int code = errno;
    // Resets the stream's error flag for later writes. errno is saved before this, as a library
    // call may change it.
    std::clearerr(stream);
    if (error)
        *error = code != 0 ? QString::fromLocal8Bit(std::strerror(code)) : QStringLiteral("write failed");
    return false;
}

} // namespace Cli
