#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "connection.h"
#include "connectioncompleter.h"
#include "line.h"
#include "lineview.h"
#include "livebutton.h"
#include "page.h"
#include "pageactions.h"
#include "protocol.h"
#include "remembered.h"
#include "statusmessage.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsColorizeEffect>
#include <QLabel>
#include <QLocale>
#include <QSettings>
#include <QShortcut>
#include <QStandardPaths>
#include <QStyle>
#include <QVarLengthArray>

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
    ui->lineEditConn->setFocus(); // typing a string and pressing Enter works from the start
    connect(ui->pushButtonDw, &QAbstractButton::clicked, this, &MainWindow::onDw);
    connect(ui->pushButtonUp, &QAbstractButton::clicked, this, &MainWindow::onUp);
    connect(ui->pushButtonUD, &QAbstractButton::clicked, this, &MainWindow::onUD);
    mPageDisplay = std::make_unique<PageDisplay>(ui->textBrowser);
    // Saving, copying and looking back: every page passes through it (onResponse) and it shows them.
    mPageActions = new PageActions(mController, ui->textBrowser, mPageDisplay.get(), this);
    // What a save came to is a notice: live view does not wipe it before it is read.
    connect(mPageActions, &PageActions::message, this,
            [this](const QString &text, const QString &file) { showNotice(text, file); });
    connect(mPageActions, &PageActions::lookBackChanged, this, &MainWindow::updateLookBack);
    connect(&mController, &ExchangeController::started, this, &MainWindow::onStarted);
    connect(&mController, &ExchangeController::ended, this, &MainWindow::onEnded);
    // After the window has shown the exchange, so a failed write is the last word about it.
    connect(&mController, &ExchangeController::ended, &mRecorder, &Recorder::record);
    connect(&mController, &ExchangeController::connected, this, &MainWindow::onConnected);
    connect(&mController, &ExchangeController::progress, this, [this](int bytes) {
        mReceiving = true;
        mWaitTicker.stop();
        showMessage(progressText(bytes));
    });
    connect(&mController, &ExchangeController::cancelled, this, [this] { showMessage(tr("Cancelled")); });
    connect(&mController, &ExchangeController::idle, this, &MainWindow::onIdle);
    mWaitTicker.setInterval(1000);
    mWaitTicker.setTimerType(Qt::PreciseTimer); // a coarse one may tick early and say "0 s"
    connect(&mWaitTicker, &QTimer::timeout, this, &MainWindow::showWaiting);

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
    // Enter in the field asks for the page again, as the operator expects of a field with a string in it.
    connect(ui->lineEditConn, &QLineEdit::returnPressed, ui->pushButtonUD,
            [this] { ui->pushButtonUD->animateClick(); });

    // The window has a fixed size, so the grip would only take room from the message. The message is a widget of
    // its own beside the controls, so a long one is cut with "…" rather than painted under them.
    statusBar()->setSizeGripEnabled(false);
    mMessage = new StatusMessage(statusBar());
    statusBar()->addWidget(mMessage, 1);
    mFreshness = new QLabel(statusBar());
    mFreshness->setObjectName(QStringLiteral("freshness"));
    mFreshness->setToolTip(tr("When the page shown last came from the device, and how many exchanges in a row have "
                              "failed since"));
    mFreshness->hide();
    statusBar()->addPermanentWidget(mFreshness);
    connect(mMessage, &StatusMessage::widthChanged, this, &MainWindow::fitStatusBar);
    mNoticeTimer.setSingleShot(true);
    mNoticeTimer.setInterval(NoticeMs);
    mNoticeTimer.setTimerType(Qt::PreciseTimer); // "at least": a coarse one may end it early
    connect(&mNoticeTimer, &QTimer::timeout, this, &MainWindow::endNotice);

    // In the freshness label's place, which is hidden meanwhile.
    mLookBack = new QLabel(statusBar());
    mLookBack->setObjectName(QStringLiteral("lookBack"));
    mLookBack->hide();
    statusBar()->addPermanentWidget(mLookBack);
    // Over the display, so the page keeps its size and wrapping; clicks go through to the page.
    mLookBackFrame = new QWidget(ui->textBrowser);
    mLookBackFrame->setObjectName(QStringLiteral("lookBackFrame"));
    mLookBackFrame->setAttribute(Qt::WA_TransparentForMouseEvents);
    mLookBackFrame->setStyleSheet(QStringLiteral("#lookBackFrame { border: 3px solid #1565c0; }"));
    mLookBackFrame->hide();
    ui->textBrowser->installEventFilter(this);

    // Left of the live button, so "REC" stays in the same place whatever the freshness label says.
    mRecording = new QLabel(statusBar());
    mRecording->setObjectName(QStringLiteral("recording"));
    // Red and bold: a recording running, or one that stopped by itself, must not go unseen.
    mRecording->setStyleSheet(QStringLiteral("#recording { color: #c62828; font-weight: bold; }"));
    mRecording->installEventFilter(this);
    mRecording->hide();
    statusBar()->addPermanentWidget(mRecording);

    mLiveButton = new LiveButton(liveIntervals(), statusBar());
    statusBar()->addPermanentWidget(mLiveButton);
    connect(mLiveButton, &QToolButton::toggled, this, &MainWindow::setLive);
    connect(mLiveButton, &LiveButton::intervalChosen, this, [this](int ms) { setLiveInterval(ms, true); });
    connect(new QShortcut(QKeySequence(Qt::Key_F6), this), &QShortcut::activated, mLiveButton,
            &QAbstractButton::toggle);
    QString unusableInterval;
    setLiveInterval(Remembered::liveInterval(DefaultLiveInterval, ExchangeController::MinLiveInterval,
                                             ExchangeController::MaxLiveInterval, &unusableInterval));

    // A marker at the field's end when the string will do something quietly that the operator may not mean.
    mWarningMarker = new QAction(style()->standardIcon(QStyle::SP_MessageBoxWarning), QString(), this);
    mWarningMarker->setObjectName(QStringLiteral("connectionWarning"));
    ui->lineEditConn->addAction(mWarningMarker, QLineEdit::TrailingPosition);
    // Hidden only after it is added: the field shows the icon of an action added while hidden all the same.
    mWarningMarker->setVisible(false);
    connect(ui->lineEditConn, &QLineEdit::textChanged, this, &MainWindow::updateWarnings);
    connect(ui->lineEditConn, &QLineEdit::textChanged, &mController, &ExchangeController::setLiveConnection);
    // The page belongs to the string it came from: another string in the field makes it stale.
    connect(ui->lineEditConn, &QLineEdit::textChanged, this, &MainWindow::updateFreshness);

    mRecordAction = new QAction(tr("Record exchanges\u2026"), this);
    mRecordAction->setObjectName(QStringLiteral("record"));
    mRecordAction->setCheckable(true);
    mRecordAction->setShortcut(QKeySequence(Qt::Key_F9));
    mRecordAction->setShortcutContext(Qt::WindowShortcut);
    addAction(mRecordAction); // the key works wherever the focus is
    connect(mRecordAction, &QAction::triggered, this, &MainWindow::toggleRecording);
    mPageActions->addToMenu(mRecordAction);
    connect(&mRecorder, &Recorder::changed, this, &MainWindow::updateRecording);
    // The exchanges go on; the operator hears that they are no longer recorded.
    connect(&mRecorder, &Recorder::stopped, this, &MainWindow::recordingFailed);

    auto *lineAction = new QAction(tr("Line view\u2026"), this);
    lineAction->setObjectName(QStringLiteral("lineViewAction"));
    lineAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    lineAction->setShortcutContext(Qt::WindowShortcut);
    addAction(lineAction);
    connect(lineAction, &QAction::triggered, this, &MainWindow::showLineView);
    mPageActions->addToMenu(lineAction);
    // The exchange waits while another device of the line is asked: the operator hears whose turn it is.
    connect(&mController, &ExchangeController::waitingForLine, this, [this](int address) {
        // A live refresh leaves the status bar as it is, waiting or not.
        if (mController.isLiveRefresh())
            return;
        showMessage(address >= 0 ? tr("Waiting for the line: address %1\u2026").arg(address)
                                 : tr("Waiting for the line\u2026"));
    });

    auto *completer = new ConnectionCompleter(ui->lineEditConn);
    connect(completer, &ConnectionCompleter::forgotten, this, &MainWindow::settingsWritten);

    ui->lineEditConn->setText(Remembered::connections().value(0, Connection::defaultString()));
    showMessage(tr("Press F5 or <> to ask the device for its page"));
    if (!unusableInterval.isNull()) {
        // Said once, at the start: the file is not rewritten until the operator chooses an interval.
        showMessage(tr("The live interval in the settings, %1, is not from 100 ms to 24 h: 1 s is used")
                        .arg(unusableInterval.left(40)));
    }
}

