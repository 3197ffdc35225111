#pragma once

#include <QLabel>

// The status bar's message: takes the room left beside the status bar's controls, shows the whole text where it
// fits, else the text cut with "…" and the whole of it as its tooltip. It never paints under another widget.
class StatusMessage : public QLabel
{
    Q_OBJECT

public:
    explicit StatusMessage(QWidget *parent = nullptr);

    void setMessage(const QString &text);
    QString message() const { return mMessage; }
    void clearMessage() { setMessage(QString()); }
    // What it shows now: the message, or the message elided to its width.
    QString shownText() const { return text(); }

    QSize minimumSizeHint() const override;

signals:
    void messageChanged(const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();

    QString mMessage;
};
