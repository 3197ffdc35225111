#pragma once

#include "exchangeerror.h"
#include "mythread.h"
#include "units.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

class Line;

// Decides when exchanges run, for the window and the command-line tool alike, and owns the worker that runs them.
// Every exchange that is not cut short ends with ended(result), the one value the worker made of it.
//
// - A press on an idle controller starts at once. A press while the operator's own exchange runs is ignored as a
//   whole: nothing is queued, and the running exchange goes on undisturbed (press() says so, for the window to
//   tell). A press during a live refresh, after Esc, or once the running exchange has told its result, is remembered,
//   the latest only, with the connection string of its own moment, and runs as soon as that exchange has ended.
// - Live view refreshes an interval after the previous exchange ended, so exchanges never overlap, a slow device
//   slows the pace, and a run of failures is not made up for by a burst afterwards. A press goes before the next
//   refresh.
// - cancel() cuts the running exchange short within one slice and drops a waiting press. Whatever that exchange
//   still tells afterwards (a page already on its way, a failure) is dropped: it was cancelled.
// - Progress of a slow reply is told once the exchange has run about 300 ms, then at most five times a second.
// - A call into a serial port's driver that has not returned within its budget and a second ends the exchange
//   with DriverStuck: the worker it holds is left behind, exchanges on that port are refused until the call
//   returns, and a new worker serves the other ports.
// - Given a line (setLine), an exchange on that line waits for its turn there before its worker starts, and hands
//   the line back with what came of it once the worker has finished; the controller is busy meanwhile, and every
//   rule above holds as it does without a line.
class ExchangeController : public QObject
{
    Q_OBJECT

public:
    static constexpr int ProgressDelayMs = 300;
    static constexpr int ProgressIntervalMs = 200;
    static constexpr int DefaultLiveInterval = 1000;
    // Live refreshes come no closer than this, whatever asked for less.
    static constexpr int MinLiveInterval = 100;
    // ... and no further apart than a day.
    static constexpr int MaxLiveInterval = Units::DayMs;

    explicit ExchangeController(QObject *parent = nullptr);
    // The worker's own destructor cuts a running exchange short and waits for it.
    ~ExchangeController() override;

    // How often a running exchange's driver calls are looked at.
    static constexpr int DriverCheckMs = 250;

    // The "run" and "ir=" lines on stdout; a tool whose stdout carries the page turns them off.
    void setDebugLines(bool on);

    // Runs one exchange in mode 1, 2 or 3 now, or after a live refresh that runs. False, and nothing changes, when
    // the operator's own exchange is still running.
    bool press(int mode, const QString &connection);
    // Cuts the running exchange short; a waiting press is dropped too. Nothing when idle.
    void cancel();
    // Cuts the running exchange short as a deadline of deadlineMs does: unlike cancel(), it ends with ended(), a
    // StillComing result with what came so far (NoReply when nothing came), counted and recorded as any failure.
    // A waiting press is dropped. Nothing when idle or cancelled.
    void cut(int deadlineMs);
    // From a start until the worker's finish has been handled here.
    bool isBusy() const { return mBusy; }
    // The worker's thread still runs; false from the moment it finishes, before this controller has heard of it.
    bool isWorkerRunning() const { return mWorker->isRunning(); }
    // Ports whose driver holds a worker that was left behind: exchanges on them are refused until it lets go.
    QStringList stuckPorts() const { return mStuck.keys(); }
    // The connection string of the running exchange, or of the last one.
    QString connection() const { return mConnection; }

    // The line whose turns this controller's exchanges take: an exchange whose string is of that line
    // (LineKey::of) waits for its turn there; any other exchange, and every exchange without a line (null, at
    // first), runs at once as it always has. The running exchange keeps the turn it waits for or holds on the line
    // it started on; the next exchange takes its turn on the new one. A line that goes while an exchange waits for
    // it lets that exchange run at once.
    void setLine(Line *line);
    Line *line() const;
    // The running exchange (or the one waiting for its turn) is a live refresh, not a press.
    bool isLiveRefresh() const { return mBusy && mLiveRunning; }
    // The running exchange waits for its turn on the line: nothing has been sent yet.
    bool isWaitingForLine() const { return mTicket != 0 && !mGranted; }

