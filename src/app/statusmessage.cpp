#include "statusmessage.h"

#include "connection.h"

#include <QEvent>
#include <QFontMetrics>
#include <QResizeEvent>

namespace {

// text cut in the middle to at most max characters, never between the halves of a surrogate pair.
QString bounded(const QString &text, int max)
{
    if (text.size() <= max)
        return text;
    int head = max / 2;
    int tail = max - head - 1;
    if (text.at(head - 1).isHighSurrogate())
        --head;
    if (text.at(text.size() - tail).isLowSurrogate())
        --tail;
    return text.left(head) + QChar(0x2026) + text.right(tail);
}

// text cut to width with "…". A message about a port, a host or a file (point, a part of it) keeps its own words
// first, the verb before the point and the reason after it ("Cannot open … No such port"), and gives the point
// what room is left: a path keeps its end, the file's or the port's own name ("…/station.html"), anything else its
// start and end. When even the words do not fit beside a "…", the text is cut at its end. Without a point, or
// when the point is all there is, it is cut in the middle.
QString cut(const QString &text, const QString &point, const QFontMetrics &metrics, int width)
{
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    const int at = point.isEmpty() ? -1 : text.lastIndexOf(point);
    if (at < 0 || point.size() == text.size())
        return metrics.elidedText(text, Qt::ElideMiddle, width);
    const QString before = text.left(at);
    const QString after = text.mid(at + point.size());
    const QString ellipsis(QChar(0x2026));
    const bool path = point.contains(QLatin1Char('/')) || point.contains(QLatin1Char('\\'));
    const int room = width - metrics.horizontalAdvance(before) - metrics.horizontalAdvance(after);
    if (room >= metrics.horizontalAdvance(ellipsis)) {
        QString shownPoint = metrics.elidedText(point, path ? Qt::ElideLeft : Qt::ElideMiddle, room);
        if (shownPoint.isEmpty())
            shownPoint = ellipsis;
        const QString shown = before + shownPoint + after;
        if (metrics.horizontalAdvance(shown) <= width)
            return shown;
        // Pieces measured apart may come out a little wider together.
        const QString least = before + ellipsis + after;
        if (metrics.horizontalAdvance(least) <= width)
            return least;
    }
    return metrics.elidedText(before + ellipsis + after, Qt::ElideRight, width);
}

} // namespace

StatusMessage::StatusMessage(QWidget *parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("statusMessage"));
    setTextFormat(Qt::PlainText);
    // It gives way to the controls beside it, and takes what they leave.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void StatusMessage::setMessage(const QString &text, const QString &point)
{
    if (text == mMessage)
        return;
    mMessage = text;
    mShown = Connection::visible(bounded(text, MaxShownLength));
    mPoint = Connection::visible(bounded(point, MaxShownLength));
    mTextWidth = fontMetrics().horizontalAdvance(mShown);
    setToolTip(mShown);
    elide();
    emit messageChanged(text);
}

QSize StatusMessage::minimumSizeHint() const
{
    return QSize(0, QLabel::minimumSizeHint().height());
}

void StatusMessage::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
    if (event->size().width() != event->oldSize().width())
        emit widthChanged(event->size().width());
}

void StatusMessage::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        mTextWidth = fontMetrics().horizontalAdvance(mShown);
        elide();
    }
}

void StatusMessage::elide()
{
    // Cut at character boundaries, never mid-letter, keeping what the message is about. The whole text stays
    // in the tooltip.
    setText(cut(mShown, mPoint, fontMetrics(), qMax(0, contentsRect().width())));
}
