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

// text cut to width with "…": point (a part of it) whole where it fits, the words before it cut at their end and
// those after it kept, else cut at their end too; without a point, or when only the point fits, cut in the
// middle.
QString cut(const QString &text, const QString &point, const QFontMetrics &metrics, int width)
{
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    const int at = point.isEmpty() ? -1 : text.lastIndexOf(point);
    const int pointWidth = metrics.horizontalAdvance(point);
    if (at < 0 || pointWidth >= width)
        return metrics.elidedText(at < 0 ? text : point, Qt::ElideMiddle, width);
    const QString before = text.left(at);
    const QString after = text.mid(at + point.size());
    const QString ellipsis(QChar(0x2026));
    const int room = width - pointWidth;
    QString shown;
    if (!before.isEmpty() && metrics.horizontalAdvance(after) + metrics.horizontalAdvance(ellipsis) <= room) {
        shown = metrics.elidedText(before, Qt::ElideRight, room - metrics.horizontalAdvance(after)) + point + after;
    } else {
        const QString head = before.isEmpty() ? QString() : ellipsis;
        shown = head + point + metrics.elidedText(after, Qt::ElideRight, room - metrics.horizontalAdvance(head));
    }
    if (metrics.horizontalAdvance(shown) <= width)
        return shown;
    // Pieces measured apart may come out a little wider together, and an elided piece may be no narrower than
    // "…": the point, with the marks that say there was more.
    shown = (before.isEmpty() ? QString() : ellipsis) + point + (after.isEmpty() ? QString() : ellipsis);
    return metrics.horizontalAdvance(shown) <= width ? shown : metrics.elidedText(point, Qt::ElideMiddle, width);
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
