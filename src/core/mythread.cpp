#include "mythread.h"

#include "devicelink.h"
#include "protocol.h"
#include "trace.h"

#include <QMutexLocker>

#include <cstdio>

MyThread::MyThread(QObject *parent) : QThread(parent)
{
    qRegisterMetaType<ExchangeError>();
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

    int count = 0;
    QByteArray request;
    QString page;
    QByteArray accepted;
    ExchangeError error;
    {
        // The link closes its device when this block ends, before anything is signalled: once the window hears
        // of the result, the port is free for the next exchange.
        DeviceLink link;
        link.mOnBytes = [this](int received) { emit receiving(received); };
        link.parse(conn.toUtf8().constData());
        link.open();

        const QByteArray frame = Protocol::requestFrame(link.mAdr, mode);
        request = frame;
        mCRC16 = quint16(uchar(frame.at(3)) | uchar(frame.at(4)) << 8);

        emit requested(frame);
        Trace::tx(frame);
        count = link.transact(frame.constData(), frame.size());
        if (isInterruptionRequested()) {
            Trace::outcome(QStringLiteral("cancelled"));
            return; // cut short: nothing to show or report
        }
        Trace::rx(QByteArray(link.mBuf, count));

        const Protocol::Reply reply = Protocol::judgeReply(frame, link.mBuf, count);
        const char *bytes = link.mBuf + reply.offset;
        switch (reply.verdict) {
        case Protocol::Reply::Page:
            count = reply.length;
            accepted = QByteArray(bytes, count);
            page = toHtml(bytes, count);
            break;
        case Protocol::Reply::Nothing:
            error = link.mError;
            break;
        case Protocol::Reply::EchoOnly:
            count = 0;
            error = ExchangeError(ExchangeError::EchoOnly, link.mDev);
            break;
        case Protocol::Reply::BadChecksum:
            count = reply.length;
            crc16(bytes, count); // the remainder, for the debug line
            error = ExchangeError(ExchangeError::BadChecksum, link.mDev);
            break;
        }
        // A line that went away, or took no request, says more than what little came back before.
        if (reply.verdict != Protocol::Reply::Page &&
            (link.mError.kind == ExchangeError::PortLost || link.mError.kind == ExchangeError::WriteFailed))
            error = link.mError;
    }

    if (!error.isError()) {
        const QString note = Protocol::headerNote(request, accepted);
        Trace::outcome(QStringLiteral("page, %1 bytes").arg(count) +
                       (note.isEmpty() ? QString() : QStringLiteral("; ") + note));
        emit replied(accepted, note);
        emit response(page);
        return;
    }
    Trace::outcome(error.message());
    if (debugLines && mode == Protocol::Refresh) {
        std::printf("ir=%d, mCRC16=%d\n", count, int(mCRC16));
        std::fflush(stdout);
    }
    emit failed(error);
}

QString MyThread::toHtml(const char *data, int len)
{
    return Page::html(Page::decodeFrame(data, len));
}
