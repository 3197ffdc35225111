#include "exchangecontroller.h"

#include "connection.h"
#include "line.h"
#include "linekey.h"
#include "protocol.h"

#include <utility>

ExchangeController::ExchangeController(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<ExchangeResult>();
    makeWorker();
    mDriverTimer.setInterval(DriverCheckMs);
    connect(&mDriverTimer, &QTimer::timeout, this, &ExchangeController::checkDriver);

    mLiveTimer.setSingleShot(true);
    connect(&mLiveTimer, &QTimer::timeout, this, [this] {
        if (mLive && !mBusy)
            start(Protocol::Refresh, mLiveConnection, true);
    });
    mProgressTimer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early, which would make the five-a-second cap a little more.
    mProgressTimer.setTimerType(Qt::PreciseTimer);
    connect(&mProgressTimer, &QTimer::timeout, this, &ExchangeController::tellProgress);
}

ExchangeController::~ExchangeController()
{
    delete mWorker; // cuts its exchange short and waits for it; a worker left behind is never waited for
    finishTurn();
}

void ExchangeController::setLine(Line *line)
{
    // The running exchange keeps the turn it waits for or holds: it is handed back to that line.
    mLine = line;
}

Line *ExchangeController::line() const
{
    return mLine;
}

void ExchangeController::onTurnGranted(int ticket)
{
    if (ticket == 0 || ticket != mTicket || mGranted || sender() != mTurnLine)
        return;
    mGranted = true;
    startWorker();
}

void ExchangeController::onLineGone()
{
    if (mTicket == 0)
        return;
    const bool waiting = !mGranted;
    mTicket = 0;
    mGranted = false;
    mTurnLine = nullptr;
    if (waiting && mBusy && !mCancelled)
        startWorker();
}

void ExchangeController::finishTurn()
{
    if (mTicket == 0)
        return;
    const int ticket = std::exchange(mTicket, 0);
    const bool granted = std::exchange(mGranted, false);
    Line *line = mTurnLine;
    mTurnLine = nullptr;
    if (!line)
        return;
    if (granted && mTold && !mCancelled) {
        line->finishTurn(ticket, Connection::parse(mConnection, Connection::Settings()).adr & 0xFF, mResult);
        mResult = ExchangeResult();
    } else {
        line->finishTurn(ticket);
    }
}

void ExchangeController::makeWorker()
{
    mWorker = new MyThread;
    mWorker->setDebugLines(mDebugLines);
    // Emitted on the worker's thread, so delivered queued: the handlers run on this object's thread, in the
    // order the worker emitted them, finished last.
    connect(mWorker, &MyThread::connected, this, &ExchangeController::onConnected);
    connect(mWorker, &MyThread::ended, this, &ExchangeController::onEnded);
    connect(mWorker, &MyThread::receiving, this, &ExchangeController::onReceiving);
    connect(mWorker, &QThread::finished, this, &ExchangeController::onFinished);
}

void ExchangeController::setDebugLines(bool on)
{
    mDebugLines = on;
    mWorker->setDebugLines(on);
}

ExchangeResult ExchangeController::stuckResult(const QString &port, int limitMs, int mode,
                                               const QString &connection) const
{
    ExchangeResult result;
    result.error = ExchangeError(ExchangeError::DriverStuck, port, QString(), limitMs);
    result.exchange.time = QDateTime::currentDateTime();
    result.exchange.connection = connection;
    result.exchange.mode = mode;
    result.exchange.outcome = result.error.kind;
    result.exchange.message = result.error.message();
    return result;
}

void ExchangeController::checkDriver()
{
    QString port;
    int limitMs = 0;
    if (!mBusy || !mWorker->stuckInDriver(&port, &limitMs))
        return;
    MyThread *stuck = mWorker;
    disconnect(stuck, nullptr, this, nullptr);
    stuck->requestInterruption(); // should the call ever return, the exchange ends there
    mStuck.insert(port, limitMs);
    // Deleted once its call returns and its thread ends: from then on the port may be tried again.
    connect(stuck, &QThread::finished, this, [this, stuck, port] {
        mStuck.remove(port);
        stuck->deleteLater();
    });
    makeWorker();
    ExchangeResult result = stuckResult(port, limitMs, mMode, mConnection);
    result.exchange.request = mRequest;
    endWithoutWorker(result);
}

void ExchangeController::endWithoutWorker(const ExchangeResult &result)
{
    if (!mCancelled)
        onEnded(result);
    onFinished();
}

bool ExchangeController::press(int mode, const QString &connection)
{
    if (mBusy) {
        // The operator's own exchange is not to be doubled: a second ">" on a slow device would turn its page
        // twice. Once it has told its result only its thread's end is outstanding, and a live refresh is ours, not
        // the operator's, and a cancelled exchange is over for the operator: the press waits for those, the
        // latest only.
        if (!mLiveRunning && !mTold && !mCancelled)
            return false;
        mPendingMode = mode;
        mPendingConnection = connection;
        return true;
    }
    start(mode, connection, false);
    return true;
}

void ExchangeController::cancel()
{
    if (!mBusy)
        return;
    mCancelled = true;
    mPendingMode = 0;
    mPendingConnection.clear();
    mProgressTimer.stop();
    if (isWaitingForLine()) {
        // Nothing has been sent: the wait ends here, and the end is told as a worker's would be, from the loop.
        finishTurn();
        QMetaObject::invokeMethod(this, &ExchangeController::onFinished, Qt::QueuedConnection);
        return;
    }
    // The worker stops within one slice; onFinished tells it once it has.
    mWorker->requestInterruption();
}