MainWindow::~MainWindow()
{
    delete ui;
    // The controller goes next: its worker's destructor cuts a running exchange short and waits for it.
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    stopRecording();
    QMainWindow::closeEvent(event);
}

bool MainWindow::startRecording(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(path);
    // Opening a pipe waits for its reader, and a device or a socket is no file to keep: only a regular file, or
    // none yet. Asked before opening: stat() does not wait for anybody.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        showNotice(tr("Cannot record to %1: not a regular file").arg(shown), shown);
        updateRecording();
        return false;
    }
    QString why;
    // The reason comes after the file: cut where it is long, the file's own name and the reason stay.
    if (!mRecorder.start(path, QStringLiteral("quilvex"), &why)) {
        showNotice(why, shown);
        updateRecording();
        return false;
    }
    mRecordFolder = info.absolutePath();
    mRecordFailure.clear();
    updateRecording();
    // Cut where it is long, what it says stays with the file's own name.
    showNotice(tr("Recording to %1").arg(shown), shown);
    return true;
}

void MainWindow::stopRecording()
{
    if (!mRecorder.isRecording())
        return;
    mRecorder.stop();
    // A queued write that failed on the way has said so, and its mark stays.
    if (!mRecordFailure.isEmpty())
        return;
    const QString shown = QDir::toNativeSeparators(mRecorder.path());
    // English has no plural forms of its own here: one exchange is said in its own words.
    showNotice((mRecorder.count() == 1 ? tr("Recording stopped: 1 exchange in %1")
                                       : tr("Recording stopped: %n exchanges in %1", nullptr, mRecorder.count()))
                   .arg(shown),
               shown);
}

