#include "mythread.h"

#include "devicelink.h"
#include "protocol.h"
#include "trace.h"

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

void MyThread::request(int mode)
{
    if (isRunning())
        return;
    mMode = mode;
    start();
}

quint16 MyThread::crc16(const char *data, int len)
{
    mCRC16 = Protocol::crc16(data, len);
    return mCRC16;
}

void MyThread::run()
{
    if (mDebugLines) {
        std::printf("run\n");
        std::fflush(stdout);
    }

    int count = 0;
    QString page;
    QByteArray accepted;
    ExchangeError error;
    {
        // The link closes its device when this block ends, before anything is signalled: once the window hears
        // of the result, the port is free for the next exchange.
        DeviceLink link;
        link.mOnBytes = [this](int received) { emit receiving(received); };
        link.parse(mConn.toUtf8().constData());
        link.open();

        const QByteArray frame = Protocol::requestFrame(link.mAdr, mMode);
        mCRC16 = quint16(uchar(frame.at(3)) | uchar(frame.at(4)) << 8);

        Trace::tx(frame);
        count = link.transact(frame.constData(), frame.size());
        if (isInterruptionRequested()) {
            Trace::outcome(QStringLiteral("cancelled"));
            return; // cut short: nothing to show or report
        }
        Trace::rx(QByteArray(link.mBuf, count));

        // A two-wire line hears the request before the reply; the echo is no part of it.
        const int echo = Protocol::echoLength(frame, link.mBuf, count);
        const char *reply = link.mBuf + echo;
        count -= echo;

        if (count != 0 && crc16(reply, count) == 0 && count >= Protocol::MinReplySize) {
            accepted = QByteArray(reply, count);
            page = toHtml(reply, count);
        } else if (count == 0)
            error = echo ? ExchangeError(ExchangeError::NoReply, link.mDev) : link.mError;
        else
            error = ExchangeError(ExchangeError::BadChecksum, link.mDev);
    }

    if (!error.isError()) {
        Trace::outcome(QStringLiteral("page, %1 bytes").arg(count));
        emit replied(accepted);
        emit response(page);
        return;
    }
    Trace::outcome(error.message());
    if (mDebugLines && mMode == Protocol::Refresh) {
        std::printf("ir=%d, mCRC16=%d\n", count, int(mCRC16));
        std::fflush(stdout);
    }
    emit failed(error);
}

QString MyThread::toHtml(const char *data, int len)
{
    return Page::html(Page::decodeFrame(data, len));
}
