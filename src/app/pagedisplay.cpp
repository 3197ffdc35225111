#include "pagedisplay.h"

#include "page.h"
#include "protocol.h"

#include <QAction>
#include <QClipboard>
#include <QColor>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextBrowser>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>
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
    // The importer collapses the same with the colour spans as without them (the spans are closed before each
    // code, and an element's edge neither starts nor ends a stretch), so it reads the text alone: linear and
    // quick, where thousands of spans cost it hundreds of milliseconds.
    static const QString head = Page::html({}).section(QStringLiteral("</p>"), 0, 0);
    QString html = head;
    for (const Page::Run &run : std::as_const(runs)) {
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
// the height of the viewport, and the height the document adds around the paragraph's lines.
struct Room {
    qreal lineWidth = 0;
    qreal lineWidthWithBar = 0;
    qreal height = 0;
    qreal around = 0;
};

Room pageRoom(const QTextBrowser *browser, const QTextBlockFormat &blockFormat)
{
    // The viewport is the browser's inside less the scroll bar when it shows; the document lays the paragraph out
    // at the viewport's width less its own margin on either side and the paragraph's margins.
    const QRect inside = browser->contentsRect();
    const qreal documentMargin = browser->document()->documentMargin();
    const qreal margins =
        2 * documentMargin + blockFormat.leftMargin() + blockFormat.rightMargin() + blockFormat.textIndent();
    Room room;
    room.lineWidth = inside.width() - margins;
    room.lineWidthWithBar = room.lineWidth - browser->verticalScrollBar()->sizeHint().width();
    room.height = inside.height();
    // What the document adds to the height of the paragraph's lines, as the browser's document measures it: a page
    // of one line less that line.
    QTextDocument probe;
    probe.setDefaultFont(browser->document()->defaultFont());
    probe.setDocumentMargin(documentMargin);
    probe.setTextWidth(inside.width());
    QTextCursor cursor(&probe);
    cursor.setBlockFormat(blockFormat);
    cursor.insertText(QStringLiteral("x"));
    room.around = probe.size().height() - probe.begin().layout()->lineAt(0).height();
    return room;
}

// The paragraph text with a line separator added at each break opportunity (so that every stretch without one
// starts a line of its own); origin maps its characters back to the text (-1 for the separators added).
struct Probe {
    QString text;
    QVector<int> origin;
};

Probe makeProbe(const QString &text)
{
    Probe probe;
    probe.text.reserve(text.size() + 16);
    probe.origin.reserve(text.size() + 16);
    const auto append = [&](int from, int to) {
        probe.text.append(text.constData() + from, to - from);
        for (int i = from; i < to; ++i)
            probe.origin.append(i);
    };
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    int done = 0;
    for (int at = finder.toNextBoundary(); at > 0 && at < text.size(); at = finder.toNextBoundary()) {
        append(done, at);
        done = at;
        if (text.at(at - 1) != QChar(QChar::LineSeparator)) {
            probe.text.append(QChar(QChar::LineSeparator));
            probe.origin.append(-1);
        }
    }
    append(done, text.size());
    return probe;
}

// Where lines width wide break inside a stretch without a break opportunity that is wider than a line: the
// positions in the text to put a line separator at. minLines, when given, gets the fewest lines of lineWidth that
// the text needs however it is broken.
//
// The browser wraps at word boundaries or anywhere: it takes the text up to the next break opportunity and, when
// that does not fit on an empty line, lays the line out again breaking anywhere. Searching for that opportunity
// runs to the end of the stretch for every line, which on a page without blanks (they are no-break spaces) is the
// rest of the page: the cost grows with the square of the page. A stretch wider than a line never fits after
// other text, so it always starts a line and is broken anywhere from there: exactly as a layout that breaks
// anywhere breaks it when it starts on a line of its own. One such layout of the probe finds every break in
// linear time.
QVector<int> stretchBreaks(const Probe &probe, const QFont &font, qreal width, qreal lineWidth = 0,
                           qreal *minLines = nullptr, qreal *lineHeight = nullptr)
{
    QTextLayout layout(probe.text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
        line.setLineWidth(width);
    layout.endLayout();

    if (minLines) {
        const auto endsWithPageSeparator = [&](int end) {
            return end > 0 && probe.text.at(end - 1) == QChar(QChar::LineSeparator) && probe.origin.at(end - 1) >= 0;
        };
        qreal lines = 0;
        qreal height = 0;
        qreal lineSoFar = 0; // the width of the page's line (between its own separators) so far
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            height = i == 0 ? line.height() : std::min(height, line.height());
            lineSoFar += line.naturalTextWidth();
            if (i == layout.lineCount() - 1 || endsWithPageSeparator(line.textStart() + line.textLength())) {
                lines += std::max(1.0, std::ceil(lineSoFar / lineWidth));
                lineSoFar = 0;
            }
        }
        *minLines = lines;
        *lineHeight = height;
    }

    QVector<int> breaks;
    for (int i = 0; i + 1 < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const int end = line.textStart() + line.textLength();
        const QChar last = probe.text.at(end - 1);
        // A line that ends at a separator ends there in the browser too. White space at the end of a wrapped line
        // hangs beyond its width, where a separator after it would make it count: the browser breaks that line
        // itself, searching no further than the next separator. A no-break space (what a blank becomes) is a
        // letter to the layout: it does not hang, and a line ending in one gets its separator like any other.
        if (last == QChar(QChar::LineSeparator) || (last.isSpace() && last.decompositionTag() != QChar::NoBreak) ||
            probe.origin.at(end) < 0)
            continue;
        breaks.append(probe.origin.at(end));
    }
    return breaks;
}

QString withBreaks(const QString &text, const QVector<int> &breaks)
{
    QString broken;
    broken.reserve(text.size() + breaks.size());
    int from = 0;
    for (const int at : breaks) {
        broken.append(text.constData() + from, at - from);
        broken.append(QChar(QChar::LineSeparator));
        from = at;
    }
    broken.append(text.constData() + from, text.size() - from);
    return broken;
}

// The height of the paragraph's lines as the browser lays out text that no longer has a stretch wider than a line.
qreal wrappedHeight(const QString &text, const QFont &font, qreal width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(width);
        height += line.height();
    }
    layout.endLayout();
    return height;
}

