#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "connection.h"
#include "portlist.h"
#include "protocol.h"
#include "remembered.h"

#include <QAbstractItemView>
#include <QActionGroup>
#include <QCompleter>
#include <QGraphicsColorizeEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QShortcut>
#include <QStandardItemModel>
#include <QStyle>
#include <QToolButton>

#include <utility>

namespace {

const QString defaultConnection = QStringLiteral("dev=127.0.0.1:10001;adr=127");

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

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), mThread(nullptr), ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    connect(ui->pushButtonDw, &QAbstractButton::clicked, this, &MainWindow::onDw);
    connect(ui->pushButtonUp, &QAbstractButton::clicked, this, &MainWindow::onUp);
    connect(ui->pushButtonUD, &QAbstractButton::clicked, this, &MainWindow::onUD);
    // Emitted on the worker thread, so delivered queued: the handlers run here, on the GUI thread.
    connect(&mThread, &MyThread::response, this, &MainWindow::onResponse);
    connect(&mThread, &MyThread::failed, this, &MainWindow::onFailed);
    connect(&mThread, &MyThread::receiving, this, &MainWindow::onReceiving);
    connect(&mThread, &QThread::finished, this, &MainWindow::onFinished);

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
    mLiveTimer.setSingleShot(true);
    connect(&mLiveTimer, &QTimer::timeout, this, &MainWindow::onLiveTimer);
    setLiveInterval(Remembered::liveInterval(DefaultLiveInterval));

    mProgressTimer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early, which would make the five-a-second cap a little more.
    mProgressTimer.setTimerType(Qt::PreciseTimer);
    connect(&mProgressTimer, &QTimer::timeout, this, &MainWindow::showProgress);

    // A marker at the field's end when the string will do something quietly that the operator may not mean.
    mWarningMarker = new QAction(style()->standardIcon(QStyle::SP_MessageBoxWarning), QString(), this);
    mWarningMarker->setObjectName(QStringLiteral("connectionWarning"));
    ui->lineEditConn->addAction(mWarningMarker, QLineEdit::TrailingPosition);
    // Hidden only after it is added: the field shows the icon of an action added while hidden all the same.
    mWarningMarker->setVisible(false);
    connect(ui->lineEditConn, &QLineEdit::textChanged, this, &MainWindow::updateWarnings);

    // Completions: remembered strings and the serial ports present now, read afresh each time the list opens.
    mCompletions = new QStandardItemModel(this);
    mCompleter = new QCompleter(mCompletions, this);
    mCompleter->setObjectName(QStringLiteral("connectionCompleter"));
    mCompleter->setWidget(ui->lineEditConn);
    mCompleter->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    mCompleter->setCompletionRole(Qt::UserRole);
    connect(mCompleter, qOverload<const QModelIndex &>(&QCompleter::activated), this,
            [this](const QModelIndex &index) { ui->lineEditConn->setText(index.data(Qt::UserRole).toString()); });
    ui->lineEditConn->installEventFilter(this);
    connect(ui->lineEditConn, &QLineEdit::textEdited, this, [this](const QString &text) {
        // Offered right after "dev=" is typed; typing on closes the list again, so it never stands in the way.
        if (text.endsWith(QLatin1String("dev=")))
            openCompletions();
        else if (mCompleter->popup()->isVisible())
            mCompleter->popup()->hide();
    });

    ui->lineEditConn->setText(Remembered::connections().value(0, defaultConnection));
}

