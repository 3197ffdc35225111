/*
 * Turns an address list into numbers, and the health of a line's devices into table text, JSON
 * records and exit statuses. lineTable stacks a title, the heads, one lineRow per device and the
 * events; heads and rows share columns(), which keeps them aligned. No state is held between
 * calls: the current time comes in as an argument. For a round, lineStatus gives one status per
 * exchange and worstStatus reduces a list of them to one.
 */
#include "lineview.h"

#include "connection.h"
#include "output.h"
#include "page.h"
#include "recording.h"
#include "textrules.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace Cli {

namespace {

constexpr int TableWidth = 80;

// At most width characters: longer text ends in "…".
QString cut(const QString &text, int width)
{
    // Counts UTF-16 units, not bytes: at width 80, a text of 81 keeps its first 79 and gets the
    // ellipsis.
    if (text.size() <= width)
        return text;
    return text.left(qMax(0, width - 1)) + QChar(0x2026);
}

// The columns before the first line, each at its width: address, state, age, latency, pages, failures.
QString columns(const QString &address, const QString &state, const QString &age, const QString &latency,
                const QString &pages, const QString &failed)
{
    // A positive width aligns right, a negative one left. Widths are minimums, so a longer value
    // pushes the rest along; at their set widths the columns take 44 characters, leaving 36 of the
    // 80 for the first line.
    return QStringLiteral("%1 %2 %3 %4 %5 %6 ")
        .arg(address, 3)
        .arg(state, -9)
        .arg(age, 7)
        .arg(latency, 7)
        .arg(pages, 6)
        .arg(failed, 6);
}

} // namespace

bool parseAddressList(const QString &text, QList<int> *addresses)
{
    // Collected apart, so that the caller's list stays as it was when a later item is refused.
    QList<int> found;
    for (const QString &item : text.split(QLatin1Char(','))) {
        const QStringList ends = item.split(QLatin1Char('-'));
        if (ends.size() > 2)
            return false;
        const std::optional<qint64> from = TextRules::digitsNumber(ends.at(0), 0, 255);
        // A single number is a range to itself: "5" runs from 5 to 5.
        const std::optional<qint64> to = TextRules::digitsNumber(ends.value(1, ends.at(0)), 0, 255);
        if (!from || !to || *from > *to)
            return false;
        for (qint64 a = *from; a <= *to; ++a) {
            // Overlaps are dropped here and order comes from the sort: "5,1-3,2" gathers 5, 1, 2,
            // 3 and ends as 1, 2, 3, 5.
            if (!found.contains(int(a)))
                found << int(a);
        }
    }
    std::sort(found.begin(), found.end());
    *addresses = found;
    return true;
}

bool namesAddress(const QString &connection)
{
    for (const QString &item : connection.split(QLatin1Char(';'))) {
        const QStringList pieces = item.split(QLatin1Char('='));
        // "adr=" with nothing after it counts as well; a bare "adr" does not.
        if (pieces.size() >= 2 && pieces.at(0) == QLatin1String("adr"))
            return true;
    }
    return false;
}

QString ageText(qint64 ms)
{
    if (ms < 0)
        return QStringLiteral("-");
    // Each step cuts off rather than rounds: 9999 gives "9.9 s", 10000 "10 s", 119999 "119 s" and
    // 120000 "2 min".
    if (ms < 10000)
        return QStringLiteral("%1.%2 s").arg(ms / 1000).arg(ms % 1000 / 100);
    if (ms < 120000)
        return QStringLiteral("%1 s").arg(ms / 1000);
    if (ms < 120 * 60000)
        return QStringLiteral("%1 min").arg(ms / 60000);
    return QStringLiteral("%1 h").arg(ms / 3600000);
}

QString firstLine(const QByteArray &frame)
{
    return Page::terminalText(frame, false).section(QLatin1Char('\n'), 0, 0);
}

QString lineRowHead()
{
    return columns(QStringLiteral("ADR"), QStringLiteral("STATE"), QStringLiteral("AGE"), QStringLiteral("LATENCY"),
                   QStringLiteral("PAGES"), QStringLiteral("FAILED")) +
           QStringLiteral("FIRST LINE");
}

