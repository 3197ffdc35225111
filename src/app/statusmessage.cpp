#include "statusmessage.h"

#include <QFontMetrics>

StatusMessage::StatusMessage(QWidget *parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("statusMessage"));
    setTextFormat(Qt::PlainText);
    // It gives way to the controls beside it, and takes what they leave.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void StatusMessage::setMessage(const QString &text)
{
    if (text == mMessage)
        return;
    mMessage = text;
    setToolTip(text);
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
}

void StatusMessage::elide()
{
    // Elided at a character boundary, never mid-letter; the whole text stays in the tooltip.
    setText(fontMetrics().elidedText(mMessage, Qt::ElideRight, qMax(0, contentsRect().width())));
}
