/*
 * Turns the bytes of a device's page into runs of text, one per colour code, and renders the runs
 * as HTML, plain text or terminal text. decodeFrame() cuts off the header and the CRC and leaves
 * the rest to decodeText(), whose runs the renderers take, so they agree on what the page says.
 * The meaning of a byte is settled in classify(), which character() and the decoder's table build
 * on; the palette is settled in colours(), which feeds the HTML styles and the terminal sequences
 * alike. Between calls only constant tables remain, built once.
 */
#include "page.h"

#include "protocol.h"
#include "textrules.h"

#include <algorithm>
#include <array>
#include <cstring>

// Looked up by position, byte minus 0xC0, so order and count matter: 0xC0 gives index 0, 0xE0
// index 32, the first small letter. A letter put in between would shift all those after it.
const QString cyrillicLetters = QString::fromUtf8("АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"
                                                  "абвгдежзийклмнопрстуфхцчшщъыьэюя");

namespace Page {

Colours colours(int code)
{
    constexpr Rgb blue = 0x0000ff, green = 0x008f00, olive = 0x4f4f00;
    constexpr Rgb white = 0xffffff, grey = 0xefefef;
    switch (code) {
    case 1:
        return {blue, white};
    case 2:
        return {blue, grey};
    case 3:
        return {green, white};
    case 4:
        return {green, grey};
    case 5:
        return {olive, grey};
    // Code 0 and any value outside 1 to 5 get black on white.
    default:
        return {0x000000, white};
    }
}

QString colourName(Rgb rgb)
{
    // Padded with zeros to six digits: 0x008f00 becomes "#008f00", where the bare number would
    // give "#8f00".
    return QStringLiteral("#%1").arg(rgb, 6, 16, QLatin1Char('0'));
}

ByteClass classify(uchar b)
{
    if (b >= FirstColourCode && b <= LastColourCode)
        return ByteClass::Colour;
    switch (b) {
    case 0x07:
        return ByteClass::Stop;
    case 0x0A:
        return ByteClass::LineBreak;
    case ' ':
        return ByteClass::Blank;
    case '<':
        return ByteClass::Less;
    case 0x00:
    case 0x06:
    case 0x08:
    case 0x09:
        return ByteClass::Nothing;
    default:
        break;
    }
    // The bytes left below 0x80 include control characters such as CR, ESC and DEL. They count as
    // Ascii and stay in the decoded text; terminalText() replaces them later.
    if (b < 0x80)
        return ByteClass::Ascii;
    return b < 0xC0 ? ByteClass::Unknown : ByteClass::Cyrillic;
}

QChar character(uchar b)
{
    switch (classify(b)) {
    case ByteClass::LineBreak:
    case ByteClass::Blank:
    case ByteClass::Less:
    case ByteClass::Ascii:
        return QLatin1Char(char(b));
    case ByteClass::Unknown:
        return QLatin1Char('?');
    case ByteClass::Cyrillic:
        return cyrillicLetters.at(b - 0xC0);
    default:
        // The null character is what the decoder's table holds as 0 and skips, so these bytes
        // leave no gap in the text.
        return QChar();
    }
}

namespace {

// The character of every byte, 0 for the bytes that stand for none: decoding is one lookup per byte.
struct CharTable {
    char16_t ch[256];
    CharTable()
    {
        for (int b = 0; b < 256; ++b)
            ch[b] = character(uchar(b)).unicode();
    }
};

bool isColourCode(uchar b)
{
    // One comparison covers both ends: 5 gives 4, which passes, while 0 gives -1, which as
    // unsigned is huge and fails.
    return unsigned(b - FirstColourCode) <= unsigned(LastColourCode - FirstColourCode);
}

} // namespace

QVector<Run> decodeText(const char *text, int len)
{
    // Built at the first call rather than at program start, since it reads cyrillicLetters, a
    // global that has to be constructed first.
    static const CharTable table;
    const auto *p = reinterpret_cast<const uchar *>(text);
    // The text is cut at the first stop code before anything else, so colour codes behind it start
    // no runs. With a len of 0 or less memchr is not called, which lets decodeFrame() pass a null
    // pointer.
    if (const void *stop = len > 0 ? std::memchr(text, 0x07, size_t(len)) : nullptr)
        len = int(static_cast<const char *>(stop) - text);

    // Counting the codes first lets the list be allocated once: n codes make at most n + 1 runs.
    int codes = 0;
    for (int i = 0; i < len; ++i)
        codes += isColourCode(p[i]);
    QVector<Run> runs;
    runs.reserve(codes + 1);
    runs.append(Run());

    // Each pass takes the text up to the next code, then opens that code's run. The exit sits in
    // the middle so that a code in the last place still gets its empty run: 'A' followed by 0x01
    // gives {0, "A"} and {1, ""}.
    for (int i = 0;;) {
        int end = i;
        while (end < len && !isColourCode(p[end]))
            ++end;
        QString &out = runs.last().text;
        // Sized for one character per byte, the most there can be, then cut to the n really
        // written.
        out.resize(end - i);
        QChar *dst = out.data();
        int n = 0;
        for (int k = i; k < end; ++k) {
            const char16_t c = table.ch[p[k]];
            if (c)
                dst[n++] = QChar(c);
        }
        out.truncate(n);
        if (end >= len)
            break;
        runs.append(Run{int(p[end]), QString()});
        i = end + 1;
    }
    // An empty run before the first code is dropped, but never the only run: a page without text
    // still yields one empty run.
    if (runs.first().text.isEmpty() && runs.size() > 1)
        runs.removeFirst();
    return runs;
}

QVector<Run> decodeFrame(const char *frame, int len)
{
    const int textLen = len - Protocol::ReplyHeaderSize - Protocol::CrcSize;
    if (textLen <= 0)
        return decodeText(nullptr, 0);
    return decodeText(frame + Protocol::ReplyHeaderSize, textLen);
}

QString plainText(const QVector<Run> &runs)
{
    QString text;
    for (const Run &run : runs)
        text += run.text;
    return text;
}

QString ansiText(const QVector<Run> &runs, bool colour)
{
    if (!colour)
        return plainText(runs);
    static const QString reset = QStringLiteral("\x1b[0m");
    const auto sequence = [](int code) {
        const Colours c = colours(code);
        const auto rgb = [](Rgb v) {
            return QStringLiteral("%1;%2;%3").arg((v >> 16) & 0xff).arg((v >> 8) & 0xff).arg(v & 0xff);
        };
        // Code 2, blue on pale grey, gives "38;2;0;0;255" for the text and "48;2;239;239;239"
        // behind it.
        return QStringLiteral("\x1b[38;2;%1m\x1b[48;2;%2m").arg(rgb(c.foreground), rgb(c.background));
    };

    QString text;
    int applied = 0; // the code whose colours the terminal has now
    for (const Run &run : runs) {
        for (const QChar c : run.text) {
            if (c == QLatin1Char('\n')) {
                // A terminal that scrolls fills the new line with the current background; reset before the
                // break so only the text itself is coloured, as in the window.
                if (applied != 0)
                    text += reset;
                applied = 0;
                text += c;
                continue;
            }
            // Colours are switched only when a character is about to be written. An empty run
            // therefore leaves no sequences, and after a line break, which set applied to 0, the
            // run's colours are sent again with its next character.
            if (applied != run.code) {
                if (applied != 0)
                    text += reset;
                if (run.code != 0)
                    text += sequence(run.code);
                applied = run.code;
            }
            text += c;
        }
    }
    if (applied != 0)
        text += reset;
    return text;
}

QString terminalText(const QByteArray &frame, bool colour)
{
    QVector<Run> runs = decodeFrame(frame.constData(), int(frame.size()));
    // Control characters are replaced before ansiText() adds its sequences: done afterwards, this
    // would also destroy the ESC that starts each of them.
    for (Run &run : runs) {
        for (QChar &c : run.text) {
            // The decoder leaves no C1 character, so the bytes that become "?" here are C0 and DEL.
            if (TextRules::isControl(c.unicode()) && c != QLatin1Char('\n'))
                c = QLatin1Char('?');
        }
    }
    QString text = ansiText(runs, colour);
    // ansiText() puts its reset before a line break, so a page that ends in one is recognised here
    // and gets no second. An empty page stays empty.
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    return text;
}

QString html(const QVector<Run> &runs)
{
    static const QString head = QStringLiteral("<html><head/><body><p align=center>");
    static const QString tail = QStringLiteral("</p></body></html>");
    // Each colour code opens two spans behind this fragment; its trailing blank separates it from the style.
    static const QLatin1String spanOpen("<span/><span style= ");
    static const QLatin1String spanClose("</span></span>");
    // The two styles each code opens, from the palette: background then colour, but code 5 writes its colour first
    // and without the leading blank.
    static const auto colourFragments = [] {
        std::array<std::array<QString, 2>, LastColourCode> fragments;
        for (int code = FirstColourCode; code <= LastColourCode; ++code) {
            const Colours c = colours(code);
            const QString background = QStringLiteral(" background-color:%1; >").arg(colourName(c.background));
            const QString foreground = QStringLiteral(" color:%1; >").arg(colourName(c.foreground));
            fragments[code - 1] = code == LastColourCode ? std::array<QString, 2>{foreground.mid(1), background}
                                                         : std::array<QString, 2>{background, foreground};
        }
        return fragments;
    }();

    // Only a size to reserve, 60 characters a run for markup; the string grows if the tags and
    // escapes need more.
    int textSize = 0;
    for (const Run &run : runs)
        textSize += run.text.size() + 60;
    QString page;
    page.reserve(head.size() + tail.size() + textSize);
    page += head;

    bool spansOpen = false;
    for (const Run &run : runs) {
        // Text with code 0 stays outside any span. Other codes index colourFragments unchecked, so
        // a run made by hand must keep to 1 to 5, as the decoder's do.
        if (run.code != 0) {
            // Close the previous code's two spans: nesting that grows with every code makes the rich-text
            // layout quadratic, while the page renders the same.
            if (spansOpen)
                page += spanClose;
            page += spanOpen;
            page += colourFragments[run.code - 1][0];
            page += spanOpen;
            page += colourFragments[run.code - 1][1];
            spansOpen = true;
        }
        for (const QChar c : run.text) {
            switch (c.unicode()) {
            case '\n':
                page += QLatin1String("<br>");
                break;
            case ' ':
                page += QLatin1String("&nbsp;");
                break;
            default:
                TextRules::appendHtmlEscaped(page, c);
            }
        }
    }

    page += tail;
    return page;
}

} // namespace Page
