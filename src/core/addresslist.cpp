/*
 * Converts between the operator's text for a set of device addresses and a list of numbers.
 * parse() collects the numbers and ranges in a bitset and reads it back, while format() sorts a
 * list and folds its runs into ranges that parse() accepts again.
 */
#include "addresslist.h"

#include "connection.h"

#include <QCoreApplication>
#include <QVector>

#include <algorithm>
#include <bitset>

namespace AddressList {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("AddressList", text);
}

// The limit of three characters keeps toInt from overflowing; "999" still converts and is then
// refused by MaxAddress.
bool number(const QString &text, int *value)
{
    // Digits only: toInt would take "+5" and " 5".
    if (text.isEmpty() || text.size() > 3 ||
        !std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; }))
        return false;
    *value = text.toInt();
    return *value <= MaxAddress;
}

} // namespace

bool parse(const QString &text, QList<int> *addresses, QString *error)
{
    // One bit for each address sorts and removes duplicates by itself: "7, 1, 7" gives 1 and 7.
    std::bitset<MaxAddress + 1> set;
    const QStringList parts = text.split(QLatin1Char(','));
    for (const QString &raw : parts) {
        const QString part = raw.trimmed();
        // Blank text splits into a single empty part, which is let through here to end as "no
        // address" below.
        if (part.isEmpty() && parts.size() > 1) {
            if (error)
                *error = tr("an empty item between commas");
            return false;
        }
        if (part.isEmpty())
            break;
        const int dash = part.indexOf(QLatin1Char('-'));
        int from = 0;
        int to = 0;
        // A single number is read into both ends, a range of one. "5-" and "-5" fail on their
        // empty side, "9-7" on the order.
        const bool ok = dash < 0 ? number(part, &from) && number(part, &to)
                                 : number(part.left(dash).trimmed(), &from) &&
                                       number(part.mid(dash + 1).trimmed(), &to) && from <= to;
        if (!ok) {
            if (error)
                *error = tr("\"%1\" is not an address from 0 to 255 or a range FROM-TO of them")
                             .arg(Connection::visible(part.left(40)));
            return false;
        }
        for (int a = from; a <= to; ++a)
            set.set(size_t(a));
    }
    if (set.none()) {
        if (error)
            *error = tr("no address");
        return false;
    }
    // The caller's list is touched only once the whole text has passed, so a failed parse leaves
    // it as it was.
    addresses->clear();
    for (int a = 0; a <= MaxAddress; ++a) {
        if (set.test(size_t(a)))
            addresses->append(a);
    }
    return true;
}

QString format(QList<int> addresses)
{
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    QStringList parts;
    for (int i = 0; i < addresses.size();) {
        int j = i;
        while (j + 1 < addresses.size() && addresses.at(j + 1) == addresses.at(j) + 1)
            ++j;
        // For {7, 8, 9} j - i is 2, which gives "7-9"; for {7, 8} it is 1, which gives "7, 8".
        if (j - i >= 2) {
            parts << QStringLiteral("%1-%2").arg(addresses.at(i)).arg(addresses.at(j));
        } else {
            for (int k = i; k <= j; ++k)
                parts << QString::number(addresses.at(k));
        }
        i = j + 1;
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace AddressList
