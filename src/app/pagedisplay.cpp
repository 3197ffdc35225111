#include "pagedisplay.h"

#include "page.h"
#include "protocol.h"

#include <QColor>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextBrowser>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The run's text as the HTML importer stores it: "&nbsp;" as U+00A0, "<br>" as a line separator.
QString documentText(QString text)
{
    for (QChar &c : text) {
        if (c == QLatin1Char(' '))
            c = QChar(QChar::Nbsp);
        else if (c == QLatin1Char('\n'))
            c = QChar(QChar::LineSeparator);
    }
    return text;
}

// The HTML importer collapses white space: CR, VT and FF (which the decoder passes as characters, and which are
// the only white space left once blanks are no-break spaces) become one blank per stretch, or none at the start
// of the paragraph. Where a page has any, the importer reads its text without the colours (quickly: no spans) and
// the runs take the characters it kept.
bool collapsible(QChar c)
{
    return c.unicode() >= 0x0B && c.unicode() <= 0x0D;
}

// runs hold document text (documentText()), so the only plain blanks are those the collapsing leaves.
void collapseWhiteSpace(QVector<Page::Run> &runs)
{
    // Where the importer collapses depends on the spans around the text too, so they stay, without their
    // styles and each closed before the next: that much the importer reads in linear time.
    static const QString head = Page::html({}).section(QStringLiteral("</p>"), 0, 0);
    QString html = head;
    bool open = false;
    for (const Page::Run &run : std::as_const(runs)) {
        if (run.code != 0) {
            if (open)
                html += QLatin1String("</span></span>");
            html += QLatin1String("<span/><span><span/><span>");
            open = true;
        }
        for (const QChar c : run.text) {
            if (c == QLatin1Char('<'))
                html += QLatin1String("&lt;");
            else if (c == QLatin1Char('&'))
                html += QLatin1String("&amp;");
            else if (c == QChar(QChar::Nbsp))
                html += QLatin1String("&nbsp;");
            else if (c == QChar(QChar::LineSeparator))
                html += QLatin1String("<br>");
            else
                html += c;
        }
    }
    html += QLatin1String("</p></body></html>");
    QTextDocument plain;
    plain.setHtml(html);
    const QString kept = plain.toRawText();
    int k = 0;
    for (Page::Run &run : runs) {
        QString text;
        for (const QChar c : run.text) {
            if (!collapsible(c)) {
                text += c;
                ++k;
            } else if (k < kept.size() && kept.at(k) == QLatin1Char(' ')) {
                // A plain blank in the importer's text can only stand for white space: blanks are no-break spaces.
                text += QLatin1Char(' ');
                ++k;
            }
        }
        run.text = text;
    }
}

// The paragraph's format as the importer gives it to the window's HTML (centred, with its margins).
QTextBlockFormat pageBlockFormat()
{
    QTextDocument document;
    document.setHtml(Page::html({Page::Run{0, QStringLiteral("x")}}));
    return document.begin().blockFormat();
}

QTextCharFormat codeFormat(int code)
{
    QTextCharFormat format;
    if (code == 0)
        return format; // the browser's own colours, as before any span
    const Page::Colours colours = Page::colours(code);
    format.setForeground(QColor(QRgb(colours.foreground)));
    format.setBackground(QColor(QRgb(colours.background)));
    return format;
}

// The browser's room for the page's paragraph: the width of its lines without and with the vertical scroll bar,
// and the height of the viewport.
struct Room {
    qreal lineWidth = 0;
    qreal lineWidthWithBar = 0;
    qreal height = 0;
};

Room pageRoom(const QTextBrowser *browser, const QTextBlockFormat &blockFormat)
{
    // The viewport is the browser's inside less the scroll bar when it shows; the document lays the paragraph out
    // at the viewport's width less its own margin on either side and the paragraph's margins.
    const QRect inside = browser->contentsRect();
    const qreal margins = 2 * browser->document()->documentMargin() + blockFormat.leftMargin() +
                          blockFormat.rightMargin() + blockFormat.textIndent();
    Room room;
    room.lineWidth = inside.width() - margins;
    room.lineWidthWithBar = room.lineWidth - browser->verticalScrollBar()->sizeHint().width();
    room.height = inside.height();
    return room;
}

