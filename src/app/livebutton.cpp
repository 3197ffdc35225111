/*
 * Keeps each interval as a checkable menu action that carries its milliseconds, and rebuilds the
 * caption and weight in updateText() whenever the interval or the check state changes.
 */
#include "livebutton.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QLocale>
#include <QMenu>

namespace {

// Seconds as the locale writes them: "0.2", "1", "10".
QString seconds(int ms)
{
    return QLocale().toString(ms / 1000.0, 'g', 6);
}

} // namespace

LiveButton::LiveButton(const QVector<int> &intervals, QWidget *parent) : QToolButton(parent)
{
    setObjectName(QStringLiteral("liveButton"));
    setToolTip(
        QCoreApplication::translate("MainWindow", "Live view: refresh the page an interval after each exchange (F6)"));
    setCheckable(true);
    setAutoRaise(true);
    setPopupMode(QToolButton::MenuButtonPopup);
    setMenu(new QMenu(this));
    mGroup = new QActionGroup(this);
    for (int ms : intervals)
        addInterval(ms);
    // QAction emits triggered for the operator's choice but not for setChecked(), so a
    // setInterval() call from the window emits no intervalChosen and cannot loop back.
    connect(mGroup, &QActionGroup::triggered, this, [this](QAction *action) {
        setInterval(action->data().toInt());
        emit intervalChosen(mInterval);
    });
    connect(this, &QAbstractButton::toggled, this, &LiveButton::updateText);
    updateText();
}

void LiveButton::addInterval(int ms)
{
    QAction *action = menu()->addAction(QCoreApplication::translate("MainWindow", "Every %1 s").arg(seconds(ms)));
    action->setData(ms);
    action->setCheckable(true);
    // The group is exclusive by default: checking one interval unchecks the one before.
    mGroup->addAction(action);
}

void LiveButton::setInterval(int ms)
{
    mInterval = ms;
    const auto actions = mGroup->actions();
    auto found = std::find_if(actions.begin(), actions.end(), [ms](QAction *a) { return a->data().toInt() == ms; });
    if (found == actions.end()) {
        // An interval the menu lacks, say 750, is appended as "Every 0.75 s", whatever its size,
        // which makes it the group's last action.
        addInterval(ms);
        mGroup->actions().constLast()->setChecked(true);
    } else {
        (*found)->setChecked(true);
    }
    updateText();
}

void LiveButton::checkStateSet()
{
    // MainWindow::setLive() checks the button with its signals blocked, so toggled stays silent
    // and the text is updated from here.
    QToolButton::checkStateSet();
    updateText();
}

void LiveButton::updateText()
{
    // On, it says so in words and weight, not only by a faint frame, and tells its pace.
    if (isChecked())
        setText(QCoreApplication::translate("MainWindow", "Live %1 s").arg(seconds(mInterval)));
    else
        setText(QCoreApplication::translate("MainWindow", "Live"));
    QFont bold = font();
    bold.setBold(isChecked());
    setFont(bold);
}