void MainWindow::recordingFailed(const QString &message)
{
    // The mark stays until the operator has seen it; the message says it at once.
    mRecordFailure = message;
    updateRecording();
    showNotice(message, QDir::toNativeSeparators(mRecorder.path()));
}

QString MainWindow::recordingName(const QString &folder, const QDateTime &time)
{
    return QDir(folder).filePath(
        QStringLiteral("quilvex-%1.jsonl").arg(time.toString(QStringLiteral("yyyy-MM-dd-HHmm"))));
}

void MainWindow::toggleRecording()
{
    if (mRecorder.isRecording()) {
        stopRecording();
        return;
    }
    QString folder = mRecordFolder;
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    // A new file each time, so a recording is not added to the last one by mistake; an existing one picked in the
    // dialog is appended to, so the dialog does not ask whether to replace it.
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Record Exchanges"), recordingName(folder, QDateTime::currentDateTime()),
        tr("Recordings (*.jsonl);;All files (*)"), nullptr, QFileDialog::DontConfirmOverwrite);
    if (path.isEmpty()) {
        updateRecording(); // cancelled: the action's check mark goes back
        return;
    }
    startRecording(path);
}

void MainWindow::updateRecording()
{
    const bool on = mRecorder.isRecording();
    if (mRecordAction->isChecked() != on)
        mRecordAction->setChecked(on);
    const QString file = QDir::toNativeSeparators(mRecorder.path());
    mRecordingText.clear();
    mRecordingShort.clear();
    if (on) {
        mRecordingText = tr("\u25cf REC %1").arg(count(mRecorder.count()));
        mRecordingShort = QStringLiteral("\u25cf %1").arg(count(mRecorder.count()));
        mRecording->setText(mRecordingText);
        mRecording->setToolTip(tr("Recording to %1; F9 stops").arg(file));
        mRecording->unsetCursor();
    } else if (!mRecordFailure.isEmpty()) {
        mRecording->setText(tr("REC stopped"));
        mRecording->setToolTip(tr("%1\nClick to dismiss; F9 starts a new recording").arg(mRecordFailure));
        mRecording->setCursor(Qt::PointingHandCursor);
    }
    mRecording->setVisible(on || !mRecordFailure.isEmpty());
    fitStatusBar();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == mRecording && event->type() == QEvent::MouseButtonRelease && !mRecorder.isRecording() &&
        !mRecordFailure.isEmpty()) {
        mRecordFailure.clear();
        updateRecording();
        return true;
    }
    if (watched == ui->textBrowser && event->type() == QEvent::Resize)
        mLookBackFrame->setGeometry(ui->textBrowser->rect());
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::updateLookBack()
{
    const QString position = mPageActions->positionText();
    const bool looking = !position.isEmpty();
    mLookBackText = position;
    mLookBackShort = mPageActions->positionText(true);
    QString tip;
    if (looking) {
        const int failures = mController.failures();
        tip = tr("An earlier page is shown: Alt+Right steps forward, F5 asks for the page");
        // Live view goes on behind it: its failures are said here, and the page looked at is not greyed.
        if (failures > 0) {
            const QString separator = QStringLiteral(" \u00b7 ");
            mLookBackText += separator + tr("live: %n failed", nullptr, failures);
            mLookBackShort += separator + tr("%n failed", nullptr, failures);
            tip += QLatin1Char('\n') + mLastFailure;
        }
    }
    // The tooltip has the whole position, whichever of its texts shows, and says what the label does.
    mLookBack->setText(mLookBackText);
    mLookBack->setToolTip(looking ? mLookBackText + QLatin1Char('\n') + tip : QString());
    mLookBack->setVisible(looking);
    if (looking) {
        mLookBackFrame->setGeometry(ui->textBrowser->rect());
        mLookBackFrame->raise();
    }
    mLookBackFrame->setVisible(looking);
    if (looking == !mFreshness->isHidden())
        updateFreshness(); // shows or hides it, and greys the page or not
    fitStatusBar();
}