MainWindow::~MainWindow()
{
    delete ui;
    // mThread goes next: its destructor cuts a running exchange short and waits for it.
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

void MainWindow::setLiveInterval(int ms, bool remember)
{
    mLiveInterval = qMax(0, ms);
    const auto actions = mIntervalGroup->actions();
    auto found =
        std::find_if(actions.begin(), actions.end(), [this](QAction *a) { return a->data().toInt() == mLiveInterval; });
    if (found == actions.end()) {
        addIntervalAction(mLiveInterval); // an interval from the command line
        mIntervalGroup->actions().constLast()->setChecked(true);
    } else {
        (*found)->setChecked(true);
    }
    if (remember)
        Remembered::setLiveInterval(mLiveInterval);
}

void MainWindow::setLive(bool on)
{
    if (mLiveButton->isChecked() != on) {
        const QSignalBlocker blocker(mLiveButton);
        mLiveButton->setChecked(on);
    }
    if (mLive == on)
        return;
    mLive = on;
    if (!on)
        mLiveTimer.stop();
    else if (!mBusy)
        startExchange(Protocol::Refresh, ui->lineEditConn->text(), false);
    // While busy, the end of the running exchange schedules the first refresh.
}

void MainWindow::onLiveTimer()
{
    if (mLive && !mBusy)
        startExchange(Protocol::Refresh, ui->lineEditConn->text(), false);
}

void MainWindow::cancel()
{
    if (!mBusy)
        return;
    mCancelled = true;
    mPendingMode = 0;
    mPendingConn.clear();
    mProgressTimer.stop();
    // The worker stops within one slice; onFinished says so once it has.
    mThread.requestInterruption();
}

void MainWindow::onDw()
{
    press(Protocol::PreviousPage);
}

void MainWindow::onUp()
{
    press(Protocol::NextPage);
}

void MainWindow::onUD()
{
    press(Protocol::Refresh);
}

void MainWindow::press(int mode)
{
    const QString conn = ui->lineEditConn->text();
    if (mBusy) {
        // Not lost and not queued up either: only the latest press waits for the running exchange to end.
        mPendingMode = mode;
        mPendingConn = conn;
        return;
    }
    startExchange(mode, conn, true);
}

void MainWindow::startExchange(int mode, const QString &conn, bool pressed)
{
    mLiveTimer.stop();
    mProgressTimer.stop();
    if (pressed) {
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
    mBusy = true;
    mCancelled = false;
    mReceived = 0;
    mExchangeClock.start();
    mSinceProgress.invalidate();
    mThread.mConn = conn;
    mThread.request(mode);
}

void MainWindow::onFinished()
{
    // QThread::finished is emitted just before the thread is marked as stopped; were the next start to come in
    // that instant, MyThread::request would take the thread for running and start nothing. The wait is that
    // instant only.
    mThread.wait();
    mBusy = false;
    mProgressTimer.stop();
    if (std::exchange(mCancelled, false))
        statusBar()->showMessage(tr("Cancelled"));
    if (mPendingMode != 0) {
        // A press goes before the next refresh.
        const int mode = std::exchange(mPendingMode, 0);
        startExchange(mode, std::exchange(mPendingConn, QString()), true);
        return;
    }
    if (mLive)
        mLiveTimer.start(mLiveInterval);
}

void MainWindow::onReceiving(int bytes)
{
    if (!mBusy || mCancelled)
        return;
    mReceived = bytes;
    if (mProgressTimer.isActive())
        return; // the pending update will show the latest count
    qint64 wait = 300 - mExchangeClock.elapsed();
    if (mSinceProgress.isValid())
        wait = qMax(wait, 200 - mSinceProgress.elapsed());
    mProgressTimer.start(int(qMax<qint64>(0, wait)));
}

void MainWindow::showProgress()
{
    if (!mBusy || mCancelled)
        return;
    statusBar()->showMessage(progressText(mReceived));
    mSinceProgress.start();
}

QString MainWindow::progressText(int bytes)
{
    return tr("Receiving\u2026 %1 bytes", nullptr, bytes).arg(count(bytes));
}

void MainWindow::onResponse(const QString &s)
{
    ui->textBrowser->setHtml(s);
    mProgressTimer.stop();
    mHavePage = true;
    mFailures = 0;
    mLastUpdate = QTime::currentTime();
    if (mPressWarnings.isEmpty())
        statusBar()->clearMessage();
    else
        statusBar()->showMessage(mPressWarnings);
    updateFreshness();
}

void MainWindow::onFailed(const ExchangeError &error)
{
    mProgressTimer.stop();
    // The previous page stays; the status bar says why it is not a fresh answer.
    statusBar()->showMessage(error.message());
    ++mFailures;
    updateFreshness();
}

void MainWindow::updateFreshness()
{
    const QString time = mLastUpdate.toString(QStringLiteral("HH:mm:ss"));
    QString text;
    if (mFailures == 0)
        text = mLastUpdate.isValid() ? tr("Updated %1").arg(time) : QString();
    else if (mLastUpdate.isValid())
        text = tr("%n failed \u00b7 %1", nullptr, mFailures).arg(time); // short: the failure's reason goes beside it
    else
        text = tr("%n failed", nullptr, mFailures);
    mFreshness->setText(text);
    mFreshness->setVisible(!text.isEmpty());

    // The last good page stays, greyed, while failures go on.
    const bool stale = mHavePage && mFailures > 0;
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

void MainWindow::openCompletions()
{
    const QVector<PortList::Entry> entries =
        PortList::entries(ui->lineEditConn->text(), Remembered::connections(), PortList::available());
    mCompletions->clear();
    for (const PortList::Entry &entry : entries) {
        auto *item =
            new QStandardItem(entry.label.isEmpty() ? entry.text : entry.text + QStringLiteral("  ") + entry.label);
        item->setData(entry.text, Qt::UserRole);
        item->setToolTip(entry.label);
        mCompletions->appendRow(item);
    }
    if (mCompletions->rowCount() == 0)
        return;
    mCompleter->setCompletionPrefix(QString());
    mCompleter->complete();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->lineEditConn && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Down && !mCompleter->popup()->isVisible()) {
        openCompletions();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}
