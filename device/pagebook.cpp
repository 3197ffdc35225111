/*
 * Builds the replies to page requests: answer() turns the page and counts the exchange, lines()
 * composes the page as strings that each start with a colour code, and encode() makes one byte of
 * every character. The current page and the exchange counter persist between calls, so a reply
 * depends on the requests before it. The largest page bypasses lines() and encode() here.
 */
#include "pagebook.h"

#include "page.h"
#include "protocol.h"
#include "testpages.h"

#include <QStringList>

namespace {

// Colour codes as the display knows them.
const QChar BlueOnWhite(0x01);
const QChar BlueOnGrey(0x02);
const QChar GreenOnWhite(0x03);
const QChar GreenOnGrey(0x04);
const QChar OliveOnGrey(0x05);

// The bottom line of every page: it changes with each reply, so the operator sees the exchange is live.
QString exchangeLine(quint32 exchange)
{
    // The remainder keeps the number at six digits: exchange 1000042 shows as 000042, and the line
    // stays within MaxLineLength.
    return GreenOnGrey + QStringLiteral("Обмен %1").arg(exchange % 1000000, 6, 10, QLatin1Char('0'));
}

QStringList lines(int index, quint32 exchange, const QTime &now)
{
    switch (index) {
    case 0:
        return {BlueOnWhite + QStringLiteral("СТАНЦИЯ 7"), GreenOnWhite + QStringLiteral("Насос 1  работа"),
                OliveOnGrey + QStringLiteral("Насос 2  стоп"), BlueOnGrey + QStringLiteral("Уровень 64 %"),
                exchangeLine(exchange)};
    case 1:
        return {BlueOnWhite + QStringLiteral("ДАВЛЕНИЕ"), BlueOnGrey + QStringLiteral("P1 = 4.20 бар"),
                BlueOnGrey + QStringLiteral("P2 = 3.85 бар"), GreenOnWhite + QStringLiteral("норма: P < 6.0"),
                exchangeLine(exchange)};
    case 2:
        return {OliveOnGrey + QStringLiteral("ТРЕВОГИ"), GreenOnWhite + QStringLiteral("нет активных"),
                BlueOnWhite + QStringLiteral("последняя:"), OliveOnGrey + QStringLiteral("t > 90 <Насос 2>"),
                exchangeLine(exchange)};
    default:
        return {BlueOnGrey + QStringLiteral("ВРЕМЯ"), BlueOnWhite + now.toString(QStringLiteral("HH:mm:ss")),
                GreenOnWhite + QStringLiteral("Quilvex  device"), OliveOnGrey + QStringLiteral("связь в норме"),
                exchangeLine(exchange)};
    }
}

} // namespace

const int PageBook::LargestPagePairs = TestPages::largestPagePairs();

int PageBook::count() const
{
    // Must agree with the switch in lines(), where the default case serves index 3.
    return 4;
}

bool PageBook::knows(char sub)
{
    return sub == Protocol::SubRefresh || sub == Protocol::SubNext || sub == Protocol::SubPrevious;
}

QByteArray PageBook::answer(char sub, const QTime &now)
{
    if (!knows(sub))
        return QByteArray();
    // Adding count() before the remainder keeps it from going negative: back from page 0 gives (0
    // + 4 - 1) % 4 = 3.
    if (sub == Protocol::SubNext)
        mCurrent = (mCurrent + 1) % count();
    else if (sub == Protocol::SubPrevious)
        mCurrent = (mCurrent + count() - 1) % count();
    // Counts even when frozen; only the number shown is pinned to 1.
    ++mExchanges;
    const quint32 exchange = mFrozen ? 1 : mExchanges;
    const QTime time = mFrozen ? QTime(0, 0) : now;
    return mLargest ? largestText(exchange) : text(mCurrent, exchange, time);
}

QByteArray PageBook::largestText(quint32 exchange)
{
    return TestPages::largestText(QByteArray::number(exchange % 1000000).rightJustified(6, '0'));
}

QByteArray PageBook::text(int index, quint32 exchange, const QTime &now) const
{
    QStringList page = lines(index, exchange, now);
    if (mAddressShown >= 0) {
        // Less the title's colour code.
        const QString tag = QStringLiteral("#%1").arg(mAddressShown);
        // For "СТАНЦИЯ 7" and "#3" this is 16 - 9 - 2 = 5 spaces, which fills the line exactly.
        const int room = MaxLineLength - (page.first().size() - 1) - tag.size();
        page.first() += QString(qMax(1, room), QLatin1Char(' ')) + tag;
    }
    return encode(page.join(QLatin1Char('\n')));
}

QByteArray PageBook::encode(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text) {
        // The position in cyrillicLetters is the offset from 0xC0, so the order of that string
        // decides the bytes sent.
        const int letter = cyrillicLetters.indexOf(c);
        if (c.unicode() < 0x80)
            bytes.append(char(c.unicode()));
        else if (letter >= 0)
            bytes.append(char(0xC0 + letter));
        else
            bytes.append('?');
    }
    return bytes;
}
