#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "connection.h"
#include "connectioncompleter.h"
#include "protocol.h"
#include "remembered.h"

#include <QActionGroup>
#include <QGraphicsColorizeEffect>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>

#include <utility>

namespace {

// The locale's digit grouping ("2,048"); the C locale has none, so it reads like English.
QString count(int n)
{
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    return locale.toString(n);
}

} // namespace

const QVector<int> &MainWindow::liveIntervals()
{
    static const QVector<int> intervals = {200, 500, 1000, 2000, 5000, 10000};
    return intervals;
}

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    connect(ui->pushButtonDw, &QAbstractButton::clicked, this, &MainWindow::onDw);
    connect(ui->pushButtonUp, &QAbstractButton::clicked, this, &MainWindow::onUp);
    connect(ui->pushButtonUD, &QAbstractButton::clicked, this, &MainWindow::onUD);
    connect(&mController, &ExchangeController::started, this, &MainWindow::onStarted);
    mPageDisplay = std::make_unique<PageDisplay>(ui->textBrowser);
    connect(&mController, &ExchangeController::page, this, &MainWindow::onPage);
    connect(&mController, &ExchangeController::failed, this, &MainWindow::onFailed);
    connect(&mController, &ExchangeController::progress, this,
            [this](int bytes) { statusBar()->showMessage(progressText(bytes)); });
    connect(&mController, &ExchangeController::cancelled, this, [this] { statusBar()->showMessage(tr("Cancelled")); });

    // Window-wide keys, so they work while the connection field has the focus. They can't live on the buttons:
    // setting a button's caption replaces its shortcut.
    const std::pair<int, QPushButton *> keys[] = {
        {Qt::Key_PageUp, ui->pushButtonDw},
        {Qt::Key_PageDown, ui->pushButtonUp},
        {Qt::Key_F5, ui->pushButtonUD},
    };
    for (const auto &[key, button] : keys) {
        auto *shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, button, [button = button] { button->animateClick(); });
    }
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &MainWindow::cancel);

    // The window has a fixed size, so the grip would only take room from the messages. A message too long for the
    // room left beside the controls can still be read whole as the bar's tooltip.
    statusBar()->setSizeGripEnabled(false);
    connect(statusBar(), &QStatusBar::messageChanged, statusBar(), &QWidget::setToolTip);

    // New controls go into the status bar only, so the form keeps its fixed layout.
    mFreshness = new QLabel(statusBar());
    mFreshness->setObjectName(QStringLiteral("freshness"));
    mFreshness->setToolTip(tr("When the page shown last came from the device, and how many exchanges in a row have "
                              "failed since"));
    mFreshness->hide();
    statusBar()->addPermanentWidget(mFreshness);

    setUpLiveButton();

    // A marker at the field's end when the string will do something quietly that the operator may not mean.
    mWarningMarker = new QAction(style()->standardIcon(QStyle::SP_MessageBoxWarning), QString(), this);
    mWarningMarker->setObjectName(QStringLiteral("connectionWarning"));
    ui->lineEditConn->addAction(mWarningMarker, QLineEdit::TrailingPosition);
    // Hidden only after it is added: the field shows the icon of an action added while hidden all the same.
    mWarningMarker->setVisible(false);
    connect(ui->lineEditConn, &QLineEdit::textChanged, this, &MainWindow::updateWarnings);
    connect(ui->lineEditConn, &QLineEdit::textChanged, &mController, &ExchangeController::setLiveConnection);

    new ConnectionCompleter(ui->lineEditConn);

    ui->lineEditConn->setText(Remembered::connections().value(0, Connection::defaultString()));
}

MainWindow::~MainWindow()
{
    delete ui;
    // The controller goes next: its worker's destructor cuts a running exchange short and waits for it.
}

void MainWindow::setConnection(const QString &conn)
{
    ui->lineEditConn->setText(conn);
}

void MainWindow::addIntervalAction(int ms)
{
    const QString seconds = QLocale().toString(ms / 1000.0, 'g', 6);
    QAction *action = mLiveButton->menu()->addAction(tr("Every %1 s").arg(seconds));
    action->setData(ms);
    action->setCheckable(true);
    mIntervalGroup->addAction(action);
}

void MainWindow::setUpLiveButton()
{
    mLiveButton = new QToolButton(statusBar());
    mLiveButton->setObjectName(QStringLiteral("liveButton"));
    mLiveButton->setText(tr("Live"));
    mLiveButton->setToolTip(tr("Live view: refresh the page an interval after each exchange (F6)"));
    mLiveButton->setCheckable(true);
    mLiveButton->setAutoRaise(true);
    mLiveButton->setPopupMode(QToolButton::MenuButtonPopup);
    auto *menu = new QMenu(mLiveButton);
    mLiveButton->setMenu(menu);
    mIntervalGroup = new QActionGroup(this);
    for (int ms : liveIntervals())
        addIntervalAction(ms);
    connect(mIntervalGroup, &QActionGroup::triggered, this,
            [this](QAction *action) { setLiveInterval(action->data().toInt(), true); });
    statusBar()->addPermanentWidget(mLiveButton);
    connect(mLiveButton, &QToolButton::toggled, this, &MainWindow::setLive);
    connect(new QShortcut(QKeySequence(Qt::Key_F6), this), &QShortcut::activated, mLiveButton,
            &QAbstractButton::toggle);
    setLiveInterval(Remembered::liveInterval(DefaultLiveInterval));
}