// Where the display breaks the paragraph's lines itself: inside every stretch without a break opportunity that is
// wider than the lines the browser gives the page, where breaking anywhere would break it. The browser's own
// wrapping of such a stretch costs time that grows with the square of its length, and with some fonts it gives
// up and leaves the whole stretch on one line behind a horizontal scroll bar; broken here, every line fits.
//
// The browser lays the page out without the scroll bar first and shows it when the page is taller than the
// viewport, then lays it out again at the narrower width: the breaks are for the width the page ends up with.
QVector<int> wrapBreaks(const QString &text, const QFont &font, const Room &room)
{
    const Probe probe = makeProbe(text);
    qreal minLines = 0;
    qreal lineHeight = 0;
    const QVector<int> narrow =
        stretchBreaks(probe, font, room.lineWidthWithBar, room.lineWidth, &minLines, &lineHeight);
    // The page's text on lines of the wider width, however broken, takes more lines than fit: the bar shows.
    if (minLines * lineHeight + room.around > room.height)
        return narrow;
    const QVector<int> wide = stretchBreaks(probe, font, room.lineWidth);
    if (wrappedHeight(withBreaks(text, wide), font, room.lineWidth) + room.around <= room.height)
        return wide;
    return narrow;
}

// The format property that marks the line separators the display put in, so that copying leaves them out.
constexpr int AddedBreak = QTextFormat::UserProperty + 1;

// The text of the document from from to to as plain text: no-break spaces as blanks, line and paragraph
// separators as line feeds, and the separators the display put in left out.
QString pageText(const QTextDocument *document, int from, int to)
{
    QString text;
    for (QTextBlock block = document->findBlock(from); block.isValid() && block.position() < to; block = block.next()) {
        if (block.position() > from)
            text += QLatin1Char('\n'); // the paragraph separator before it
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().hasProperty(AddedBreak))
                continue;
            const int start = std::max(fragment.position(), from);
            const int end = std::min(fragment.position() + fragment.length(), to);
            if (start < end)
                text += fragment.text().mid(start - fragment.position(), end - start);
        }
    }
    for (QChar &c : text) {
        if (c == QChar(QChar::Nbsp))
            c = QLatin1Char(' ');
        else if (c == QChar(QChar::LineSeparator) || c == QChar(QChar::ParagraphSeparator))
            c = QLatin1Char('\n');
    }
    return text;
}

} // namespace

