#pragma once

#include "devicehealth.h"
#include "page.h"

#include <QDateTime>
#include <QFrame>

class QLabel;

// One device of a line in the line view: its address and name, its state in colour and in words, the age of its
// last page, its latency and counts, and the first lines of that page in the device's colours. A click (or Enter
// while it has the focus) chooses it.
class LineTile : public QFrame
{
    Q_OBJECT

public:
    // How many lines of the last page the tile shows.
    static constexpr int PreviewLines = 3;
    // A tile's width in pixels; its height is what its lines need.
    static constexpr int Width = 218;

    explicit LineTile(int address, QWidget *parent = nullptr);

    int address() const { return mAddress; }
    // Shows health as it is at now.
    void setHealth(const DeviceHealth &health, const QDateTime &now);
    // What the tile says of its state, in words ("answering", "lost"...), for the operator.
    static QString stateText(DeviceHealth::State state);
    // The state's colour, #rrggbb; words always go with it.
    static QString stateColour(DeviceHealth::State state);
    // An age in whole units: "12 s", "3 min", "2 h", "4 d".
    static QString ageText(qint64 ms);
    // The first lines of a page's runs: the text after the lines-th line break is left out.
    static QVector<Page::Run> firstLines(const QVector<Page::Run> &runs, int lines);
    // Those runs as rich text for a label, in the device's colours.
    static QString previewHtml(const QVector<Page::Run> &runs);

    // The texts shown, for tests.
    QString stateLabel() const;
    QString detailText() const;
    QString previewText() const;

signals:
    void clicked(int address);
    // The operator asks to name the device (the tile's context menu).
    void nameRequested(int address);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    int mAddress;
    QLabel *mTitle = nullptr;
    QLabel *mState = nullptr;
    QLabel *mDetail = nullptr;
    QLabel *mPreview = nullptr;
    QString mStateWords;
    DeviceHealth::State mShownState = DeviceHealth::Unknown;
    QByteArray mShownPage; // the page the preview was made of, so a new one is decoded only when it changes
};
