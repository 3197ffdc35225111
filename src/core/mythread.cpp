#include "mythread.h"

#include "devicelink.h"
#include "page.h"
#include "protocol.h"
#include "trace.h"

#include <QMetaMethod>
#include <QMutexLocker>

#include <climits>
#include <cstdio>

MyThread::MyThread(QObject *parent) : QThread(parent)
{
    qRegisterMetaType<ExchangeError>();
    qRegisterMetaType<ExchangeResult>();
}

MyThread::~MyThread()
{
    requestInterruption();
    wait();
}

bool MyThread::request(int mode)
{
    return request(mode, mConn);
}

bool MyThread::request(int mode, const QString &connection)
{
    QMutexLocker locker(&mMutex);
    // isRunning() is false from the moment the last exchange emits finished; start() itself waits out the rest
    // of that thread's ending.
    if (isRunning())
        return false;
    mConn = connection;
    mMode = mode;
    mCutMs = 0;
    start();
    return true;
}

void MyThread::cutShort(int deadlineMs)
{
    if (!isRunning())
        return;
    mCutMs = qMax(1, deadlineMs);
    requestInterruption();
}

void MyThread::setDebugLines(bool on)
{
    QMutexLocker locker(&mMutex);
    mDebugLines = on;
}

quint16 MyThread::crc16(const char *data, int len)
{
    mCRC16 = Protocol::crc16(data, len);
    return mCRC16;
}

void MyThread::run()
{
    QString conn;
    int mode = 0;
    bool debugLines = true;
    {
        QMutexLocker locker(&mMutex);
        conn = mConn;
        mode = mMode;
        debugLines = mDebugLines;
    }
    // The exchange's driver calls report where they are, for the controller that watches this worker.
    struct Attached {
        explicit Attached(SerialGuard::DriverWatch *watch) { SerialGuard::DriverWatch::attach(watch); }
        ~Attached() { SerialGuard::DriverWatch::attach(nullptr); }
    } attached(&mDriverWatch);
    if (debugLines) {
        std::printf("run\n");
        std::fflush(stdout);
    }

    ExchangeResult result;
    Recording::Exchange &record = result.exchange;
    // The time is that of the request going out; a request that never did (the port did not open) keeps the
    // exchange's start.
    record.time = QDateTime::currentDateTime();
    record.connection = conn;
    record.mode = mode;
    qint64 came = 0;
    quint16 cameCrc = 0xFFFF;
    int cutMs = 0;
    Recording::ChunkCollector chunks;
    {
        // The link closes its device when this block ends, before anything is signalled: once the window hears
        // of the result, the port is free for the next exchange.
        DeviceLink link;
        link.mOnBytes = [this, &link, &chunks](int received) {
            // The buffer holds the reply's first BufferSize - 1 bytes; what a reply too long brings beyond them is
            // counted but not kept.
            chunks.received(link.mBuf, qMin(received, DeviceLink::BufferSize - 1));
            emit receiving(received);
        };
        link.mOnConnected = [this] { emit connected(); };
        link.parse(conn.toUtf8().constData());
        link.open();

        record.request = Protocol::requestFrame(link.mAdr, mode);
        const QByteArray &request = record.request;
        mCRC16 = quint16(uchar(request.at(3)) | uchar(request.at(4)) << 8);
        link.mOnWritten = [&request, &record, &chunks] {
            record.time = QDateTime::currentDateTime();
            chunks.start(); // the chunks' offsets count from here
            Trace::tx(request);
        };

        const int count = link.transact(request.constData(), request.size());
        cutMs = mCutMs;
        if (isInterruptionRequested() && cutMs == 0) {
            Trace::outcome(QStringLiteral("cancelled"));
            return; // cut short: nothing to show or report
        }
        came = link.mCame;
        cameCrc = link.mCameCrc;
        Trace::rx(QByteArray(link.mBuf, count), came);
        result.error = Protocol::outcome(request, link.mBuf, count, link.mError, link.mDev, &result.frame);
        const bool wentOut = link.mEnding != Recording::Ending::Unknown;
        if (cutMs > 0 && (link.mEnding == Recording::Ending::Cut || (!wentOut && !link.mError.isError()))) {
            // The deadline, not the reply, ended it: whatever came so far is no page.
            result.error = came > 0 ? ExchangeError(ExchangeError::StillComing, link.mDev, QString(), cutMs)
                                    : ExchangeError(ExchangeError::NoReply, link.mDev);
            result.frame.clear();
        }
        if (wentOut) {
            record.length = came;
            record.endMs = chunks.elapsedMs();
            record.ending = link.mEnding;
            record.silenceMs = link.mSilenceMs;
        }
    }
    record.chunks = chunks.chunks();
    record.outcome = result.error.kind;
    if (result.isPage())
        result.note = Protocol::headerNote(record.request, result.frame);
    record.message = result.message();

    // Nobody listens to the HTML in the window or quilvex-cli: it is made only for whoever does.
    const bool html = result.showsPage() && isSignalConnected(QMetaMethod::fromSignal(&MyThread::response));
    const QString page = html ? toHtml(result.frame.constData(), result.frame.size()) : QString();
    // Cut short while the result was on its way: the operator has been told it was cancelled.
    if (isInterruptionRequested() && cutMs == 0 && mCutMs == 0) {
        Trace::outcome(QStringLiteral("cancelled"));
        return;
    }
    if (result.isPage()) {
        Trace::outcome(QStringLiteral("page, %1 bytes").arg(result.frame.size()) +
                       (result.note.isEmpty() ? QString() : QStringLiteral("; ") + result.note));
    } else {
        Trace::outcome(result.error.message());
    }
    // A reply that checks as a frame is a page here, the request's bytes alone too; "ir=" is for the others.
    if (debugLines && mode == Protocol::Refresh && !result.showsPage()) {
        // Every byte that came, before any echo of the request was told apart; with none, the register still
        // holds the request's own CRC.
        if (came > 0)
            mCRC16 = cameCrc;
        std::printf("ir=%d, mCRC16=%d\n", int(qMin<qint64>(came, INT_MAX)), int(mCRC16));
        std::fflush(stdout);
    }
    if (html)
        emit response(page);
    emit ended(result);
}

QString MyThread::toHtml(const char *data, int len)
{
    return Page::html(Page::decodeFrame(data, len));
}
