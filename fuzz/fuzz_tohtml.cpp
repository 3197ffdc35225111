// Any reply bytes rendered as a page: toHtml must never crash, must always give a whole page, must keep at
// most one pair of colour spans open, must let no device byte turn into markup and must stay linear in size.
#include "page.h"
#include "protocol.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const QString head = QStringLiteral("<html><head/><body><p align=center>");
const QString tail = QStringLiteral("</p></body></html>");
const QString spanOpen = QStringLiteral("<span/><span style= ");
const QString spanStyle = QStringLiteral("<span style=");
const QString spanClose = QStringLiteral("</span></span>");
const QString lineBreak = QStringLiteral("<br>");

// The longest thing one byte can become: a colour code closes the previous pair (14 characters) and opens two
// spans with their styles (85 characters at most).
constexpr int MaxCharsPerByte = 100;

[[noreturn]] void fail(const char *what, const QString &page)
{
    std::fprintf(stderr, "fuzz_tohtml: %s\npage: %s\n", what, page.left(2000).toUtf8().constData());
    std::abort();
}

void check(bool ok, const char *what, const QString &page)
{
    if (!ok)
        fail(what, page);
}

void checkBody(const QString &page)
{
    const int end = page.size() - tail.size();
    int open = 0; // "<span style=" openings not yet closed
    for (int i = head.size(); i < end; ++i) {
        if (page.at(i) != QLatin1Char('<'))
            continue;
        // Every '<' in the body must be one of the page's own tags: a device byte never becomes markup.
        const QStringView rest = QStringView(page).mid(i, end - i);
        if (rest.startsWith(spanOpen)) {
            // Both spans of a colour code open back to back; no more may be open before them.
            check(open == 0, "a colour code opened spans while a pair was still open", page);
            const int second = page.indexOf(spanOpen, i + spanOpen.size());
            check(second > i && second < end, "a colour code opened only one span", page);
            check(page.indexOf(QLatin1Char('<'), i + spanOpen.size()) == second,
                  "something came between the two spans of a colour code", page);
            open = 2;
            i = second + spanOpen.size() - 1;
        } else if (rest.startsWith(spanClose)) {
            check(open == 2, "spans closed that were not open", page);
            open = 0;
            i += spanClose.size() - 1;
        } else if (rest.startsWith(lineBreak)) {
            i += lineBreak.size() - 1;
        } else {
            fail("a '<' that is no tag of the page", page);
        }
    }
    // The page text cannot contain "<span style=" by itself, so the tags seen above are all of them.
    check(page.count(spanStyle) - 2 * page.count(spanClose) == open, "span tags outside the scan", page);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray reply(reinterpret_cast<const char *>(data), int(size));
    const QString page = Page::html(Page::decodeFrame(reply.constData(), reply.size()));

    check(page.startsWith(head), "page does not start with the head", page);
    check(page.endsWith(tail), "page does not end with the tail", page);
    check(page.size() >= head.size() + tail.size(), "head and tail overlap", page);
    check(qint64(page.size()) <= qint64(head.size() + tail.size()) + qint64(MaxCharsPerByte) * qint64(size),
          "page longer than linear in the reply", page);
    checkBody(page);

    const int textBytes = reply.size() - Protocol::ReplyHeaderSize - Protocol::CrcSize;
    if (textBytes <= 0) {
        check(page == head + tail, "a reply without text shows something", page);
        return 0;
    }

    // The header and CRC bytes never show: making them colour codes must not change the page.
    QByteArray masked = reply;
    for (int i = 0; i < Protocol::ReplyHeaderSize; ++i)
        masked[i] = '\x01';
    masked[masked.size() - 1] = '\x01';
    masked[masked.size() - 2] = '\x01';
    check(Page::html(Page::decodeFrame(masked.constData(), masked.size())) == page,
          "header or CRC bytes changed the page", page);
    return 0;
}
