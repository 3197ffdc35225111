#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <optional>

// The small rules for text that more than one part of the tool writes or reads: which characters are controls,
// how HTML, times, endpoints and numbers on a command line are written. Pure: no I/O, QtCore only.
namespace TextRules {

// A control character: C0 (U+0000..U+001F), DEL (U+007F) or C1 (U+0080..U+009F). It acts on a terminal or a
// line instead of showing.
constexpr bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// A bidirectional control: U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069. It changes the order the text
// around it shows in.
constexpr bool isBidiControl(char16_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// A zero-width character: U+200B..U+200D, U+2060, U+FEFF. It is part of the text but cannot be seen.
constexpr bool isZeroWidth(char16_t c)
{
    return (c >= 0x200B && c <= 0x200D) || c == 0x2060 || c == 0xFEFF;
}

// For text that reaches a person: a character that does not show as itself or changes how the text around it
// reads (a control character, a bidi control, a zero-width character).
constexpr bool misleadsReader(char16_t c)
{
    return isControl(c) || isBidiControl(c) || isZeroWidth(c);
}

// Appends c to HTML text, "<" and "&" escaped, so that the device's text (even "&lt;") shows as it stands.
void appendHtmlEscaped(QString &html, QChar c);

// ISO 8601 with milliseconds and the offset from UTC: the wall time at the time's own offset, then the offset,
// "2026-12-16T16:30:01.456+01:00". A zero offset is "+00:00", or "Z" with utcAsZ. An invalid time gives an empty
// string with utcAsZ.
QString isoTime(const QDateTime &time, bool utcAsZ = false);

// "host:port", with a host that holds a ":" (an IPv6 address) in brackets: "[::1]:10001".
QString endpoint(const QString &host, quint16 port);

// Whether text is one or more of the digits 0..9 and nothing else: no sign, no blank, no second number.
bool isDigits(const QString &text);
// text as a number from min to max when it is digits only (isDigits()); nullopt otherwise, also for a number of
// more digits than any integer holds.
std::optional<qint64> digitsNumber(const QString &text, qint64 min, qint64 max);

// Whether the argument after an option whose value may be left out (--live, --watch) is that option's value: a
// whole number as written, digits with or without a sign, so that a wrong one is told as a wrong value instead
// of being read as an option of its own; a command or an option stands on its own.
bool isOptionalValue(const QString &next);

} // namespace TextRules
