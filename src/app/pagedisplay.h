#pragma once

#include "page.h"
#include "pagedocument.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVector>

class QMenu;
class QMimeData;
class QTextBrowser;
class QTextDocument;

// Puts device pages into the window's browser without the rich-text parser. The window's HTML gives every
// colour code two spans that stay open to the end of the page; parsing that nesting grows with the square of the
// codes. This display builds the same document directly from the decoded runs, with no HTML parsed on the way
// (PageDocument's rules): the paragraph that the HTML's head and tail make, then each run's text in its code's
// colours, blanks as no-break spaces, line breaks as line separators and other white space collapsed, as the HTML
// gives them. A page whose text equals the one shown is left alone: no document change and no layout.
//
// A line of the page wider than the browser is wrapped within the browser's width, with no horizontal scroll bar:
// at the break opportunities the browser itself would break at (blanks are no-break spaces: hyphens, slashes and
// the like), and between letters where a stretch without one is wider than a line. The browser's own wrapping of
// such a stretch costs time that grows with the square of its length, and with some fonts (Courier New's metrics)
// it gives up and leaves the stretch on one line behind a horizontal scroll bar. So the display finds the breaks
// itself (LineBreaks), in one layout that breaks anywhere, at the width the page gets (beside the scroll bar when the
// page is taller than the browser), and puts a line separator at each; the browser finds its lines already broken.
// Where the browser wraps, the picture is the same. The separators put in are marked, and copying the page leaves them
// out (plainText(), copy(); Ctrl+C and the context menu's Copy in the browser).
//
// A page that differs from the one shown only in letters and digits of the same width (a counter, a reading) is
// patched in place: only the changed characters are replaced (PageDocument::diff() finds them), so live view of a
// large page costs one layout of the paragraph, not a new document.
class PageDisplay : public QObject
{
    Q_OBJECT

public:
    explicit PageDisplay(QTextBrowser *browser);

    // Shows the page of an accepted reply frame (header, text, CRC). html is the window's HTML for the same
    // frame; it is shown as it is only when there is no frame to build from.
    void show(const QByteArray &frame, const QString &html);

    // Forgets the page shown, so that the next show() builds the document even for the same text (after
    // something else has been put into the browser).
    void reset();

    // The page shown as plain text, and the browser's selection of it: no-break spaces as blanks, line breaks as
    // line feeds, without the separators the display put in.
    QString plainText() const;
    QString selectedText() const;
    // The selection as the clipboard gets it: that plain text, and its rich text without the separators put in.
    QMimeData *createMimeDataFromSelection() const;
    // Puts the selection on the clipboard, as the browser's copy would, without the separators put in.
    void copy() const;
    // The browser's context menu at pos (viewport coordinates), its Copy going through copy(); the caller owns it.
    QMenu *createContextMenu(const QPoint &pos);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build(const QVector<Page::Run> &runs);
    // Patches the page shown into the one of runs where only same-width letters and digits changed.
    bool patch(const QVector<Page::Run> &runs);
    void apply(const QVector<PageDocument::Change> &changes);

    QTextBrowser *mBrowser;
    QByteArray mText;                   // the page text of the frame shown; null when none has been shown
    QVector<Page::Run> mRuns;           // the runs shown, as document text
    QVector<int> mBreaks;               // where separators were put in, as positions in the runs' text
    QTextDocument *mDocument = nullptr; // the document built; null when none
    int mStart = 0;                     // where the paragraph's text starts in it
    int mCharacters = 0;                // its size once built or patched
};
