#pragma once

#include <QToolButton>
#include <QVector>

class QActionGroup;

// The status bar's live-view switch: checked while live view is on, then reading "Live 1 s" with its interval, and
// an arrow beside it whose menu chooses the interval.
class LiveButton : public QToolButton
{
    Q_OBJECT

public:
    explicit LiveButton(const QVector<int> &intervals, QWidget *parent = nullptr);

    // Marks ms as the interval in the menu, adding it when the menu lacks it (one given on the command line).
    void setInterval(int ms);
    int interval() const { return mInterval; }

signals:
    // The operator chose an interval from the menu.
    void intervalChosen(int ms);

protected:
    // Called however the button is checked or unchecked, signals blocked or not: the text follows the state.
    void checkStateSet() override;

private:
    void addInterval(int ms);
    void updateText();

    QActionGroup *mGroup;
    int mInterval = 0;
};
