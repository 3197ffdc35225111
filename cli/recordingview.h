#pragma once

#include "exchange.h"
#include "options.h"
#include "recording.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QString>

// How quilvex-cli shows the exchanges of a recording (and of a live --watch) to the engineer who reads them: one
// line each, a CSV row, a JSON record, a summary. Pure: exchanges in, bytes out. Every text that came from the
// file is marked (Connection::visible) or, in JSON, escaped, so that a recording cannot act on the terminal or
// the spreadsheet it is read in.
namespace Cli {

// What a line shows beside the exchange itself: the time since the one before it (-1: none before it), and
// whether the recording's line number is known (a live exchange has none: "-").
struct ExchangeContext {
    qint64 sinceMs = -1;
    bool fromFile = true;
    bool hex = false; // each chunk's bytes with their offsets
};

// The reply's first byte, in ms from the request (-1: nothing came), and the longest silence between two chunks
// (-1: fewer than two).
qint64 firstByteMs(const Recording::Exchange &exchange);
qint64 longestGapMs(const Recording::Exchange &exchange);

// One exchange as a line of the log: "12 2026-12-17T10:00:00.123+01:00 +1.002s <> adr=127 NoReply len=0
// first=- gap=- No reply from the device", then with hex one indented line per chunk, "  +12ms 7f 42 00".
QByteArray logLine(const Recording::Exchange &exchange, const ExchangeContext &context);

// RFC 4180: the header row and one row per exchange, CRLF line ends. The same columns as the log, in numbers.
QByteArray csvHeader(bool hex);
QByteArray csvRow(const Recording::Exchange &exchange, const ExchangeContext &context);
// One field, quoted where it has to be; a field a spreadsheet would run as a formula ("=", "+", "-", "@" first)
// gets a "'" in front, inside the quotes.
QString csvField(const QString &text);

// What a replay's JSON record of an exchange carries beyond the page (or, for a failure, in place of it): the
// line, the outcome kind, the request in hex, the mode, the length, the chunks and the message.
void addExchangeFields(QJsonObject *record, const Recording::Exchange &exchange, const ExchangeContext &context);
QByteArray failureJson(const Recording::Exchange &exchange, const ExchangeContext &context, int status);
// A page's JSON (renderPage's) with the exchange's fields beside it.
QByteArray pageJson(const QByteArray &frame, const Recording::Exchange &exchange, const ExchangeContext &context);

// The marker where a later recording into the same file starts: "--- recording started 2026-... by quilvex
// 1.2 (line 40)".
QByteArray runMarker(const Recording::Header &header, int line);

// What the cut-off lines left out: "2 exchanges left out: their lines are cut off".
QString leftOut(int exchanges);

// The exchanges that a replay shows: all of them, or those the filters let pass.
bool passes(const ReplayFilter &filter, const Recording::Exchange &exchange);
// The events (a device of a line lost or back) it shows: those within the times and of the address asked for;
// none when it shows only some outcomes.
bool passes(const ReplayFilter &filter, const Recording::Event &event);

// An event as a replay shows it in text and log: "--- 2026-12-17T02:14:07.031+01:00 adr=5 lost (no page for
// 3.0 s) (line 12)"; json: the record quilvex-cli --addresses writes live, with the line.
QByteArray eventMarker(const Recording::Event &event, const ExchangeContext &context);
QByteArray eventJson(const Recording::Event &event, const ExchangeContext &context);

// Exchanges by outcome and by address, the first and the last time, and the longest time between two pages.
class ReplaySummary
{
public:
    void add(const Recording::Exchange &exchange);
    QByteArray render(Format format) const;

    int count() const { return mCount; }
    qint64 longestPageGapMs() const { return mLongestPageGapMs; }

private:
    struct PerAddress {
        int exchanges = 0;
        int pages = 0;
    };
    int mCount = 0;
    QMap<QString, int> mByOutcome;
    QMap<int, PerAddress> mByAddress; // -1: no request went out
    QDateTime mFirst;
    QDateTime mLast;
    QDateTime mLastPage;
    qint64 mLongestPageGapMs = -1;
    QDateTime mGapFrom;
    QDateTime mGapTo;
};

} // namespace Cli