PageDisplay::PageDisplay(QTextBrowser *browser) : mBrowser(browser)
{
    // The browser's own copy would turn the separators put in into line feeds: Ctrl+C, the context menu's Copy
    // and the mouse selection go through copy() instead.
    mBrowser->installEventFilter(this);
    // Every line is wrapped within the width; a glyph's advance may still overhang the last pixel by a fraction,
    // which is no reason for a scroll bar.
    mBrowser->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mBrowser->viewport()->installEventFilter(this);
}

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

    QVector<Page::Run> runs = Page::decodeFrame(frame.constData(), frame.size());
    bool whiteSpace = false;
    for (Page::Run &run : runs) {
        run.text = documentText(run.text);
        whiteSpace = whiteSpace || std::any_of(run.text.cbegin(), run.text.cend(), collapsible);
    }
    if (whiteSpace)
        collapseWhiteSpace(runs);
    if (!patch(runs))
        build(runs);
}

void PageDisplay::build(const QVector<Page::Run> &runs)
{
    static const QString emptyPage = Page::html({});
    static const QTextBlockFormat blockFormat = pageBlockFormat();
    const bool anyText =
        std::any_of(runs.cbegin(), runs.cend(), [](const Page::Run &run) { return !run.text.isEmpty(); });

    // The browser reads the empty page as the window's HTML would have it: the document and its frame are the
    // importer's own, and parsing them costs nothing.
    mBrowser->setHtml(emptyPage);
    QTextDocument *document = mBrowser->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    mStart = cursor.position();
    // One edit: the document is laid out once, at the end, rather than after every run.
    cursor.beginEditBlock();
    // A paragraph without text keeps no format of its own in the importer either.
    if (anyText)
        cursor.setBlockFormat(blockFormat);
    QTextCharFormat formats[Page::LastColourCode + 1];
    for (int code = 0; code <= Page::LastColourCode; ++code)
        formats[code] = codeFormat(code);
    QString paragraph;
    for (const Page::Run &run : runs)
        paragraph += run.text;
    mBreaks = wrapBreaks(paragraph, document->defaultFont(), pageRoom(mBrowser, blockFormat));
    int at = 0; // where the run starts in the paragraph
    auto nextBreak = mBreaks.cbegin();
    for (const Page::Run &run : runs) {
        if (run.text.isEmpty())
            continue;
        const int end = at + run.text.size();
        int from = at;
        for (; nextBreak != mBreaks.cend() && *nextBreak < end; ++nextBreak) {
            cursor.insertText(QString(run.text.constData() + from - at, *nextBreak - from), formats[run.code]);
            QTextCharFormat added = formats[run.code];
            added.setProperty(AddedBreak, true);
            cursor.insertText(QString(QChar(QChar::LineSeparator)), added);
            from = *nextBreak;
        }
        cursor.insertText(from == at ? run.text : QString(run.text.constData() + from - at, end - from),
                          formats[run.code]);
        at = end;
    }
    cursor.endEditBlock();
    mRuns = runs;
    mDocument = document;
    mCharacters = document->characterCount();
}

bool PageDisplay::patch(const QVector<Page::Run> &runs)
{
    QTextDocument *document = mBrowser->document();
    if (document != mDocument || document->characterCount() != mCharacters || runs.size() != mRuns.size())
        return false;
    // Only letters and digits that take the same room as the ones they replace: the page keeps its break
    // opportunities and every line its width, so the breaks put in stay right. Anything else is built anew, and so
    // is a page that changed in more places than patching them one by one is worth.
    constexpr int MostChanges = 256;
    const QFontMetricsF metrics(document->defaultFont());
    struct Change {
        int from, to, run; // in the paragraph
    };
    QVector<Change> changes;
    int at = 0;
    for (int r = 0; r < runs.size(); ++r) {
        const QString &now = runs.at(r).text;
        const QString &before = mRuns.at(r).text;
        if (runs.at(r).code != mRuns.at(r).code || now.size() != before.size())
            return false;
        for (int i = 0; i < now.size(); ++i) {
            const QChar a = before.at(i), b = now.at(i);
            if (a == b)
                continue;
            if (!a.isLetterOrNumber() || !b.isLetterOrNumber() ||
                metrics.horizontalAdvance(a) != metrics.horizontalAdvance(b) || changes.size() >= MostChanges)
                return false;
            const int p = at + i;
            const bool breakBefore = std::binary_search(mBreaks.cbegin(), mBreaks.cend(), p);
            if (!changes.isEmpty() && changes.last().to == p && changes.last().run == r && !breakBefore)
                ++changes.last().to;
            else
                changes.append({p, p + 1, r});
        }
        at += now.size();
    }

    QTextCursor cursor(document);
    cursor.beginEditBlock();
    for (const Change &change : std::as_const(changes)) {
        // Each separator put in before a position moves it one on in the document.
        const int added = int(std::upper_bound(mBreaks.cbegin(), mBreaks.cend(), change.from) - mBreaks.cbegin());
        int runStart = 0;
        for (int r = 0; r < change.run; ++r)
            runStart += runs.at(r).text.size();
        cursor.setPosition(mStart + change.from + added);
        cursor.setPosition(mStart + change.to + added, QTextCursor::KeepAnchor);
        cursor.insertText(runs.at(change.run).text.mid(change.from - runStart, change.to - change.from),
                          codeFormat(runs.at(change.run).code));
    }
    cursor.endEditBlock();
    mRuns = runs;
    mCharacters = document->characterCount();
    return true;
}

