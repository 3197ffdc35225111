#include "lineserver.h"

#include <QAbstractSocket>
#include <QIODevice>

LineServer::LineServer(QIODevice *io, const AddressSet &addresses, Log log, QObject *parent)
    : QObject(parent), mIo(io), mLog(std::move(log)), mReader(addresses)
{
    mSilence.setSingleShot(true);
    mSilence.setInterval(FrameReader::SilenceMs);
    connect(&mSilence, &QTimer::timeout, this, [this] {
        for (const FrameEvent &event : mReader.flush())
            handle(event);
    });
    mStep.setSingleShot(true);
    // A coarse timer may fire 5 % early or late: at --delay 200 that is 10 ms, too much for timing the tool, and
    // recorded offsets are kept to the millisecond.
    mStep.setTimerType(Qt::PreciseTimer);
    connect(&mStep, &QTimer::timeout, this, &LineServer::step);
    mIdle.setSingleShot(true);
    connect(&mIdle, &QTimer::timeout, this, &LineServer::idleTimeout);
    mMore.setSingleShot(true);
    mMore.setInterval(0);
    connect(&mMore, &QTimer::timeout, this, &LineServer::readAvailable);
    connect(mIo, &QIODevice::readyRead, this, &LineServer::readAvailable);
    connect(mIo, &QIODevice::bytesWritten, this, &LineServer::written);
    // On a timer, so that the subclass is whole before its handle() is called.
    if (mIo->bytesAvailable() > 0)
        mMore.start();
}

bool LineServer::isRequest(const FrameEvent &event) const
{
    return event.kind == FrameEvent::Request;
}

QString LineServer::requestNote(const QByteArray &) const
{
    return QString();
}

void LineServer::handle(const FrameEvent &event)
{
    if (!isRequest(event)) {
        mLog(QStringLiteral("drop %1 (%2)").arg(hexBytes(event.bytes), event.reason));
        return;
    }
    mLog(QStringLiteral("rx %1%2").arg(hexBytes(event.bytes), requestNote(event.bytes)));
    if (onRequest)
        onRequest();
    if (const std::optional<Progress> reply = replyInProgress()) {
        mLog(QStringLiteral("abandon %1 after %2 bytes (new request)").arg(hexBytes(reply->bytes)).arg(reply->sent));
        mStep.stop();
        abandonReply();
    }
    answer(event.bytes);
}

void LineServer::setIdleTimeout(int ms)
{
    mIdle.setInterval(ms);
    if (ms > 0)
        mIdle.start();
    else
        mIdle.stop();
}

void LineServer::send(const char *data, qint64 size)
{
    if (!mIo->isOpen())
        return;
    mIo->write(data, size);
    if (auto *socket = qobject_cast<QAbstractSocket *>(mIo))
        socket->flush();
}

void LineServer::readAvailable()
{
    const bool hold = mIo->bytesToWrite() > MaxUnsent;
    if (hold != mHolding) {
        mHolding = hold;
        mLog(hold ? QStringLiteral("hold input (%1 bytes unsent)").arg(mIo->bytesToWrite())
                  : QStringLiteral("resume input"));
    }
    if (mHolding) {
        // The rest of a frame may be among the bytes left unread: the line is not quiet, only unread.
        mSilence.stop();
        return;
    }
    const QByteArray data = mIo->read(ReadChunk);
    const bool got = !data.isEmpty();
    if (got) {
        for (const FrameEvent &event : mReader.feed(data))
            handle(event);
    }
    // The rest on the next turn of the event loop, so that one client's burst keeps no other client waiting.
    if (mIo->bytesAvailable() > 0)
        mMore.start();
    if (got && mIdle.interval() > 0)
        mIdle.start();
    if (mReader.pending() == 0)
        mSilence.stop();
    else if (got || !mSilence.isActive())
        mSilence.start();
}

void LineServer::written()
{
    if (mIdle.interval() > 0)
        mIdle.start();
    if (mHolding && mIo->bytesToWrite() <= MaxUnsent)
        readAvailable();
}

void LineServer::idleTimeout()
{
    if (holdsReply()) {
        mIdle.start(); // the server's own pause, not the client's
        return;
    }
    emit idle();
}
