#include "exchangecontroller.h"

#include "protocol.h"

#include <utility>

ExchangeController::ExchangeController(QObject *parent) : QObject(parent)
{
    // Emitted on the worker's thread, so delivered queued: the handlers run on this object's thread, in the
    // order the worker emitted them, finished last.
    connect(&mWorker, &MyThread::connected, this, &ExchangeController::onConnected);
    connect(&mWorker, &MyThread::ended, this, &ExchangeController::onEnded);
    connect(&mWorker, &MyThread::receiving, this, &ExchangeController::onReceiving);
    connect(&mWorker, &QThread::finished, this, &ExchangeController::onFinished);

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

ExchangeController::~ExchangeController() = default;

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
    // The worker stops within one slice; onFinished tells it once it has.
    mWorker.requestInterruption();
}

void ExchangeController::cut(int deadlineMs)
{
    if (!mBusy || mCancelled)
        return;
    mPendingMode = 0;
    mPendingConnection.clear();
    mWorker.cutShort(deadlineMs);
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
    mRequest.clear();
    mReceived = 0;
    mExchangeClock.start();
    mSinceProgress.invalidate();
    // The worker is idle whenever this controller is: it is the worker's only user, and it is busy from here
    // until the worker's finished has arrived. Should it still be running all the same, the exchange waits for
    // that finished like any press made during an exchange.
    if (!mWorker.request(mode, connection)) {
        mPendingMode = mode;
        mPendingConnection = connection;
        return;
    }
    emit this->started(mode, connection, live);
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
    mBusy = false;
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