void PageDisplay::reset()
{
    mText = QByteArray();
    mDocument = nullptr;
}

QString PageDisplay::plainText() const
{
    const QTextDocument *document = mBrowser->document();
    return pageText(document, 0, document->characterCount() - 1);
}

QString PageDisplay::selectedText() const
{
    const QTextCursor cursor = mBrowser->textCursor();
    return pageText(mBrowser->document(), cursor.selectionStart(), cursor.selectionEnd());
}

QMimeData *PageDisplay::createMimeDataFromSelection() const
{
    auto *data = new QMimeData;
    const QTextCursor cursor = mBrowser->textCursor();
    if (!cursor.hasSelection())
        return data;
    // The selection's rich text, from a copy without the separators put in.
    QTextDocument copy;
    QTextCursor(&copy).insertFragment(cursor.selection());
    for (QTextBlock block = copy.lastBlock(); block.isValid(); block = block.previous()) {
        QVector<QPair<int, int>> added;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().hasProperty(AddedBreak))
                added.append({it.fragment().position(), it.fragment().length()});
        }
        for (int i = added.size() - 1; i >= 0; --i) {
            QTextCursor remove(&copy);
            remove.setPosition(added.at(i).first);
            remove.setPosition(added.at(i).first + added.at(i).second, QTextCursor::KeepAnchor);
            remove.removeSelectedText();
        }
    }
    data->setHtml(copy.toHtml());
    data->setText(selectedText());
    return data;
}

void PageDisplay::copy() const
{
    if (mBrowser->textCursor().hasSelection())
        QGuiApplication::clipboard()->setMimeData(createMimeDataFromSelection());
}

QMenu *PageDisplay::createContextMenu(const QPoint &pos)
{
    // The browser's menu wants document coordinates (for a link under the pointer).
    const QPoint scrolled(mBrowser->horizontalScrollBar()->value(), mBrowser->verticalScrollBar()->value());
    QMenu *menu = mBrowser->createStandardContextMenu(pos + scrolled);
    for (QAction *action : menu->actions()) {
        if (action->objectName() == QLatin1String("edit-copy")) {
            action->disconnect();
            connect(action, &QAction::triggered, this, &PageDisplay::copy);
        }
    }
    return menu;
}

bool PageDisplay::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
        // Only a selection is the display's to copy; without one the key goes on to the window.
        if (watched == mBrowser && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy) &&
            mBrowser->textCursor().hasSelection()) {
            event->accept();
            if (event->type() == QEvent::KeyPress)
                copy();
            return true;
        }
        break;
    case QEvent::ContextMenu:
        // A window that builds its own menu (a custom policy) starts from createContextMenu().
        if (watched == mBrowser->viewport() && mBrowser->contextMenuPolicy() == Qt::DefaultContextMenu) {
            const auto *menuEvent = static_cast<QContextMenuEvent *>(event);
            const std::unique_ptr<QMenu> menu(createContextMenu(menuEvent->pos()));
            menu->exec(menuEvent->globalPos());
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        // The browser puts the mouse selection on the selection clipboard as the mouse is let go; the page's own
        // text replaces it right after.
        if (watched == mBrowser->viewport() && QGuiApplication::clipboard()->supportsSelection()) {
            QTimer::singleShot(0, this, [this] {
                if (mBrowser->textCursor().hasSelection())
                    QGuiApplication::clipboard()->setMimeData(createMimeDataFromSelection(), QClipboard::Selection);
            });
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
