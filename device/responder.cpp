#include "responder.h"

#include "pagebook.h"
#include "protocol.h"

#include <QAbstractSocket>
#include <QIODevice>
#include <QTime>

Responder::Responder(QIODevice *io, PageBook *book, quint8 address, const Faults &faults, Log log, QObject *parent)
    : QObject(parent), mIo(io), mBook(book), mAddress(address), mFaults(faults), mLog(std::move(log)), mReader(address)
{
    mSilence.setSingleShot(true);
    mSilence.setInterval(FrameReader::SilenceMs);
    connect(&mSilence, &QTimer::timeout, this, [this] {
        for (const FrameEvent &event : mReader.flush())
            handle(event);
    });
    mStep.setSingleShot(true);
    // A coarse timer may fire 5 % early or late: at --delay 200 that is 10 ms, too much for timing the tool.
    mStep.setTimerType(Qt::PreciseTimer);
    connect(&mStep, &QTimer::timeout, this, &Responder::step);
    mIdle.setSingleShot(true);
    connect(&mIdle, &QTimer::timeout, this, &Responder::idleTimeout);
    mMore.setSingleShot(true);
    mMore.setInterval(0);
    connect(&mMore, &QTimer::timeout, this, &Responder::readAvailable);
    connect(mIo, &QIODevice::readyRead, this, &Responder::readAvailable);
    connect(mIo, &QIODevice::bytesWritten, this, &Responder::written);
    if (mIo->bytesAvailable() > 0)
        mMore.start();
}

void Responder::setIdleTimeout(int ms)
{
    mIdle.setInterval(ms);
    if (ms > 0)
        mIdle.start();
    else
        mIdle.stop();
}

void Responder::readAvailable()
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

void Responder::written()
{
    if (mIdle.interval() > 0)
        mIdle.start();
    if (mHolding && mIo->bytesToWrite() <= MaxUnsent)
        readAvailable();
}

void Responder::idleTimeout()
{
    if (mStep.isActive()) {
        mIdle.start(); // the device's own pause, not the client's
        return;
    }
    emit idle();
}

void Responder::handle(const FrameEvent &event)
{
    if (event.kind == FrameEvent::Drop) {
        mLog(QStringLiteral("drop %1 (%2)").arg(hexBytes(event.bytes), event.reason));
        return;
    }
    mLog(QStringLiteral("rx %1").arg(hexBytes(event.bytes)));
    if (onRequest)
        onRequest();
    if (!mOut.isEmpty()) {
        mLog(QStringLiteral("abandon %1 after %2 bytes (new request)").arg(hexBytes(mOut)).arg(qMax(0, mSent)));
        mStep.stop();
        mOut.clear();
    }

    const char sub = event.bytes.at(2);
    QByteArray text = mBook->answer(sub, QTime::currentTime());
    if (mFaults.hangUp) {
        mLog(QStringLiteral("hang up"));
        emit hangUpRequested();
        return;
    }
    if (mFaults.silent) {
        mLog(QStringLiteral("no reply (silent)"));
        return;
    }
    if (mFaults.oversize >= 0) {
        // Printable filler with a line break now and then, so the tool has something to render.
        static const QByteArray pattern("0123456789ABCDE\n");
        text.clear();
        text.reserve(mFaults.oversize);
        while (text.size() < mFaults.oversize)
            text.append(pattern.left(mFaults.oversize - text.size()));
    }
    mOut = Protocol::replyFrame(text, char(mAddress), sub);
    if (mFaults.badCrc)
        mOut[mOut.size() - 1] = char(mOut.at(mOut.size() - 1) ^ 0x5A);
    mSent = -1;
    if (mFaults.delayMs > 0)
        mStep.start(mFaults.delayMs);
    else
        step();
}

void Responder::step()
{
    if (mSent < 0) {
        QString note;
        if (mFaults.badCrc)
            note += QStringLiteral(" (bad crc)");
        if (mFaults.dripMs > 0)
            note += QStringLiteral(" (drip %1 ms)").arg(mFaults.dripMs);
        else if (mFaults.pauseMidMs > 0)
            note += QStringLiteral(" (pause %1 ms)").arg(mFaults.pauseMidMs);
        mLog(QStringLiteral("tx %1%2").arg(hexBytes(mOut), note));
        mSent = 0;
    }

    int chunk = mOut.size() - mSent; // the whole reply in one write
    int pause = 0;
    if (mFaults.dripMs > 0) {
        chunk = 1;
        pause = mFaults.dripMs;
    } else if (mFaults.pauseMidMs > 0 && mSent == 0) {
        chunk = mOut.size() / 2;
        pause = mFaults.pauseMidMs;
    }
    if (mIo->isOpen()) {
        mIo->write(mOut.constData() + mSent, chunk);
        // Now, not on the next turn of a busy event loop: a paced reply's pause is timed from here.
        if (auto *socket = qobject_cast<QAbstractSocket *>(mIo))
            socket->flush();
    }
    mSent += chunk;

    if (mSent < mOut.size())
        mStep.start(pause);
    else
        mOut.clear();
}