void MainWindow::setConnection(const QString &conn)
{
    ui->lineEditConn->setText(conn);
}

void MainWindow::setLiveInterval(int ms, bool remember)
{
    mController.setLiveInterval(ms);
    mLiveButton->setInterval(mController.liveInterval());
    if (remember)
        settingsWritten(Remembered::setLiveInterval(mController.liveInterval()));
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
    mLineConnection = conn;
    if (mLineView)
        mLineView->setConnection(conn);
    if (mController.press(mode, conn))
        return;
    // Ignored while the operator's own exchange runs. Said for a moment over the message, which stays as it was
    // and comes back when the note goes (or at once when the exchange ends).
    statusBar()->showMessage(tr("Busy: the press was not sent"), BusyNoteMs);
}

void MainWindow::showLineView()
{
    if (!mLineView) {
        // A window of its own that this one owns: it closes and goes with it.
        mLineView = new LineView(this);
        connect(mLineView, &LineView::chosen, this, &MainWindow::chooseDevice);
        connect(mLineView, &LineView::lineChanged, this, [this] {
            Line *line = mLineView->line().get();
            mController.setLine(line);
            // A recording keeps every exchange on the line: the polls too (the window's own come through ended).
            for (const QMetaObject::Connection &c : qAsConst(mLineRecording))
                disconnect(c);
            mLineRecording = {
                connect(line, &Line::exchangeEnded, this,
                        [this](int, const ExchangeResult &result, bool poll) {
                            if (poll)
                                mRecorder.record(result);
                        }),
                connect(line, &Line::lost, this,
                        [this, line](int address, qint64 goneMs) { recordLineEvent(line, true, address, goneMs); }),
                connect(line, &Line::back, this,
                        [this, line](int address, qint64 goneMs) { recordLineEvent(line, false, address, goneMs); }),
            };
        });
        // Beside this window, where the screen has room; the window manager may still move it.
        mLineView->move(frameGeometry().topRight() + QPoint(8, 0));
    }
    mLineView->setConnection(mLineConnection.isEmpty() ? ui->lineEditConn->text() : mLineConnection);
    mLineView->show();
    mLineView->raise();
    mLineView->activateWindow();
}

