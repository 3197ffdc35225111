#pragma once

#include "exchangeerror.h"
#include "options.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <cstdio>

// What quilvex-cli writes, as pure functions of what happened: no I/O, so each can be checked on its own; and the
// one function that writes it.
namespace Cli {

// Exit statuses a script can rely on.
enum ExitStatus {
    ExitPage = 0,
    ExitNoReply = 1,
    ExitUsage = 2,
    ExitBadChecksum = 3,
    ExitOpenFailed = 4,
    ExitOutputFailed = 5,  // stdout could not be written: a full disk, a closed pipe, a closed descriptor
    ExitInterrupted = 130, // 128 + SIGINT, as a shell reports it
};

// The status for an exchange's outcome (None: a page).
int exitStatus(const ExchangeError &error);

// Whether text gets colour: always, never, or (auto) when stdout is a terminal and NO_COLOR (its value given,
// empty when unset) is unset or empty.
bool useColour(ColourMode mode, bool stdoutIsTerminal, const QByteArray &noColor);

// One page as written on stdout, always ending in a line break, decoded once from the accepted reply frame: text
// (coloured or not), with every control character but the line break (ESC, CR, DEL, ...) shown as "?" so that the
// device cannot drive the terminal; the page's HTML (Page::html), and for a terminal its terminalSafeHtml(); or
// one line of JSON (pageJson), in which control characters are escaped.
// JSON also carries what the request asked (its address, command and sub-command: requested_address,
// requested_command, requested_sub), beside what the reply's header names.
QByteArray renderPage(Format format, const QByteArray &frame, bool colour, const QDateTime &time,
                      const QByteArray &request = QByteArray(), bool terminal = false);

// The page's HTML for a terminal: every control character but the line break (ESC, CR, BEL, NUL, DEL, the C1
// range) written as a character reference ("&#x1B;"), so the device cannot drive the terminal and the HTML still
// means what it did. A file or a pipe gets the HTML byte for byte.
QString terminalSafeHtml(const QString &html);

// A page as JSON: address, command, sub-command and byte count from the reply frame, the time it came, its plain text
// and its runs (colour code, foreground and background as "#rrggbb", text).
QJsonObject pageJson(const QByteArray &frame, const QDateTime &time);

// JSON text with every character that could act on a terminal or mislead its reader (DEL, C1, bidi and
// zero-width characters, the line and paragraph separators) written as "\u202e". QJsonDocument escapes C0 but
// leaves the rest raw; these can only stand inside strings, so the JSON still means exactly what it did.
QByteArray escapeJson(const QByteArray &json);

// Puts what the request asked (requested_address, requested_command, requested_sub) into a page's JSON.
void addRequested(QJsonObject *page, const QByteArray &request);

// The line before each page of --watch: "--- " and the time.
QByteArray watchHeader(const QDateTime &time);

// What --watch says after a failure, as the window's status bar does: "3 failed · 12:03:04" with the time of the
// last page, or "3 failed" before the first.
QString watchStatus(int failures, const QDateTime &lastPage);

// A failed exchange as one line of JSON, so a JSON log has a line for every exchange:
// {"time": ..., "error": message, "exit": status}.
QByteArray failureJson(const QString &message, int status, const QDateTime &time);

// Terminal control: cursor home and clear the screen, so --watch redraws in place; clear from the cursor to the
// end of its line; back to the line's start and clear it, so the next text takes the line over.
extern const QByteArray clearScreen;
extern const QByteArray clearToEndOfLine;
extern const QByteArray clearLine;

// The addresses that answered a scan only under the next address, as the scan's last words: "addresses 1–3
// answered late (under the next address): try a longer --timeout"; "address 5 ..." for one, "1, 3, 7–9" for
// several runs. Empty when there are none.
QString lateAddresses(const QList<int> &addresses);

// A line for an address that answered a scan: "127 57 bytes", or a JSON object with address and bytes.
QByteArray scanLine(Format format, int address, int bytes);

// The progress of a scan, for a terminal's stderr: the line is rewritten in place ("\r", clear to its end).
QByteArray scanProgress(int address, int done, int total);

// Writes UTF-8 text on stdout or stderr, all of it, and says whether it went out; error gets why not (the system's
// words, "No space left on device"). A Windows console gets the text as characters (WriteConsoleW), whatever its
// output code page: bytes would be read in that code page, and not every console takes UTF-8 as one. A file, a
// pipe, and every stream on other systems get the UTF-8 bytes.
bool writeText(FILE *stream, const QByteArray &utf8, QString *error = nullptr);

} // namespace Cli
