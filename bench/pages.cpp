/*
 * Builds the texts and the HTML that the benchmarks work on. The text builders use a fixed seed or
 * plain counting, so equal arguments give equal bytes, and they return bare page text that still
 * has to be put into a frame. The page functions take such a whole frame, decode it and render it;
 * the nested form is derived from the closed one by removing text.
 */
#include "pages.h"

#include "page.h"
#include "protocol.h"
#include "testpages.h"

namespace BenchPages {

namespace {

// A fixed linear congruential generator: the pages must not change between runs or machines.
class Sequence
{
public:
    explicit Sequence(quint32 seed) : mState(seed) {}
    int next(int bound)
    {
        // Unsigned arithmetic wraps, so overflow is well defined here. The low eight bits are
        // dropped because they repeat with short periods in such a generator; bound must be above
        // zero.
        mState = mState * 1664525u + 1013904223u;
        return int((mState >> 8) % quint32(bound));
    }

private:
    quint32 mState;
};

} // namespace

QByteArray mixedText(int textBytes)
{
    static const char *const asciiWords[] = {"Temp", "Level", "OK", "pump", "P<4.2", "valve", "42", "ALARM"};
    // Words in Windows-1251: "Temperatura", "Norma", "Davlenie", "Nasos".
    static const char *const cyrillicWords[] = {"\xD2\xE5\xEC\xEF\xE5\xF0\xE0\xF2\xF3\xF0\xE0", "\xCD\xEE\xF0\xEC\xE0",
                                                "\xC4\xE0\xE2\xEB\xE5\xED\xE8\xE5", "\xCD\xE0\xF1\xEE\xF1"};
    Sequence seq(16383);
    QByteArray text;
    text.reserve(textBytes + 32);
    int sinceCode = 0;
    int sinceBreak = 0;
    while (text.size() < textBytes) {
        // Only words and their blanks count towards the two limits, so a code falls on the first
        // word boundary past 20 bytes: pieces of 5, 12 and 5 bytes make 22.
        if (sinceCode >= 20) {
            text += char(1 + seq.next(5));
            sinceCode = 0;
        }
        if (sinceBreak >= 40) {
            text += '\n';
            sinceBreak = 0;
        }
        const int before = text.size();
        if (seq.next(2) == 0)
            text += asciiWords[seq.next(8)];
        else
            text += cyrillicWords[seq.next(4)];
        text += ' ';
        sinceCode += text.size() - before;
        sinceBreak += text.size() - before;
    }
    // The last word can run past the wanted size, so the cut may split it.
    text.truncate(textBytes);
    return text;
}

QByteArray codedText(int codes)
{
    QByteArray text;
    text.reserve(codes * 2 + codes / 16 + 1);
    for (int i = 0; i < codes; ++i) {
        text += char(1 + i % 5);
        text += (i % 2 == 0) ? char('A' + i % 26) : char(0xC0 + i % 64);
        if (i % 16 == 15)
            text += '\n';
    }
    return text;
}

QByteArray worstText()
{
    return TestPages::largestText();
}

QString closedPage(const QByteArray &frame)
{
    return Page::html(Page::decodeFrame(frame.constData(), frame.size()));
}

QString nestedPage(const QByteArray &frame)
{
    return closedPage(frame).remove(QStringLiteral("</span></span>"));
}

} // namespace BenchPages
