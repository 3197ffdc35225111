#include "exchangecontroller.h"

#include "protocol.h"
#include "recording.h"
#include "version.h"

#include <utility>

ExchangeController::ExchangeController(QObject *parent) : QObject(parent)
{
    // Emitted on the worker's thread, so delivered queued: the handlers run on this object's thread, in the
    // order the worker emitted them, finished last.
    connect(&mWorker, &MyThread::requested, this, [this](const QByteArray &frame) { mRequest = frame; });
    connect(&mWorker, &MyThread::connected, this, &ExchangeController::onConnected);
    connect(&mWorker, &MyThread::exchanged, this, &ExchangeController::onExchanged);
    connect(&mWorker, &MyThread::replied, this, &ExchangeController::onReplied);
    connect(&mWorker, &MyThread::response, this, &ExchangeController::onResponse);
    connect(&mWorker, &MyThread::failed, this, &ExchangeController::onFailed);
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
    mFrame.clear();
    mNote.clear();
    mRequest.clear();
    mPageNote.clear();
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

void ExchangeController::onReplied(const QByteArray &frame, const QString &note)
{
    mFrame = frame;
    mNote = note;
}

bool ExchangeController::startRecording(const QString &path, const QString &program, QString *message)
{
    auto writer = std::make_unique<RecordingWriter>();
    Recording::Header header;
    header.program = program;
    header.version = QStringLiteral(QUILVEX_VERSION);
    header.started = QDateTime::currentDateTime();
    if (!writer->open(path, header)) {
        if (message)
            *message = writer->message();
        return false;
    }
    if (mRecorder)
        mRecorder->close();
    mRecorder = std::move(writer);
    mRecordingPath = path;
    mRecorded = 0;
    mRecordingStopped.clear();
    emit recordingChanged();
    return true;
}

void ExchangeController::stopRecording()
{
    if (!mRecorder)
        return;
    mRecorder->close();
    mRecorder.reset();
    emit recordingChanged();
}

bool ExchangeController::isRecording() const
{
    return mRecorder != nullptr;
}

int ExchangeController::recordedCount() const
{
    return mRecorded;
}

void ExchangeController::onExchanged(const Recording::Exchange &exchange)
{
    // A cancelled exchange is not recorded: the operator was told "Cancelled", not what it would have come to.
    if (!mRecorder || mCancelled)
        return;
    // One line and a flush: well under a millisecond on a local disk (bench_recording).
    switch (mRecorder->write(exchange)) {
    case RecordingWriter::Written:
        mRecorded = mRecorder->count();
        emit recordingChanged();
        break;
    case RecordingWriter::Stopped:
        // Told once the exchange has ended, after its page or failure, so it is the last word about it.
        mRecordingStopped = mRecorder->message();
        mRecorder.reset();
        break;
    case RecordingWriter::Closed:
        break;
    }
}

void ExchangeController::onResponse(const QString &html)
{
    // A page that was on its way when the exchange was cancelled is not shown: "Cancelled" stays true. The
    // request's bytes alone come as the empty page with a failure beside it, which tells them.
    if (mCancelled || mFrame.isNull())
        return;
    mTold = true;
    mProgressTimer.stop();
    mFailures = 0;
    mLastPage = QDateTime::currentDateTime();
    mPageNote = std::exchange(mNote, QString());
    mPageFrame = std::exchange(mFrame, QByteArray());
    emit page(html, mPageFrame);
}

void ExchangeController::onFailed(const ExchangeError &error)
{
    if (mCancelled)
        return; // cancelled is what the operator hears
    mTold = true;
    mProgressTimer.stop();
    ++mFailures;
    emit failed(error);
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
    if (!mRecordingStopped.isEmpty()) {
        emit recordingStopped(std::exchange(mRecordingStopped, QString()));
        emit recordingChanged();
    }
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
