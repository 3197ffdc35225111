#pragma once

#include "mythread.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QTime>
#include <QTimer>

class QAction;
class QActionGroup;
class QCompleter;
class QLabel;
class QStandardItemModel;
class QToolButton;

namespace Ui {
class MainWindow;
}

// The operator's only window: a connection field, the device's page and three buttons, each of which runs one
// exchange on the worker. A press during an exchange is remembered (the latest only) and runs when it ends.
// Live view refreshes the page an interval after each exchange has ended; Esc cuts an exchange short.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The live-view intervals the menu offers, in ms; 1000 is the default.
    static const QVector<int> &liveIntervals();
    static constexpr int DefaultLiveInterval = 1000;

    // For the command line: the field's text at start, and live view on at start.
    void setConnection(const QString &conn);
    void setLive(bool on);
    bool isLive() const { return mLive; }
    // Sets the interval for this session; remember also stores it for the next start (the menu does).
    void setLiveInterval(int ms, bool remember = false);
    int liveInterval() const { return mLiveInterval; }
    // Cuts the running exchange short (Esc); a waiting press is dropped too.
    void cancel();
    // The status bar's progress text for a reply of which bytes have come: "Receiving… 2,048 bytes".
    static QString progressText(int bytes);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onDw();
    void onUp();
    void onUD();
    void onResponse(const QString &s);
    void onFailed(const ExchangeError &error);
    void onFinished();
    void onReceiving(int bytes);
    void showProgress();
    void onLiveTimer();
    void press(int mode);
    void startExchange(int mode, const QString &conn, bool pressed);
    void updateWarnings();
    void openCompletions();
    void updateFreshness();
    void addIntervalAction(int ms);

    MyThread mThread;
    Ui::MainWindow *ui;

    // Set from a start until the worker's thread has finished, which is when the exchange is over.
    bool mBusy = false;
    // The latest press made while busy: its mode (0: none) and the connection string it was made with.
    int mPendingMode = 0;
    QString mPendingConn;
    // Esc was pressed during the running exchange.
    bool mCancelled = false;
    // What the pressed string will quietly do, shown from the press until the next one.
    QString mPressWarnings;
    // The string last put in front of the remembered ones.
    QString mRemembered;

    // Live view: one refresh an interval after each exchange has ended, so exchanges never overlap and a run of
    // failures is not made up for by a burst afterwards.
    bool mLive = false;
    int mLiveInterval = DefaultLiveInterval;
    QTimer mLiveTimer;
    QToolButton *mLiveButton = nullptr;
    QActionGroup *mIntervalGroup = nullptr;

    // The page's freshness: when it last came, and how many exchanges have failed since.
    QLabel *mFreshness = nullptr;
    QTime mLastUpdate;
    int mFailures = 0;
    bool mHavePage = false;

    // Progress of a slow reply: shown once the exchange has run ~300 ms, then at most five times a second.
    QElapsedTimer mExchangeClock;
    QElapsedTimer mSinceProgress;
    QTimer mProgressTimer;
    int mReceived = 0;

    QAction *mWarningMarker = nullptr;
    QCompleter *mCompleter = nullptr;
    QStandardItemModel *mCompletions = nullptr;
};
