/*
 * Prints the exchanges and line events of a recording as log lines, CSV rows, JSON records or a
 * summary. The passes overloads decide whether an exchange or an event gets through a filter, and
 * the other functions format a single item or, in ReplaySummary, collect counts with add and print
 * them with render. Throughout, -1 stands for a value that does not exist, such as the address of
 * an exchange without a request, and each format has its own way to show that. JSON records start
 * from the same fields as live output and gain the recording's details through addExchangeFields.
 */
#include "recordingview.h"

#include "connection.h"
#include "lineview.h"
#include "output.h"
#include "textrules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>

namespace Cli {

namespace {

// Used by the log, the CSV, the markers and the text summary; the JSON records call
// TextRules::isoTime themselves with true as its second argument. An invalid time becomes an empty
// string.
QString isoTime(const QDateTime &time)
{
    return time.isValid() ? TextRules::isoTime(time) : QString();
}

// The address asked: the request's first byte; -1 when no request went out.
int addressOf(const Recording::Exchange &exchange)
{
    return exchange.request.isEmpty() ? -1 : int(uchar(exchange.request.at(0)));
}

// Negative means there is no value, and the unit goes with it: 12 with "ms" gives "12ms", -1 gives
// "-". Zero is a value like any other.
QString numberOrDash(qint64 value, const char *unit = "")
{
    return value < 0 ? QStringLiteral("-") : QString::number(value) + QLatin1String(unit);
}

// The CSV counterpart of numberOrDash: an empty cell, so that a column of numbers holds nothing
// else.
QString numberOrEmpty(qint64 value)
{
    return value < 0 ? QString() : QString::number(value);
}

// A separator of 0 means none: the bytes 7F 42 give "7f42", and with a space "7f 42".
QString hexBytes(const QByteArray &bytes, char separator)
{
    return QString::fromLatin1(separator ? bytes.toHex(separator) : bytes.toHex());
}

// "+1.002s"
QString sinceText(qint64 ms)
{
    if (ms < 0)
        return QStringLiteral("-");
    // The remainder is padded to three digits, so 1002 ms reads "+1.002s" and not "+1.2s". Seconds
    // are not split into minutes: 61005 ms is "+61.005s".
    return QStringLiteral("+%1.%2s").arg(ms / 1000).arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// "1 page", "2 pages"
QString counted(int n, const char *noun)
{
    return QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(noun), n == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

qint64 firstByteMs(const Recording::Exchange &exchange)
{
    return exchange.chunks.isEmpty() ? -1 : exchange.chunks.constFirst().atMs;
}

// Chunks at 12, 15 and 40 ms give 25. The wait before the first chunk is not a gap, so fewer than
// two chunks leave the result at -1.
qint64 longestGapMs(const Recording::Exchange &exchange)
{
    qint64 longest = -1;
    for (int i = 1; i < exchange.chunks.size(); ++i)
        longest = qMax<qint64>(longest, exchange.chunks.at(i).atMs - exchange.chunks.at(i - 1).atMs);
    return longest;
}

// The fields stand in a fixed order, with "-" for an absent number or mode. The message comes last
// because it is optional and may contain spaces, which also separate the fields. With hex, each
// chunk follows on an indented line of its own.
QByteArray logLine(const Recording::Exchange &exchange, const ExchangeContext &context)
{
    const int address = addressOf(exchange);
    QStringList fields{
        context.fromFile ? QString::number(exchange.line) : QStringLiteral("-"),
        isoTime(exchange.time),
        sinceText(context.sinceMs),
        Recording::modeText(exchange.mode).isEmpty() ? QStringLiteral("-") : Recording::modeText(exchange.mode),
        QStringLiteral("adr=") + numberOrDash(address),
        Recording::outcomeText(exchange.outcome),
        QStringLiteral("len=") + QString::number(exchange.replyLength()),
        QStringLiteral("first=") + numberOrDash(firstByteMs(exchange), "ms"),
        QStringLiteral("gap=") + numberOrDash(longestGapMs(exchange), "ms"),
    };
    if (!exchange.message.isEmpty())
        fields << Connection::visible(exchange.message);
    QString line = fields.join(QLatin1Char(' ')) + QLatin1Char('\n');
    if (context.hex) {
        for (const Recording::Chunk &chunk : exchange.chunks)
            line += QStringLiteral("  +%1ms %2\n").arg(chunk.atMs).arg(hexBytes(chunk.bytes, ' '));
    }
    return line.toUtf8();
}

QString csvField(const QString &text)
{
    static const QString formulaStarts = QStringLiteral("=+-@");
    // A spreadsheet may evaluate a cell that starts with one of these characters. Such a text gets
    // an apostrophe in front and is always quoted: -5 becomes "'-5" with its quotes. A quote
    // inside a quoted field is doubled, so a"b becomes "a""b".
    const bool formula = !text.isEmpty() && formulaStarts.contains(text.at(0));
    const bool quoted = formula || text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
                        text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
    if (!quoted)
        return text;
    QString field = text;
    field.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + (formula ? QStringLiteral("'") : QString()) + field + QLatin1Char('"');
}

QByteArray csvHeader(bool hex)
{
    QByteArray header("line,time,since_previous_ms,mode,address,outcome,length,first_byte_ms,longest_gap_ms,message");
    if (hex)
        header += ",chunks";
    return header + "\r\n";
}

// The order of the fields has to match the names in csvHeader, and context.hex has to be the value
// given there, or the cells end up under the wrong columns.
QByteArray csvRow(const Recording::Exchange &exchange, const ExchangeContext &context)
{
    QStringList fields{
        context.fromFile ? QString::number(exchange.line) : QString(),
        isoTime(exchange.time),
        numberOrEmpty(context.sinceMs),
        Recording::modeText(exchange.mode),
        numberOrEmpty(addressOf(exchange)),
        Recording::outcomeText(exchange.outcome),
        QString::number(exchange.replyLength()),
        numberOrEmpty(firstByteMs(exchange)),
        numberOrEmpty(longestGapMs(exchange)),
        Connection::visible(exchange.message),
    };
    // The cell is added even when the exchange has no chunks, so all rows keep the same number of
    // columns.
    if (context.hex) {
        // "12:7f4200 15:b870", one cell.
        QStringList chunks;
        for (const Recording::Chunk &chunk : exchange.chunks)
            chunks << QStringLiteral("%1:%2").arg(chunk.atMs).arg(hexBytes(chunk.bytes, 0));
        fields << chunks.join(QLatin1Char(' '));
    }
    // Quoting is done for each field before the join; afterwards a comma in a message could not be
    // told from a separator.
    for (QString &field : fields)
        field = csvField(field);
    return fields.join(QLatin1Char(',')).toUtf8() + "\r\n";
}

// Call this after the record's other fields are in place. It looks for "requested_address" and
// "error" to avoid writing the address or the message a second time, and it can only see what is
// already there.
void addExchangeFields(QJsonObject *record, const Recording::Exchange &exchange, const ExchangeContext &context)
{
    QJsonArray chunks;
    for (const Recording::Chunk &chunk : exchange.chunks)
        chunks.append(
            QJsonObject{{QStringLiteral("at_ms"), chunk.atMs}, {QStringLiteral("hex"), hexBytes(chunk.bytes, 0)}});
    const int address = addressOf(exchange);
    if (context.fromFile)
        record->insert(QStringLiteral("line"), exchange.line);
    record->insert(QStringLiteral("kind"), Recording::outcomeText(exchange.outcome));
    record->insert(QStringLiteral("mode"), Recording::modeText(exchange.mode));
    record->insert(QStringLiteral("request"), hexBytes(exchange.request, 0));
    // A page's record has this key from addRequested; a failure's record gets it here. With no
    // request there is no key at all.
    if (address >= 0 && !record->contains(QLatin1String("requested_address")))
        record->insert(QStringLiteral("requested_address"), address);
    record->insert(QStringLiteral("length"), exchange.replyLength());
    record->insert(QStringLiteral("chunks"), chunks);
    // An unknown interval is left out, not written as -1.
    if (context.sinceMs >= 0)
        record->insert(QStringLiteral("since_previous_ms"), context.sinceMs);
    // A failure's record has it as its "error" already.
    if (!exchange.message.isEmpty() && !record->contains(QLatin1String("error")))
        record->insert(QStringLiteral("message"), exchange.message);
}

QByteArray failureJson(const Recording::Exchange &exchange, const ExchangeContext &context, int status)
{
    // The live failure record's fields first, so a reader of either finds them in the same place.
    QJsonObject record{
        {QStringLiteral("time"), TextRules::isoTime(exchange.time, true)},
        {QStringLiteral("error"), exchange.message},
        {QStringLiteral("exit"), status},
    };
    addExchangeFields(&record, exchange, context);
    return escapeJson(QJsonDocument(record).toJson(QJsonDocument::Compact)) + '\n';
}

QByteArray pageJson(const QByteArray &frame, const Recording::Exchange &exchange, const ExchangeContext &context)
{
    // Two arguments select the overload for live pages, so a replayed page has all the fields of a
    // live one before the recording's are added.
    QJsonObject record = pageJson(frame, exchange.time);
    addRequested(&record, exchange.request);
    addExchangeFields(&record, exchange, context);
    return escapeJson(QJsonDocument(record).toJson(QJsonDocument::Compact)) + '\n';
}

QByteArray runMarker(const Recording::Header &header, int line)
{
    const QString by = header.version.isEmpty() ? header.program : header.program + QLatin1Char(' ') + header.version;
    return QStringLiteral("--- recording started %1 by %2 (line %3)\n")
        .arg(header.started.isValid() ? isoTime(header.started) : QStringLiteral("(no time)"),
             Connection::visible(by.isEmpty() ? QStringLiteral("an unnamed program") : by))
        .arg(line)
        .toUtf8();
}

QString leftOut(int exchanges)
{
    return exchanges == 1 ? QStringLiteral("1 exchange left out: its line is cut off")
                          : QStringLiteral("%1 exchanges left out: their lines are cut off").arg(exchanges);
}

// Both time bounds are inclusive: an exchange at exactly since or until passes. One without a
// request has address -1 and so drops out as soon as the filter names an address.
bool passes(const ReplayFilter &filter, const Recording::Exchange &exchange)
{
    if (!filter.outcomes.isEmpty() && !filter.outcomes.contains(exchange.outcome))
        return false;
    if (filter.since.isValid() && exchange.time < filter.since)
        return false;
    if (filter.until.isValid() && exchange.time > filter.until)
        return false;
    if (filter.address >= 0 && addressOf(exchange) != filter.address)
        return false;
    return true;
}

bool passes(const ReplayFilter &filter, const Recording::Event &event)
{
    // An event has no outcome that could match, so a filter on outcomes removes all events.
    if (!filter.outcomes.isEmpty())
        return false;
    if (filter.since.isValid() && event.time < filter.since)
        return false;
    if (filter.until.isValid() && event.time > filter.until)
        return false;
    return filter.address < 0 || event.address == filter.address;
}

QByteArray eventMarker(const Recording::Event &event, const ExchangeContext &context)
{
    QString text = QStringLiteral("--- ") + isoTime(event.time) + QLatin1Char(' ') +
                   lineEvent(event.lost, event.address, event.goneMs);
    if (context.fromFile)
        text += QStringLiteral(" (line %1)").arg(event.line);
    return text.toUtf8() + '\n';
}

QByteArray eventJson(const Recording::Event &event, const ExchangeContext &context)
{
    // The live event's JSON is parsed back into an object so that fields can be added to it.
    // Parsing turns escapes into the characters they stand for, which is why the result goes
    // through escapeJson again below.
    QJsonObject record =
        QJsonDocument::fromJson(lineEventJson(event.lost, event.address, event.goneMs, event.time)).object();
    if (context.fromFile)
        record.insert(QStringLiteral("line"), event.line);
    record.insert(QStringLiteral("connection"), event.connection);
    return escapeJson(QJsonDocument(record).toJson(QJsonDocument::Compact)) + '\n';
}

void ReplaySummary::add(const Recording::Exchange &exchange)
{
    ++mCount;
    ++mByOutcome[Recording::outcomeText(exchange.outcome)];
    // Exchanges without a request are counted together under the key -1, which render shows as
    // "none asked" or null.
    PerAddress &address = mByAddress[addressOf(exchange)];
    ++address.exchanges;
    if (!mFirst.isValid() || exchange.time < mFirst)
        mFirst = exchange.time;
    if (!mLast.isValid() || exchange.time > mLast)
        mLast = exchange.time;
    // Failures count in the totals and in the first and last times, but do not end a gap between
    // pages.
    if (!exchange.isPage())
        return;
    ++address.pages;
    if (mLastPage.isValid()) {
        // Measured from the page added just before, whatever its address, so exchanges have to be
        // added in time order. Pages at 12:00:00, 12:00:05 and 12:01:00 with failures among them
        // give gaps of 5000 and 55000 ms, and the second is kept.
        const qint64 gap = mLastPage.msecsTo(exchange.time);
        if (gap > mLongestPageGapMs) {
            mLongestPageGapMs = gap;
            mGapFrom = mLastPage;
            mGapTo = exchange.time;
        }
    }
    mLastPage = exchange.time;
}

// JSON gets one line; every other format gets the text form.
QByteArray ReplaySummary::render(Format format) const
{
    if (format == Format::Json) {
        QJsonObject byOutcome;
        for (auto it = mByOutcome.cbegin(); it != mByOutcome.cend(); ++it)
            byOutcome.insert(it.key(), it.value());
        QJsonArray byAddress;
        for (auto it = mByAddress.cbegin(); it != mByAddress.cend(); ++it) {
            QJsonObject a{{QStringLiteral("exchanges"), it->exchanges}, {QStringLiteral("pages"), it->pages}};
            // A default QJsonValue is null, which keeps the -1 used as a key out of the output.
            a.insert(QStringLiteral("address"), it.key() < 0 ? QJsonValue() : QJsonValue(it.key()));
            byAddress.append(a);
        }
        QJsonObject o{
            {QStringLiteral("exchanges"), mCount},
            {QStringLiteral("by_outcome"), byOutcome},
            {QStringLiteral("by_address"), byAddress},
            {QStringLiteral("first"), mFirst.isValid() ? QJsonValue(TextRules::isoTime(mFirst, true)) : QJsonValue()},
            {QStringLiteral("last"), mLast.isValid() ? QJsonValue(TextRules::isoTime(mLast, true)) : QJsonValue()},
        };
        // These three keys are left out together when no gap was measured, whereas first and last
        // above are always present and may be null.
        if (mLongestPageGapMs >= 0) {
            o.insert(QStringLiteral("longest_page_gap_ms"), mLongestPageGapMs);
            o.insert(QStringLiteral("longest_page_gap_from"), TextRules::isoTime(mGapFrom, true));
            o.insert(QStringLiteral("longest_page_gap_to"), TextRules::isoTime(mGapTo, true));
        }
        return escapeJson(QJsonDocument(o).toJson(QJsonDocument::Compact)) + '\n';
    }
    QString text = QStringLiteral("exchanges: %1\n").arg(mCount);
    if (mCount > 0)
        text += QStringLiteral("first: %1\nlast:  %2\n").arg(isoTime(mFirst), isoTime(mLast));
    if (!mByOutcome.isEmpty()) {
        text += QStringLiteral("by outcome:\n");
        // Pages first, then the failures by name.
        const QString page = Recording::outcomeText(ExchangeError::None);
        // Without this check a recording with no pages would list them with a count of 0.
        if (mByOutcome.contains(page))
            text += QStringLiteral("  %1 %2\n").arg(page).arg(mByOutcome.value(page));
        for (auto it = mByOutcome.cbegin(); it != mByOutcome.cend(); ++it) {
            if (it.key() != page)
                text += QStringLiteral("  %1 %2\n").arg(it.key()).arg(it.value());
        }
    }
    if (!mByAddress.isEmpty()) {
        text += QStringLiteral("by address:\n");
        for (auto it = mByAddress.cbegin(); it != mByAddress.cend(); ++it)
            text += QStringLiteral("  %1: %2, %3\n")
                        .arg(it.key() < 0 ? QStringLiteral("none asked") : QStringLiteral("adr=%1").arg(it.key()),
                             counted(it->exchanges, "exchange"), counted(it->pages, "page"));
    }
    // sinceText puts a plus sign in front, which mid(1) takes off: "+61.005s" becomes "61.005s".
    if (mLongestPageGapMs >= 0)
        text += QStringLiteral("longest gap between pages: %1 (%2 to %3)\n")
                    .arg(sinceText(mLongestPageGapMs).mid(1), isoTime(mGapFrom), isoTime(mGapTo));
    else
        text += QStringLiteral("longest gap between pages: - (fewer than two pages)\n");
    return text.toUtf8();
}

} // namespace Cli