// Where the browser's wrapping would break the lines of the paragraph text inside a stretch without a break
// opportunity that is wider than a line: the positions to put a line separator at, so that the browser finds
// its lines already broken. Empty when the page may fit without the scroll bar.
//
// The browser wraps at word boundaries or anywhere: it takes the text up to the next break opportunity and, when
// that does not fit on an empty line, lays the line out again breaking anywhere. Searching for that opportunity
// runs to the end of the stretch for every line, which on a page without blanks (they are no-break spaces) is the
// rest of the page: the cost grows with the square of the page. A stretch wider than a line never fits after
// other text, so it always starts a line and is broken anywhere from there: exactly as a layout that breaks
// anywhere breaks it when it starts on a line of its own. One such layout of the text, with each stretch on its
// own line, finds every break in linear time.
QVector<int> wrapBreaks(const QString &text, const QFont &font, const Room &room)
{
    // The text with a line separator added at each break opportunity; origin maps its characters back (-1 for the
    // separators added).
    QString probe;
    probe.reserve(text.size() + 16);
    QVector<int> origin;
    origin.reserve(text.size() + 16);
    const auto append = [&](int from, int to) {
        probe.append(text.constData() + from, to - from);
        for (int i = from; i < to; ++i)
            origin.append(i);
    };
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    int done = 0;
    for (int at = finder.toNextBoundary(); at > 0 && at < text.size(); at = finder.toNextBoundary()) {
        append(done, at);
        done = at;
        if (text.at(at - 1) != QChar(QChar::LineSeparator)) {
            probe.append(QChar(QChar::LineSeparator));
            origin.append(-1);
        }
    }
    append(done, text.size());

    QTextLayout layout(probe, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
        line.setLineWidth(room.lineWidthWithBar);
    layout.endLayout();

    // The browser lays the page out without the scroll bar first and shows it when the page is taller than the
    // viewport, then lays it out again. The breaks are for the narrower lines, so they are right only when the bar
    // surely shows: when the page's text on lines of the wider width, however broken, takes more lines than fit.
    const auto endsWithPageSeparator = [&](int end) {
        return end > 0 && probe.at(end - 1) == QChar(QChar::LineSeparator) && origin.at(end - 1) >= 0;
    };
    qreal minLines = 0;
    qreal lineHeight = 0;
    qreal width = 0; // of the page's line (between its own separators) so far
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        lineHeight = i == 0 ? line.height() : std::min(lineHeight, line.height());
        width += line.naturalTextWidth();
        if (i == layout.lineCount() - 1 || endsWithPageSeparator(line.textStart() + line.textLength())) {
            minLines += std::max(1.0, std::ceil(width / room.lineWidth));
            width = 0;
        }
    }
    if (minLines * lineHeight <= room.height)
        return {};

    QVector<int> breaks;
    for (int i = 0; i + 1 < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const int end = line.textStart() + line.textLength();
        const QChar last = probe.at(end - 1);
        // A line that ends at a separator ends there in the browser too. Blanks at the end of a wrapped line hang
        // beyond its width, where a separator after them would make them count: the browser breaks that line
        // itself, searching no further than the next separator.
        if (last == QChar(QChar::LineSeparator) || last.isSpace() || origin.at(end) < 0)
            continue;
        breaks.append(origin.at(end));
    }
    return breaks;
}

} // namespace

PageDisplay::PageDisplay(QTextBrowser *browser) : mBrowser(browser) {}

void PageDisplay::show(const QByteArray &frame, const QString &html)
{
    const int textLen = frame.size() - Protocol::ReplyHeaderSize - Protocol::CrcSize;
    if (frame.isNull() || textLen < 0) {
        reset();
        mBrowser->setHtml(html);
        return;
    }
    // The header and the CRC do not show: a reply to another sub-command with the same text is the same page.
    const QByteArray text = frame.mid(Protocol::ReplyHeaderSize, textLen);
    if (!mText.isNull() && text == mText)
        return;
    mText = text;
    if (mText.isNull())
        mText = QByteArray(""); // an empty page is a page shown too

    static const QString emptyPage = Page::html({});
    static const QTextBlockFormat blockFormat = pageBlockFormat();
    QVector<Page::Run> runs = Page::decodeFrame(frame.constData(), frame.size());
    bool anyText = false, whiteSpace = false;
    for (Page::Run &run : runs) {
        run.text = documentText(run.text);
        anyText = anyText || !run.text.isEmpty();
        whiteSpace = whiteSpace || std::any_of(run.text.cbegin(), run.text.cend(), collapsible);
    }
    if (whiteSpace)
        collapseWhiteSpace(runs);

    // The browser reads the empty page as the window's HTML would have it: the document and its frame are the
    // importer's own, and parsing them costs nothing.
    mBrowser->setHtml(emptyPage);
    QTextCursor cursor(mBrowser->document());
    cursor.movePosition(QTextCursor::End);
    // One edit: the document is laid out once, at the end, rather than after every run.
    cursor.beginEditBlock();
    // A paragraph without text keeps no format of its own in the importer either.
    if (anyText)
        cursor.setBlockFormat(blockFormat);
    QTextCharFormat formats[Page::LastColourCode + 1];
    for (int code = 0; code <= Page::LastColourCode; ++code)
        formats[code] = codeFormat(code);
    // Where a line of the page is wider than the browser, the browser's own wrapping costs time that grows with
    // the square of the line; the line separators put where it would break make its work linear.
    QString paragraph;
    for (const Page::Run &run : std::as_const(runs))
        paragraph += run.text;
    const QVector<int> breaks =
        wrapBreaks(paragraph, mBrowser->document()->defaultFont(), pageRoom(mBrowser, blockFormat));
    int at = 0; // where the run starts in the paragraph
    auto nextBreak = breaks.cbegin();
    for (const Page::Run &run : std::as_const(runs)) {
        if (run.text.isEmpty())
            continue;
        const int end = at + run.text.size();
        if (nextBreak == breaks.cend() || *nextBreak >= end) {
            cursor.insertText(run.text, formats[run.code]);
        } else {
            QString text;
            text.reserve(run.text.size() + 8);
            int from = at;
            for (; nextBreak != breaks.cend() && *nextBreak < end; ++nextBreak) {
                text.append(run.text.constData() + from - at, *nextBreak - from);
                text.append(QChar(QChar::LineSeparator));
                from = *nextBreak;
            }
            text.append(run.text.constData() + from - at, end - from);
            cursor.insertText(text, formats[run.code]);
        }
        at = end;
    }
    cursor.endEditBlock();
}

void PageDisplay::reset()
{
    mText = QByteArray();
}
