/*
 * Builds the text of a full-size page from colour-code and letter pairs, their number derived from
 * the link's buffer size.
 */
#include "testpages.h"

#include "devicelink.h"
#include "page.h"
#include "protocol.h"

#include <algorithm>

namespace TestPages {

int largestPagePairs()
{
    // The link keeps one byte of its buffer for a terminating zero.
    return (DeviceLink::BufferSize - 1 - Protocol::MinReplySize) / 2;
}

QByteArray largestText(const QByteArray &ending)
{
    const int pairs = largestPagePairs();
    // An ending with more bytes than there are pairs is cut, with endFrom at 0. With 8,189 pairs
    // and three bytes, replacement starts at pair 8,186.
    const int endFrom = pairs - std::min(int(ending.size()), pairs);
    QByteArray bytes;
    bytes.reserve(pairs * 2);
    for (int i = 0; i < pairs; ++i) {
        bytes += char(Page::FirstColourCode + i % (Page::LastColourCode - Page::FirstColourCode + 1));
        if (i >= endFrom)
            bytes += ending.at(i - endFrom);
        else
            bytes += (i % 2 == 0) ? char('A' + i % 26) : char(0xC0 + i % 64);
    }
    return bytes;
}

} // namespace TestPages