void MainWindow::recordLineEvent(Line *line, bool lost, int address, qint64 goneMs)
{
    Recording::Event event;
    event.time = QDateTime::currentDateTime();
    event.lost = lost;
    event.address = address;
    event.goneMs = goneMs;
    event.connection = line->pollConnection(address);
    mRecorder.recordEvent(event);
}

void MainWindow::chooseDevice(int address)
{
    if (!mLineView || !mLineView->line())
        return;
    const QString conn = Connection::withAddress(mLineView->connection(), address);
    ui->lineEditConn->setText(conn);
    const DeviceHealth health = mLineView->line()->health(address);
    if (!health.lastPage().isEmpty()) {
        // Its last page at once, marked with when it came; the fresh one replaces it when it comes.
        const QByteArray frame = health.lastPage();
        mPageDisplay->show(frame, MyThread::toHtml(frame.constData(), frame.size()));
        mPageConnection = conn;
        updateFreshness();
        const QString time = health.lastPageTime().toString(QStringLiteral("HH:mm:ss"));
        mFreshnessText = tr("Line view's page \u00b7 %1").arg(time);
        mFreshnessShort = time;
        mFreshnessShortest = time;
        mFreshness->setText(mFreshnessText);
        mFreshness->setVisible(!mPageActions->history().isLookingBack());
        fitStatusBar();
    }
    press(Protocol::Refresh);
}

void MainWindow::onStarted(int, const QString &conn, bool live)
{
    // The display shows that something is going on from the first instant; the buttons stay usable.
    ui->textBrowser->viewport()->setCursor(Qt::BusyCursor);
    mReceiving = false;
    mLiveExchange = live;
    mWaitTicker.stop();
    if (live) {
        // A live refresh leaves the status bar as it is, so a failure's reason stays readable until the page
        // comes back.
        mPressWarnings.clear();
        return;
    }
    // A press that runs is the operator's next step: a notice has had its turn.
    endNotice();
    mPressWarnings = warningsOf(conn).join(QStringLiteral("; "));
    const QString dev = Connection::parse(conn).dev;
    // Until the connection is made, the wait is not the device's: "Connecting to" stays until then.
    if (mPressWarnings.isEmpty())
        showMessage(tr("Connecting to %1\u2026").arg(dev), dev);
    else
        showMessage(mPressWarnings);
}

void MainWindow::onConnected()
{
    if (mLiveExchange || mReceiving)
        return;
    // The request goes out now: from here on the seconds are the device's, counted from 1 at the first tick.
    mWaiting.start();
    mWaitTicker.start();
    showMessage(tr("Waiting for the reply\u2026"));
}

void MainWindow::showWaiting()
{
    const int seconds = int((mWaiting.elapsed() + 500) / 1000);
    if (!mReceiving && seconds > 0)
        showMessage(tr("Waiting for the reply\u2026 %1 s").arg(seconds));
}

void MainWindow::onIdle()
{
    mWaitTicker.stop();
    ui->textBrowser->viewport()->unsetCursor();
}

QString MainWindow::progressText(int bytes)
{
    return tr("Receiving\u2026 %1 bytes", nullptr, bytes).arg(count(bytes));
}

