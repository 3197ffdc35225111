/*
 * Stateless helpers that write characters, times and endpoints as text and read decimal numbers
 * back, where both number readers rest on isDigits(), so digitsNumber() can subtract '0' from each
 * character unchecked.
 */
#include "textrules.h"

#include <algorithm>

namespace TextRules {

void appendHtmlEscaped(QString &html, QChar c)
{
    if (c == QLatin1Char('<'))
        html += QLatin1String("&lt;");
    else if (c == QLatin1Char('&'))
        html += QLatin1String("&amp;");
    else
        html += c;
}

QString isoTime(const QDateTime &time, bool utcAsZ)
{
    // The conversion to a fixed offset makes Qt write that offset; a local time would be written
    // without one.
    if (utcAsZ)
        return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
    const int offset = time.offsetFromUtc();
    // The wall time at that offset, written with the offset itself: Qt would write "Z" for UTC.
    const QDateTime wall = time.toUTC().addSecs(offset);
    // The sign is written separately, so both parts come from the absolute value: -12600 seconds
    // is 210 minutes, hence "-03:30".
    const int minutes = qAbs(offset) / 60;
    return wall.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString endpoint(const QString &host, quint16 port)
{
    const QString shown = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return shown + QLatin1Char(':') + QString::number(port);
}

bool isDigits(const QString &text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(),
                                          [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

std::optional<qint64> digitsNumber(const QString &text, qint64 min, qint64 max)
{
    if (!isDigits(text))
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        value = value * 10 + (c.unicode() - '0');
        if (value > max)
            return std::nullopt; // also before it could overflow
    }
    // Checked only after the last digit, since a prefix may be too small: with min 10, "12" passes
    // through 1. Leading zeros are accepted, so "007" is 7.
    if (value < min)
        return std::nullopt;
    return value;
}

bool isOptionalValue(const QString &next)
{
    const bool signed_ = next.startsWith(QLatin1Char('-')) || next.startsWith(QLatin1Char('+'));
    // Just one sign is set aside: "-5" passes, while "-" leaves nothing and "--live" leaves
    // "-live", both refused.
    return isDigits(signed_ ? next.mid(1) : next);
}

} // namespace TextRules