void MainWindow::setLiveInterval(int ms, bool remember)
{
    mController.setLiveInterval(ms);
    const int interval = mController.liveInterval();
    const auto actions = mIntervalGroup->actions();
    auto found =
        std::find_if(actions.begin(), actions.end(), [interval](QAction *a) { return a->data().toInt() == interval; });
    if (found == actions.end()) {
        addIntervalAction(interval); // an interval from the command line
        mIntervalGroup->actions().constLast()->setChecked(true);
    } else {
        (*found)->setChecked(true);
    }
    if (remember)
        Remembered::setLiveInterval(interval);
}

void MainWindow::setLive(bool on)
{
    if (mLiveButton->isChecked() != on) {
        const QSignalBlocker blocker(mLiveButton);
        mLiveButton->setChecked(on);
    }
    mController.setLive(on);
}

void MainWindow::cancel()
{
    mController.cancel();
}

void MainWindow::onDw()
{
    mController.press(Protocol::PreviousPage, ui->lineEditConn->text());
}

void MainWindow::onUp()
{
    mController.press(Protocol::NextPage, ui->lineEditConn->text());
}

void MainWindow::onUD()
{
    mController.press(Protocol::Refresh, ui->lineEditConn->text());
}

void MainWindow::onStarted(int, const QString &conn, bool live)
{
    if (!live) {
        // A press says what the string will quietly do; a live refresh leaves the status bar as it is, so a
        // failure's reason stays readable until the page comes back.
        statusBar()->clearMessage();
        mPressWarnings = Connection::warnings(conn).join(QStringLiteral("; "));
        if (!mPressWarnings.isEmpty())
            statusBar()->showMessage(mPressWarnings);
    } else {
        mPressWarnings.clear();
    }
    if (conn != mRemembered) {
        // Live view repeats the same string; the settings need hearing of it once.
        Remembered::rememberConnection(conn);
        mRemembered = conn;
    }
}

QString MainWindow::progressText(int bytes)
{
    return tr("Receiving\u2026 %1 bytes", nullptr, bytes).arg(count(bytes));
}

void MainWindow::onResponse(const QString &s)
{
    onPage(s, QByteArray());
}

void MainWindow::onPage(const QString &html, const QByteArray &frame)
{
    // The same page as the HTML, built without the rich-text parser; a page like the one shown costs nothing.
    mPageDisplay->show(frame, html);
    mHavePage = true;
    // Shown all the same, but the operator hears when the page is not this request's answer.
    QStringList notes{mController.pageNote(), mPressWarnings};
    notes.removeAll(QString());
    if (notes.isEmpty())
        statusBar()->clearMessage();
    else
        statusBar()->showMessage(notes.join(QStringLiteral("; ")));
    updateFreshness();
}

void MainWindow::onFailed(const ExchangeError &error)
{
    // The previous page stays; the status bar says why it is not a fresh answer.
    statusBar()->showMessage(error.message());
    updateFreshness();
}

void MainWindow::updateFreshness()
{
    const QDateTime last = mController.lastPageTime();
    const int failures = mController.failures();
    const QString time = last.toString(QStringLiteral("HH:mm:ss"));
    QString text;
    if (failures == 0)
        text = last.isValid() ? tr("Updated %1").arg(time) : QString();
    else if (last.isValid())
        text = tr("%n failed \u00b7 %1", nullptr, failures).arg(time); // short: the failure's reason goes beside it
    else
        text = tr("%n failed", nullptr, failures);
    mFreshness->setText(text);
    mFreshness->setVisible(!text.isEmpty());

    // The last good page stays, greyed, while failures go on.
    const bool stale = mHavePage && failures > 0;
    if (stale && !ui->textBrowser->graphicsEffect()) {
        auto *grey = new QGraphicsColorizeEffect;
        grey->setColor(Qt::gray);
        ui->textBrowser->setGraphicsEffect(grey);
    } else if (!stale && ui->textBrowser->graphicsEffect()) {
        ui->textBrowser->setGraphicsEffect(nullptr);
    }
}

void MainWindow::updateWarnings()
{
    const QStringList warnings = Connection::warnings(ui->lineEditConn->text());
    const QString text = warnings.join(QLatin1Char('\n'));
    mWarningMarker->setVisible(!warnings.isEmpty());
    mWarningMarker->setToolTip(text);
    ui->lineEditConn->setToolTip(text);
}