void MainWindow::onEnded(const ExchangeResult &result)
{
    mWaitTicker.stop();
    statusBar()->clearMessage(); // a busy note gives way to the result
    if (result.showsPage()) {
        // A page, or the empty page that the request's own bytes make: shown all the same.
        mShowing = &result;
        onResponse(MyThread::toHtml(result.frame.constData(), result.frame.size()));
        mShowing = nullptr;
    }
    if (!result.isPage()) {
        // The previous page stays (or the empty page shows); the status bar says why it is not a fresh answer.
        mLastFailure = result.error.message();
        showMessage(mLastFailure, result.error.where);
        updateFreshness();
    }
}

void MainWindow::onResponse(const QString &s)
{
    const ExchangeResult &result = *mShowing;
    // Kept for looking back (the frame only), and shown unless the operator is looking back at an earlier one (the
    // status bar then says which). The display builds the page from its frame without the rich-text parser; s
    // goes with it as the display's fallback and is not kept.
    const bool shown = mPageActions->arrived(result.frame, s);
    mPageConnection = mController.connection();
    if (!result.isPage())
        return; // the failure's message says what it was
    mLastFailure.clear();
    // Shown all the same, but the operator hears when the page is not this request's answer. A page kept while
    // looking back has nothing to say, but a failure's message goes all the same: the device answers again.
    QStringList notes{result.note, mPressWarnings};
    notes.removeAll(QString());
    showMessage(shown ? notes.join(QStringLiteral("; ")) : QString());
    updateFreshness();
    // Only strings that gave a page are offered again; live view repeats one, and the settings hear of it once.
    if (Remembered::connections().value(0) != mPageConnection)
        settingsWritten(Remembered::rememberConnection(mPageConnection));
}

void MainWindow::showMessage(const QString &text, const QString &point)
{
    if (mNoticeHeld) {
        mMessageWaits = true;
        mWaitingText = text;
        mWaitingPoint = point;
        return;
    }
    mMessage->setMessage(text, point);
    fitStatusBar();
}

void MainWindow::showNotice(const QString &text, const QString &point)
{
    mNoticeHeld = true;
    mMessageWaits = false;
    mNoticeTimer.start();
    mMessage->setMessage(text, point);
    fitStatusBar();
}

void MainWindow::endNotice()
{
    if (!std::exchange(mNoticeHeld, false))
        return;
    mNoticeTimer.stop();
    // The notice stays until something else has something to say.
    if (std::exchange(mMessageWaits, false))
        showMessage(mWaitingText, mWaitingPoint);
}

void MainWindow::settingsWritten(bool ok)
{
    // Said once: the window works on without them.
    if (ok || std::exchange(mSettingsFailed, true))
        return;
    const QString file = QSettings(QStringLiteral("Quilvex"), QStringLiteral("quilvex")).fileName();
    showMessage(tr("Settings cannot be saved in %1").arg(file), file);
}

void MainWindow::updateFreshness()
{
    const QDateTime last = mController.lastPageTime();
    const int failures = mController.failures();
    const QString time = last.toString(QStringLiteral("HH:mm:ss"));
    // The label is about the newest page: while an earlier one is shown, its position stands in its place.
    const bool lookingBack = mPageActions->history().isLookingBack();
    const bool otherString = !mPageConnection.isEmpty() && ui->lineEditConn->text() != mPageConnection;
    QString text;
    QString shortText;    // without its time
    QString shortestText; // without its words: the mark of what it says
    if (failures == 0 && otherString) {
        text = tr("Page of another string \u00b7 %1").arg(time);
        shortText = tr("Page of another string");
        shortestText = tr("other string");
    } else if (failures == 0) {
        text = last.isValid() ? tr("Updated %1").arg(time) : QString();
        shortText = last.isValid() ? time : QString();
    } else if (last.isValid()) {
        text = tr("%n failed \u00b7 %1", nullptr, failures).arg(time); // short: the failure's reason goes beside it
    } else {
        text = tr("%n failed", nullptr, failures);
    }
    if (failures > 0)
        shortText = tr("%n failed", nullptr, failures);
    mFreshnessText = text;
    mFreshnessShort = shortText.isEmpty() ? text : shortText;
    mFreshnessShortest = shortestText.isEmpty() ? mFreshnessShort : shortestText;
    mFreshness->setText(text);
    mFreshness->setVisible(!text.isEmpty() && !lookingBack);
    fitStatusBar();
    if (lookingBack)
        updateLookBack(); // a live failure is said beside the position

    // The last good page stays, greyed, while failures go on or while the field names another device; a page
    // looked back at is what it was, and stays as it is.
    const bool stale = !lookingBack && !mPageConnection.isEmpty() && (failures > 0 || otherString);
    if (stale && !ui->textBrowser->graphicsEffect()) {
        auto *grey = new QGraphicsColorizeEffect;
        grey->setColor(Qt::gray);
        ui->textBrowser->setGraphicsEffect(grey);
    } else if (!stale && ui->textBrowser->graphicsEffect()) {
        ui->textBrowser->setGraphicsEffect(nullptr);
    }
}

