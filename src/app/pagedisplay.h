#pragma once

#include <QByteArray>
#include <QString>

class QTextBrowser;

// Puts device pages into the window's browser without the rich-text parser. The window's HTML gives every
// colour code two spans that stay open to the end of the page; parsing that nesting grows with the square of the
// codes. This display builds the same document directly from the decoded runs: the paragraph that the HTML's head
// and tail make, then each run's text in its code's colours, blanks as no-break spaces and line breaks as line
// separators, as the HTML gives them. A page whose text equals the one shown is left alone: no document change
// and no layout.
//
// A line of the page wider than the browser, with no break opportunity (blanks are no-break spaces), costs Qt's
// wrapping time that grows with the square of the line: for every visual line it searches the rest of the line for
// a place to break. When the page surely needs the scroll bar, the display finds the breaks itself in one layout
// that breaks anywhere, at the width left beside the bar, and puts a line separator at each: the browser finds its
// lines already broken, and the picture is the same (the largest page: about a second before, under 50 ms now;
// see docs/PERFORMANCE.md). The document's text then holds those separators too.
class PageDisplay
{
public:
    explicit PageDisplay(QTextBrowser *browser);

    // Shows the page of an accepted reply frame (header, text, CRC). html is the window's HTML for the same
    // frame; it is shown as it is only when there is no frame to build from.
    void show(const QByteArray &frame, const QString &html);

    // Forgets the page shown, so that the next show() builds the document even for the same text (after
    // something else has been put into the browser).
    void reset();

private:
    QTextBrowser *mBrowser;
    QByteArray mText; // the page text of the frame shown; null when none has been shown
};
