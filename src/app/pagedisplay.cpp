#include "pagedisplay.h"

#include "page.h"
#include "protocol.h"

#include <QColor>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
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
    for (const Page::Run &run : std::as_const(runs)) {
        if (!run.text.isEmpty())
            cursor.insertText(run.text, formats[run.code]);
    }
    cursor.endEditBlock();
}

void PageDisplay::reset()
{
    mText = QByteArray();
}