void MainWindow::fitStatusBar()
{
    // What gives way to the message, in this order: the freshness label its time, then its words down to a mark
    // ("other string"); looking back, the position its count and time ("3 back"); then the recording mark its
    // "REC" (its dot and count stay). Only then is the message itself cut (StatusMessage: its name before its
    // verb and reason). Whatever gives way is whole in the tooltips.
    struct Giving {
        QLabel *label = nullptr;
        QStringList forms; // from whole to shortest, each different from the one before
    };
    QVarLengthArray<Giving, 3> giving;
    const auto add = [&giving](QLabel *label, std::initializer_list<const QString *> texts) {
        Giving g{label, {}};
        for (const QString *text : texts) {
            if (!text->isEmpty() && (g.forms.isEmpty() || g.forms.constLast() != *text))
                g.forms << *text;
        }
        if (!label->isHidden() && g.forms.size() > 1)
            giving.append(g);
    };
    add(mFreshness, {&mFreshnessText, &mFreshnessShort, &mFreshnessShortest});
    add(mLookBack, {&mLookBackText, &mLookBackShort});
    add(mRecording, {&mRecordingText, &mRecordingShort});
    if (giving.isEmpty())
        return; // nothing to give up
    if (!mMessage->isVisible()) {
        // No room to judge by before the window shows: the whole labels, until showing it lays the bar out.
        for (const Giving &g : giving)
            g.label->setText(g.forms.constFirst());
        return;
    }
    // Each label takes its text's width and the message the rest, so the room the message would have beside the
    // whole labels follows from the room it has now. Worked out from widths alone, it gives the same answer
    // before and after the labels change, and so never flips to and fro.
    const auto width = [](QLabel *label, const QString &text) {
        label->ensurePolished(); // the mark's bold comes from its style sheet
        return label->fontMetrics().horizontalAdvance(text);
    };
    int room = mMessage->contentsRect().width();
    for (const Giving &g : giving)
        room -= width(g.label, g.forms.constFirst()) - width(g.label, g.label->text());
    for (const Giving &g : giving) {
        int level = 0;
        while (mMessage->textWidth() > room && level + 1 < g.forms.size()) {
            room += width(g.label, g.forms.at(level)) - width(g.label, g.forms.at(level + 1));
            ++level;
        }
        if (g.label->text() != g.forms.at(level))
            g.label->setText(g.forms.at(level));
        if (g.label == mFreshness) {
            // What it gave up is in its tooltip, above what the label is for.
            const QString about = tr("When the page shown last came from the device, and how many exchanges in a "
                                     "row have failed since");
            mFreshness->setToolTip(level > 0 ? g.forms.constFirst() + QLatin1Char('\n') + about : about);
        }
    }
}

QStringList MainWindow::warningsOf(const QString &conn) const
{
    return conn == mWarningsText ? mWarnings : Connection::warnings(conn);
}

void MainWindow::updateWarnings()
{
    mWarningsText = ui->lineEditConn->text();
    mWarnings = Connection::warnings(mWarningsText);
    const QStringList &warnings = mWarnings;
    const QString text = warnings.join(QLatin1Char('\n'));
    mWarningMarker->setVisible(!warnings.isEmpty());
    mWarningMarker->setToolTip(text);
    ui->lineEditConn->setToolTip(text);
}
