#pragma once

#include <QLabel>

// The status bar's message: takes the room left beside the status bar's controls, shows the whole text where it
// fits, else the text cut with "…" and the whole of it as its tooltip. A message about a port, a host or a file
// names it as its point: the words around it, its verb and its reason, stay whole, and the point gets the room
// left ("Cannot open …/ttyUSB0: No such port", "Connecting to 10.0…4001…"), a path its end; any other message is
// cut in the middle, so that its end ("…address 5") stays as well as its start. It never paints under another widget
// and stays one line: line breaks, bidi controls and other invisible characters in the text show as marks ("↵",
// "<U+202E>").
class StatusMessage : public QLabel
{
    Q_OBJECT

public:
    explicit StatusMessage(QWidget *parent = nullptr);

    void setMessage(const QString &text, const QString &point = QString());
    QString message() const { return mMessage; }
    void clearMessage() { setMessage(QString()); }
    // What it shows now: the message, or the message elided to its width.
    QString shownText() const { return text(); }
    // The width the whole message would take, marks included.
    int textWidth() const { return mTextWidth; }

    QSize minimumSizeHint() const override;

    // Longer messages are cut in the middle to this many characters before they are shown or put in the
    // tooltip: no status bar holds more, and measuring a very long text would hold the window up.
    static constexpr int MaxShownLength = 2000;

signals:
    void messageChanged(const QString &text);
    // Its width changed: the room beside the controls is another now.
    void widthChanged(int width);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void elide();

    QString mMessage;
    QString mShown; // the message with its marks, cut to MaxShownLength
    QString mPoint; // the part of mShown to keep whole, with its marks
    int mTextWidth = 0;
};