    // Live view: refreshes with the string that setLiveConnection gave last.
    void setLive(bool on);
    bool isLive() const { return mLive; }
    // Kept within MinLiveInterval and MaxLiveInterval.
    void setLiveInterval(int ms);
    int liveInterval() const { return mLiveInterval; }
    void setLiveConnection(const QString &connection) { mLiveConnection = connection; }

    // The request frame of the running (or last) exchange; empty until the worker has told it.
    QByteArray request() const { return mRequest; }

    // Bytes of the running (or last) exchange's reply so far.
    int receivedBytes() const { return mReceived; }

    // Exchanges that failed in a row with the same connection string since its last page (the count starts again
    // with a new string), and when the last page came, with any string (null before the first).
    int failures() const { return mFailures; }
    QDateTime lastPageTime() const { return mLastPage; }

signals:
    // An exchange has started; live is true for a live refresh, false for a press. With a line, once its turn
    // has come.
    void started(int mode, const QString &connection, bool live);
    // An exchange waits for its turn on the line, which another exchange holds: the address that one asks (-1: not
    // known). started follows when the turn comes.
    void waitingForLine(int busyAddress);
    // The running exchange's port is open or its TCP connection made: the request goes out now, and the wait
    // for the reply begins.
    void connected();
    // The exchange has ended with a page or a failure; not told for one that was cancelled. failures() and
    // lastPageTime() already count it: a page, and nothing else, ends the failures and sets the page's time.
    void ended(const ExchangeResult &result);
    // Bytes of the reply so far, throttled.
    void progress(int bytes);
    // The running exchange was cut short by cancel(); idle follows.
    void cancelled();
    // The exchange is over and no press is waiting: the worker is free.
    void idle();

private:
    void start(int mode, const QString &connection, bool live);
    // Hands the worker the exchange: start()'s second half, at once or when the line's turn has come.
    void startWorker();
    void onTurnGranted(int ticket);
    // The line the running exchange waits on or holds has gone: a waiting exchange runs at once.
    void onLineGone();
    // Hands the line back: with what came of the exchange when it told a result, else without.
    void finishTurn();
    void onEnded(const ExchangeResult &result);
    void onConnected();
    void onReceiving(int bytes);
    void onFinished();
    void tellProgress();
    void makeWorker();
    // A driver call holds the worker: it is left behind, never touched again, and deleted only once it returns;
    // the exchange ends with DriverStuck and a new worker takes over.
    void checkDriver();
    void endWithoutWorker(const ExchangeResult &result);
    ExchangeResult stuckResult(const QString &port, int limitMs, int mode, const QString &connection) const;

    // One worker for every exchange; replaced only when a driver call holds it.
    MyThread *mWorker = nullptr;
    bool mDebugLines = true;
    QHash<QString, int> mStuck; // port -> the limit its driver call overran, in ms
    QTimer mDriverTimer;
    int mMode = 0; // of the running exchange
    bool mBusy = false;
    QPointer<Line> mLine;
    QPointer<Line> mTurnLine; // the line whose turn the running exchange waits for or holds
    int mTicket = 0;          // that turn; 0: none
    bool mGranted = false;    // the turn has come
    ExchangeResult mResult;   // what the running exchange told, for the line
    bool mCancelled = false;
    bool mLiveRunning = false; // the running exchange is a live refresh
    bool mTold = false;        // the running exchange has told its page or failure
    QString mConnection;
    QByteArray mRequest;

    // The latest press made while busy: its mode (0: none) and the string it was made with.
    int mPendingMode = 0;
    QString mPendingConnection;

    bool mLive = false;
    int mLiveInterval = DefaultLiveInterval;
    QString mLiveConnection;
    QTimer mLiveTimer;

    int mFailures = 0;
    QString mCountedConnection; // the string mFailures counts for
    QDateTime mLastPage;

    QElapsedTimer mExchangeClock;
    QElapsedTimer mSinceProgress;
    QTimer mProgressTimer;
    int mReceived = 0;
};
