#pragma once

#include "exchangecontroller.h"
#include "pagedisplay.h"
#include "recorder.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>

#include <memory>

class QAction;
class QLabel;
class Line;
class LineView;
class LiveButton;
class PageActions;
class StatusMessage;

namespace Ui {
class MainWindow;
}

// The operator's only window: a connection field, the device's page and three buttons. When exchanges run is the
// controller's business (press rule, live view, cancel, progress); the window shows what it tells.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The live-view intervals the menu offers, in ms; 1000 is the default.
    static const QVector<int> &liveIntervals();
    static constexpr int DefaultLiveInterval = ExchangeController::DefaultLiveInterval;
    // How long "Busy: the press was not sent" shows.
    static constexpr int BusyNoteMs = 2000;
    // How long at least a message the operator must read shows ("Saved FILE", the recording's), unless a press
    // runs meanwhile: other messages wait for it (live view's included).
    static constexpr int NoticeMs = 5000;

    // For the command line: the field's text at start, and live view on at start.
    void setConnection(const QString &conn);
    void setLive(bool on);
    bool isLive() const { return mController.isLive(); }
    // When exchanges run and what they came to, as the window hears of them.
    const ExchangeController &controller() const { return mController; }
    // Sets the interval for this session (kept within ExchangeController::MinLiveInterval and MaxLiveInterval);
    // remember also stores it for the next start (the menu does).
    void setLiveInterval(int ms, bool remember = false);
    int liveInterval() const { return mController.liveInterval(); }
    // Cuts the running exchange short (Esc); a waiting press is dropped too.
    void cancel();
    // The status bar's progress text for a reply of which bytes have come: "Receiving… 2,048 bytes".
    static QString progressText(int bytes);

    // Recording (F9): every exchange from now on is appended to path; the status bar shows "● REC 12", how many
    // have been recorded. False, with "Cannot record to FILE: …" in the status bar, when path can't be written or
    // is not a regular file (a pipe or a device could hold the window up).
    bool startRecording(const QString &path);
    // Stops, saying how many exchanges the file got.
    void stopRecording();
    bool isRecording() const { return mRecorder.isRecording(); }
    // F9 and the page's context menu: asks for a file (a new dated name in the folder last used) and starts, or
    // stops.
    void toggleRecording();
    // The name F9 offers in folder at time: quilvex-2026-12-17-1402.jsonl.
    static QString recordingName(const QString &folder, const QDateTime &time);
    // A recording stopped by a failed write, and the operator has not acknowledged it yet (a click on the mark,
    // or a new recording): why.
    QString recordingFailure() const { return mRecordFailure; }

    // The line view (Ctrl+L): every device on the line of the string last pressed, beside this window. Made at the
    // first call; closed with this window.
    void showLineView();
    // Null until the line view was first shown.
    LineView *lineView() const { return mLineView; }
    // A device chosen in the line view: the field asks it, its last page from the line view shows at once (the
    // freshness label says from when), and a fresh one is asked for.
    void chooseDevice(int address);

protected:
    // Stops a recording: the file holds whole lines only.
    void closeEvent(QCloseEvent *event) override;
    // A click on the recording's failure mark acknowledges it; the look-back frame follows the display's size.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onDw();
    void onUp();
    void onUD();
    // The three buttons' common part: the press goes to the controller, or the operator hears it was ignored.
    void press(int mode);
    // Every exchange that was not cancelled ends here: a page goes on to onResponse, a failure to the status bar.
    void onEnded(const ExchangeResult &result);
    // The window's handler of pages: s is the page's HTML, made from the frame of mShowing when it ended (well
    // under a millisecond); the display builds the page from that frame.
    void onResponse(const QString &s);
    void onStarted(int mode, const QString &conn, bool live);
    void onConnected();
    void onIdle();
    void showWaiting();
    // point: the port, host or file the message is about, kept whole where the message is cut. While a notice
    // holds the status bar, the message waits and shows when the notice's time is up (the latest one only).
    void showMessage(const QString &text, const QString &point = QString());
    // A message the operator must read: it stays NoticeMs, or until a press runs.
    void showNotice(const QString &text, const QString &point = QString());
    void endNotice();
    void settingsWritten(bool ok);
    void updateWarnings();
    // The warnings of conn: those of the field's string are kept from its last change, so a press does not
    // build them again.
    QStringList warningsOf(const QString &conn) const;
    void updateFreshness();
    // Gives the message the room it needs by shortening the freshness label ("1 failed") or the position
    // ("3 back") first, then the recording mark ("● 12").
    void fitStatusBar();
    void updateRecording();
    void recordingFailed(const QString &message);
    // While an earlier page is shown: its position beside the message, the display framed, the freshness label
    // (which is about the newest page) hidden.
    void updateLookBack();
    // A device of the line view's line lost or back, for the recording.
    void recordLineEvent(Line *line, bool lost, int address, qint64 goneMs);
    ExchangeController mController;
    Recorder mRecorder;
    LineView *mLineView = nullptr;
    QVector<QMetaObject::Connection> mLineRecording; // the line's polls, lost and back to the recording
    // The string last pressed (or entered), never a half-typed one: the line view follows it.
    QString mLineConnection;
    Ui::MainWindow *ui;
    std::unique_ptr<PageDisplay> mPageDisplay; // made once the form's browser exists

    // What the pressed string will quietly do, shown from the press until the next one.
    QString mPressWarnings;
    // The field's string as its warnings were last built, and those warnings.
    QString mWarningsText;
    QStringList mWarnings;
    // The freshness label's text, and the same without the time for when the message needs the room.
    QString mFreshnessText;
    QString mFreshnessShort;
    QString mFreshnessShortest;
    // The string the page shown came from; empty before the first page.
    QString mPageConnection;
    // The result whose page onResponse shows, while it does.
    const ExchangeResult *mShowing = nullptr;
    bool mSettingsFailed = false;

    // While a pressed exchange waits for its first byte: how long it has waited, told every second.
    QTimer mWaitTicker;
    QElapsedTimer mWaiting;
    bool mReceiving = false;
    bool mLiveExchange = false; // the running exchange is a live refresh

    StatusMessage *mMessage = nullptr;
    LiveButton *mLiveButton = nullptr;
    QLabel *mFreshness = nullptr;
    QAction *mWarningMarker = nullptr;
    PageActions *mPageActions = nullptr;
    QAction *mRecordAction = nullptr;
    QLabel *mRecording = nullptr; // "● REC 12" while recording, "REC stopped" after a failed write
    QString mRecordingText;       // the mark while recording, and the same without "REC" for when the message needs
    QString mRecordingShort;      // the room
    QString mRecordFailure;       // why the last recording stopped by itself, until acknowledged
    QString mRecordFolder;        // where the last recording went, for the run
    QLabel *mLookBack = nullptr;  // "3 back of 100 · 14:02:11" while looking back
    QString mLookBackText;        // its text, and the same shortened ("3 back") for when the message needs the room
    QString mLookBackShort;
    QWidget *mLookBackFrame = nullptr;
    QString mLastFailure; // the last exchange's failure, while failures go on

    // The notice that holds the status bar, and the message that waits for it.
    QTimer mNoticeTimer;
    bool mNoticeHeld = false;
    bool mMessageWaits = false;
    QString mWaitingText;
    QString mWaitingPoint;
};
