#pragma once

#include <QString>
#include <QVector>

class QFont;

// Where the page display breaks a paragraph's lines itself, as positions in the paragraph's text to put a line
// separator before. The browser wraps at word boundaries or anywhere: it takes the text up to the next break
// opportunity and, when that does not fit on an empty line, lays the line out again breaking anywhere. Searching for
// that opportunity runs to the end of the stretch for every line, so its cost grows with the square of a stretch
// without one (a page's blanks are no-break spaces), and with some fonts it gives up and leaves the stretch on one
// line behind a horizontal scroll bar. A stretch wider than a line never fits after other text: it always starts a
// line and is broken anywhere from there, exactly as a layout that breaks anywhere breaks it when it starts on a line
// of its own. One such layout finds every break in linear time; the browser finds its lines already broken.
namespace LineBreaks {

// The browser's room for the paragraph: the width of its lines without and with the vertical scroll bar, the height
// of the viewport, and the height the document adds around the paragraph's lines.
struct Room {
    qreal lineWidth = 0;
    qreal lineWidthWithBar = 0;
    qreal height = 0;
    qreal around = 0;
};

// Where lines width wide break inside each stretch without a break opportunity that is wider than a line. Where a
// line ends at a line separator of the text, or at white space (which hangs beyond the width), the browser breaks
// it there itself: no break is put in.
QVector<int> stretchBreaks(const QString &text, const QFont &font, qreal width);

// stretchBreaks() for the width the paragraph ends up with in room. The browser lays the page out without the
// scroll bar first and shows the bar when the page is taller than the viewport, then lays it out again at the
// narrower width.
QVector<int> wrapBreaks(const QString &text, const QFont &font, const Room &room);

// text with a line separator before each of breaks (ascending).
QString withBreaks(const QString &text, const QVector<int> &breaks);

} // namespace LineBreaks
