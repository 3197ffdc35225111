#include "mythread.h"

#include "devicelink.h"
#include "protocol.h"
#include "trace.h"

#include <QMutexLocker>

#include <climits>
#include <cstdio>

MyThread::MyThread(QObject *parent) : QThread(parent)
{
    qRegisterMetaType<ExchangeError>();
    qRegisterMetaType<Recording::Exchange>();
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
    start();
    return true;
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

namespace {

// What the bytes the link collected come to: the accepted frame in accepted, or why there is none.
ExchangeError judged(const DeviceLink &link, const QByteArray &request, int count, QByteArray &accepted)
{
    // More than a reply may have is never a page, whatever its first bytes are.
    if (link.mError.kind == ExchangeError::ReplyTooLong)
        return link.mError;
    const Protocol::Reply reply = Protocol::judgeReply(request, link.mBuf, count);
    if (reply.verdict == Protocol::Reply::Page) {
        accepted = QByteArray(link.mBuf + reply.offset, reply.length);
        return ExchangeError();
    }
    // A line that went away, or took no request, says more than what little came back before.
    if (link.mError.kind == ExchangeError::PortLost || link.mError.kind == ExchangeError::WriteFailed)
        return link.mError;
    switch (reply.verdict) {
    case Protocol::Reply::EchoOnly:
        return ExchangeError(ExchangeError::EchoOnly, link.mDev);
    case Protocol::Reply::BadChecksum:
        return ExchangeError(ExchangeError::BadChecksum, link.mDev);
    default:
        return link.mError;
    }
}

} // namespace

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
    if (debugLines) {
        std::printf("run\n");
        std::fflush(stdout);
    }

    QByteArray request;
    QByteArray accepted;
    ExchangeError error;
    qint64 came = 0;
    quint16 cameCrc = 0xFFFF;
    // What a recording keeps. The time is that of the request going out; a request that never did (the port did
    // not open) keeps the exchange's start.
    Recording::Exchange record;
    record.time = QDateTime::currentDateTime();
    record.connection = conn;
    record.mode = mode;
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

        request = Protocol::requestFrame(link.mAdr, mode);
        mCRC16 = quint16(uchar(request.at(3)) | uchar(request.at(4)) << 8);
        link.mOnWritten = [&request, &record, &chunks] {
            record.time = QDateTime::currentDateTime();
            chunks.start(); // the chunks' offsets count from here
            Trace::tx(request);
        };

        emit requested(request);
        const int count = link.transact(request.constData(), request.size());
        if (isInterruptionRequested()) {
            Trace::outcome(QStringLiteral("cancelled"));
            return; // cut short: nothing to show or report
        }
        came = link.mCame;
        cameCrc = link.mCameCrc;
        Trace::rx(QByteArray(link.mBuf, count), came);
        error = judged(link, request, count, accepted);
    }
    record.request = request;
    record.chunks = chunks.chunks();
    record.outcome = error.kind;

    if (!error.isError()) {
        const QString note = Protocol::headerNote(request, accepted);
        const QString page = toHtml(accepted.constData(), accepted.size());
        // Cut short while the page was on its way: the operator has been told it was cancelled.
        if (isInterruptionRequested()) {
            Trace::outcome(QStringLiteral("cancelled"));
            return;
        }
        Trace::outcome(QStringLiteral("page, %1 bytes").arg(accepted.size()) +
                       (note.isEmpty() ? QString() : QStringLiteral("; ") + note));
        record.message = note;
        emit exchanged(record);
        emit replied(accepted, note);
        emit response(page);
        return;
    }
    if (isInterruptionRequested()) {
        Trace::outcome(QStringLiteral("cancelled"));
        return;
    }
    Trace::outcome(error.message());
    if (error.kind == ExchangeError::EchoOnly) {
        // The request's own five bytes check as a frame: they are a device's empty page, and response carries it
        // as such. Whoever judges the device's health hears the failure beside it.
        record.message = error.message();
        emit exchanged(record);
        emit response(toHtml(request.constData(), request.size()));
        emit failed(error);
        return;
    }
    if (debugLines && mode == Protocol::Refresh) {
        // Every byte that came, before any echo of the request was told apart; with none, the register still
        // holds the request's own CRC.
        if (came > 0)
            mCRC16 = cameCrc;
        std::printf("ir=%d, mCRC16=%d\n", int(qMin<qint64>(came, INT_MAX)), int(mCRC16));
        std::fflush(stdout);
    }
    record.message = error.message();
    emit exchanged(record);
    emit failed(error);
}

QString MyThread::toHtml(const char *data, int len)
{
    return Page::html(Page::decodeFrame(data, len));
}