void ExchangeController::cut(int deadlineMs)
{
    if (!mBusy || mCancelled)
        return;
    mPendingMode = 0;
    mPendingConnection.clear();
    if (isWaitingForLine()) {
        // Still waiting for the line: nothing was sent, and nothing came.
        finishTurn();
        const QString dev = Connection::parse(mConnection, Connection::Settings()).dev;
        ExchangeResult result = stuckResult(dev, 0, mMode, mConnection);
        result.error = ExchangeError(ExchangeError::NoReply, dev);
        result.exchange.outcome = result.error.kind;
        result.exchange.message = result.error.message();
        QMetaObject::invokeMethod(
            this, [this, result] { endWithoutWorker(result); }, Qt::QueuedConnection);
        return;
    }
    mWorker->cutShort(deadlineMs);
}

void ExchangeController::setLive(bool on)
{
    if (mLive == on)
        return;
    mLive = on;
    if (!on)
        mLiveTimer.stop();
    else if (!mBusy)
        start(Protocol::Refresh, mLiveConnection, true);
    // While busy, the end of the running exchange schedules the first refresh.
}

void ExchangeController::setLiveInterval(int ms)
{
    mLiveInterval = qBound(MinLiveInterval, ms, MaxLiveInterval);
}

void ExchangeController::start(int mode, const QString &connection, bool live)
{
    mLiveTimer.stop();
    mProgressTimer.stop();
    mBusy = true;
    mCancelled = false;
    mLiveRunning = live;
    mTold = false;
    mConnection = connection;
    mMode = mode;
    mRequest.clear();
    mReceived = 0;
    mExchangeClock.start();
    mSinceProgress.invalidate();
    const QString dev = Connection::parse(connection, Connection::Settings()).dev;
    if (mStuck.contains(dev)) {
        // Its driver still holds the worker left behind: another call into it would only be held too.
        emit this->started(mode, connection, live);
        QMetaObject::invokeMethod(
            this, [this, result = stuckResult(dev, mStuck.value(dev), mode, connection)] { endWithoutWorker(result); },
            Qt::QueuedConnection);
        return;
    }
    if (mLine && LineKey::of(connection) == mLine->key()) {
        mTurnLine = mLine;
        mGranted = false;
        connect(mLine, &Line::turnGranted, this, &ExchangeController::onTurnGranted, Qt::UniqueConnection);
        connect(mLine, &QObject::destroyed, this, &ExchangeController::onLineGone, Qt::UniqueConnection);
        mTicket = mLine->requestTurn(Connection::parse(connection, Connection::Settings()).adr & 0xFF);
        // The turn comes from the line's loop, never inside requestTurn.
        if (mLine->isBusy())
            emit waitingForLine(mLine->busyAddress());
        return;
    }
    startWorker();
}

void ExchangeController::startWorker()
{
    mExchangeClock.start();
    // The worker is idle whenever this controller is: it is the worker's only user, and it is busy from here
    // until the worker's finished has arrived. Should it still be running all the same, the exchange waits for
    // that finished like any press made during an exchange.
    if (!mWorker->request(mMode, mConnection)) {
        mPendingMode = mMode;
        mPendingConnection = mConnection;
        return;
    }
    mDriverTimer.start();
    emit started(mMode, mConnection, mLiveRunning);
}

void ExchangeController::onConnected()
{
    if (mBusy && !mCancelled)
        emit connected();
}

void ExchangeController::onEnded(const ExchangeResult &result)
{
    // What was on its way when the exchange was cancelled is not told: "Cancelled" stays true, and a recording
    // keeps no exchange whose end the operator did not see.
    if (mCancelled)
        return;
    mTold = true;
    mProgressTimer.stop();
    mRequest = result.request();
    if (mTicket != 0)
        mResult = result;
    // The count is of one string's failures in a row: three on COM7 say nothing about COM4.
    if (result.exchange.connection != mCountedConnection)
        mFailures = 0;
    mCountedConnection = result.exchange.connection;
    if (result.isPage()) {
        mFailures = 0;
        mLastPage = QDateTime::currentDateTime();
    } else {
        ++mFailures;
    }
    emit ended(result);
}

void ExchangeController::onReceiving(int bytes)
{
    if (!mBusy || mCancelled)
        return;
    mReceived = bytes;
    if (mProgressTimer.isActive())
        return; // the pending update will tell the latest count
    qint64 wait = ProgressDelayMs - mExchangeClock.elapsed();
    if (mSinceProgress.isValid())
        wait = qMax(wait, ProgressIntervalMs - mSinceProgress.elapsed());
    mProgressTimer.start(int(qMax<qint64>(0, wait)));
}

void ExchangeController::tellProgress()
{
    if (!mBusy || mCancelled)
        return;
    mSinceProgress.start();
    emit progress(mReceived);
}

void ExchangeController::onFinished()
{
    // The port is closed: the line is free for the next exchange, and learns what this one told.
    finishTurn();
    mBusy = false;
    mDriverTimer.stop();
    mProgressTimer.stop();
    if (std::exchange(mCancelled, false))
        emit cancelled();
    if (mPendingMode != 0) {
        // A press goes before the next refresh.
        const int mode = std::exchange(mPendingMode, 0);
        start(mode, std::exchange(mPendingConnection, QString()), false);
        return;
    }
    if (mLive)
        mLiveTimer.start(mLiveInterval);
    emit idle();
}
