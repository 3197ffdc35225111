#include "pagedisplay.h"

#include "linebreaks.h"
#include "page.h"
#include "pagedocument.h"
#include "protocol.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// The browser's room for the page's paragraph of blockFormat.
LineBreaks::Room pageRoom(const QTextBrowser *browser, const QTextBlockFormat &blockFormat)
{
    // The viewport is the browser's inside less the scroll bar when it shows; the document lays the paragraph out
    // at the viewport's width less its own margin on either side and the paragraph's margins.
    const QRect inside = browser->contentsRect();
    const qreal documentMargin = browser->document()->documentMargin();
    const qreal margins =
        2 * documentMargin + blockFormat.leftMargin() + blockFormat.rightMargin() + blockFormat.textIndent();
    LineBreaks::Room room;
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
            if (fragment.charFormat().hasProperty(PageDocument::AddedBreak))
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

    const QVector<Page::Run> runs = PageDocument::documentRuns(Page::decodeFrame(frame.constData(), frame.size()));
    if (!patch(runs))
        build(runs);
}

void PageDisplay::build(const QVector<Page::Run> &runs)
{
    const bool anyText =
        std::any_of(runs.cbegin(), runs.cend(), [](const Page::Run &run) { return !run.text.isEmpty(); });
    const QTextBlockFormat blockFormat = PageDocument::blockFormat(anyText);

    // The browser's own document, emptied: its frame and its margins are the ones the window's HTML would give.
    mBrowser->clear();
    QTextDocument *document = mBrowser->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    mStart = cursor.position();
    // One edit: the document is laid out once, at the end, rather than after every run.
    cursor.beginEditBlock();
    cursor.setBlockFormat(blockFormat);
    QTextCharFormat formats[Page::LastColourCode + 1];
    for (int code = 0; code <= Page::LastColourCode; ++code)
        formats[code] = PageDocument::codeFormat(code);
    QString paragraph;
    for (const Page::Run &run : runs)
        paragraph += run.text;
    mBreaks = LineBreaks::wrapBreaks(paragraph, document->defaultFont(), pageRoom(mBrowser, blockFormat));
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
            added.setProperty(PageDocument::AddedBreak, true);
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
    if (document != mDocument || document->characterCount() != mCharacters)
        return false;
    const std::optional<QVector<PageDocument::Change>> changes =
        PageDocument::diff(mRuns, mBreaks, runs, QFontMetricsF(document->defaultFont()));
    if (!changes)
        return false;
    apply(*changes);
    mRuns = runs;
    return true;
}

void PageDisplay::apply(const QVector<PageDocument::Change> &changes)
{
    QTextCursor cursor(mDocument);
    cursor.beginEditBlock();
    for (const PageDocument::Change &change : changes) {
        cursor.setPosition(mStart + change.from);
        cursor.setPosition(mStart + change.to, QTextCursor::KeepAnchor);
        cursor.insertText(change.text, PageDocument::codeFormat(change.code));
    }
    cursor.endEditBlock();
    mCharacters = mDocument->characterCount();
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
            if (it.fragment().charFormat().hasProperty(PageDocument::AddedBreak))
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
