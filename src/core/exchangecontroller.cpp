#include "exchangecontroller.h"

#include "connection.h"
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
    // The worker stops within one slice; onFinished tells it once it has.
    mWorker->requestInterruption();
}

void ExchangeController::cut(int deadlineMs)
{
    if (!mBusy || mCancelled)
        return;
    mPendingMode = 0;
    mPendingConnection.clear();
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
    // The worker is idle whenever this controller is: it is the worker's only user, and it is busy from here
    // until the worker's finished has arrived. Should it still be running all the same, the exchange waits for
    // that finished like any press made during an exchange.
    if (!mWorker->request(mode, connection)) {
        mPendingMode = mode;
        mPendingConnection = connection;
        return;
    }
    mDriverTimer.start();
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