QString lineRow(const DeviceHealth &health, const QDateTime &now)
{
    // A page time later than now, as after the clock was set back, counts as age 0, because a
    // negative age means there was no page.
    const qint64 age = health.lastPageTime().isValid() ? qMax<qint64>(0, health.lastPageTime().msecsTo(now)) : -1;
    const int latency = health.lastLatencyMs();
    // Every outcome other than a page counts as failed: 10 exchanges with 8 pages show 2.
    const int pages = health.count(Recording::outcomeText(ExchangeError::None));
    const QString row = columns(QString::number(health.address()), DeviceHealth::stateName(health.state()),
                                ageText(age), latency < 0 ? QStringLiteral("-") : QStringLiteral("%1 ms").arg(latency),
                                QString::number(pages), QString::number(health.exchanges() - pages));
    const QString text =
        !health.lastPage().isEmpty() ? firstLine(health.lastPage()) : Connection::visible(health.lastFailure());
    // Cut last, after control characters are marked, so the limit applies to what is printed.
    return cut(row + text, TableWidth);
}

QByteArray lineTable(const LineView &view)
{
    QString title = Connection::visible(view.connection) + QStringLiteral(" \u00b7 ");
    title += view.devices.size() == 1 ? QStringLiteral("1 address")
                                      : QStringLiteral("%1 addresses").arg(view.devices.size());
    // An interval of 0 is a real one and is shown; only a negative value leaves it out.
    if (view.intervalMs >= 0)
        title += QStringLiteral(", every %1 ms").arg(view.intervalMs);
    if (view.roundMs >= 0)
        title += QStringLiteral(", round %1 ms").arg(view.roundMs);
    QString text = cut(title, TableWidth) + QLatin1Char('\n') + lineRowHead() + QLatin1Char('\n');
    for (const DeviceHealth &health : view.devices)
        text += lineRow(health, view.now) + QLatin1Char('\n');
    for (const QString &event : view.events)
        text += cut(Connection::visible(event), TableWidth) + QLatin1Char('\n');
    return text.toUtf8();
}

QString lineEvent(bool lost, int address, qint64 goneMs)
{
    return lost ? QStringLiteral("adr=%1 lost (no page for %2)").arg(address).arg(ageText(goneMs))
                : QStringLiteral("adr=%1 back (after %2)").arg(address).arg(ageText(goneMs));
}

QByteArray lineEventJson(bool lost, int address, qint64 goneMs, const QDateTime &time)
{
    // QJsonObject sorts its keys, so the record starts with "address" whatever the order here.
    const QJsonObject o{
        {QStringLiteral("time"), TextRules::isoTime(time, true)},
        {QStringLiteral("event"), lost ? QStringLiteral("lost") : QStringLiteral("back")},
        {QStringLiteral("address"), address},
        {QStringLiteral("gone_ms"), goneMs},
    };
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray lineFailureJson(int address, const QString &message, int status, const QDateTime &time)
{
    // failureJson's fields, and the address asked.
    const QJsonObject o{
        {QStringLiteral("time"), TextRules::isoTime(time, true)},
        {QStringLiteral("error"), message},
        {QStringLiteral("exit"), status},
        {QStringLiteral("address"), address},
    };
    // The message is free text, unlike the fixed words of lineEventJson, hence escapeJson; the
    // newline that ends the record is added after it.
    return escapeJson(QJsonDocument(o).toJson(QJsonDocument::Compact)) + '\n';
}

int lineStatus(int address, const ExchangeResult &result)
{
    if (DeviceHealth::judge(address, result).answered)
        return ExitPage;
    // A page that judge did not accept as this address's answer has no error to translate, so it
    // counts as no reply.
    return result.isPage() ? int(ExitNoReply) : exitStatus(result.error);
}

int worstStatus(const QList<int> &statuses)
{
    // Severity does not follow the numbers for every status: those not named here share rank 1,
    // below a bad checksum.
    const auto rank = [](int status) {
        switch (status) {
        case ExitOpenFailed:
            return 3;
        case ExitBadChecksum:
            return 2;
        case ExitPage:
            return 0;
        default:
            return 1;
        }
    };
    int worst = ExitPage;
    for (const int status : statuses) {
        // Strictly greater, so the first of equal rank stays; an empty list gives ExitPage.
        if (rank(status) > rank(worst))
            worst = status;
    }
    return worst;
}

} // namespace Cli
