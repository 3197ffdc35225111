#include "replyreader.h"

#include "protocol.h"
#include "serialguard.h"
#include "serialline.h"

#include <QAbstractSocket>
#include <QSerialPort>
#include <QThread>

#include <cstring>

ReplyReader::ReplyReader(QIODevice *device, char *buffer, int capacity)
    : mDevice(device), mSocket(qobject_cast<QAbstractSocket *>(device)), mPort(qobject_cast<QSerialPort *>(device)),
      mBuffer(buffer), mRoom(capacity - 1)
{}

bool ReplyReader::closed() const
{
    return mSocket && mSocket->state() != QAbstractSocket::ConnectedState;
}

bool ReplyReader::mayGoOn() const
{
    return mDevice->isOpen() && !QThread::currentThread()->isInterruptionRequested() && !SerialLine::lost(mPort);
}

void ReplyReader::took(const char *data, qint64 n)
{
    mCame += n;
    mCrc = Protocol::crc16(data, int(n), mCrc);
    if (onBytes)
        onBytes(mCame);
}

qint64 ReplyReader::readAvailable()
{
    if (mHeld < mRoom) {
        const qint64 got = mDevice->read(mBuffer + mHeld, qint64(mRoom - mHeld));
        if (got > 0) {
            took(mBuffer + mHeld, got);
            mHeld += int(got);
        }
        return got;
    }
    // No room left: what comes now only shows that the reply is too long.
    char spill[4096];
    const qint64 got = mDevice->read(spill, qint64(sizeof spill));
    if (got > 0)
        took(spill, got);
    return got;
}

int ReplyReader::collect(const char *request, int len, const QDeadlineTimer &firstReply, qint64 firstMs, qint64 gapMs)
{
    QDeadlineTimer deadline = firstReply;
    QDeadlineTimer drainLimit = QDeadlineTimer::Forever;
    // Asked to stop, or the line went away under the wait.
    mEnding = SerialLine::lost(mPort) || !mDevice->isOpen() ? Recording::Ending::HangUp : Recording::Ending::Cut;
    while (mayGoOn()) {
        if (readAvailable() > 0) {
            // On a two-wire line the request comes back first; the device's reply may follow it as late as a
            // reply that has no echo before it, so the echo does not start the gap rule.
            const bool echoAlone = len > 0 && mCame == len && std::memcmp(mBuffer, request, size_t(len)) == 0;
            deadline.setRemainingTime(echoAlone ? firstMs : gapMs);
            if (mHeld == mRoom && drainLimit.isForever())
                drainLimit.setRemainingTime(firstMs);
            continue;
        }
        if (deadline.hasExpired() || drainLimit.hasExpired()) {
            mEnding = deadline.hasExpired() ? Recording::Ending::Silence : Recording::Ending::Cut;
            break;
        }
        // A connection the peer closed has nothing more to give; waiting would only return at once, again.
        const int sliceMs = int(qMin<qint64>(SliceMs, deadline.remainingTime()));
        bool ready = false;
        if (mPort) {
            const SerialGuard::DriverCall call(where, sliceMs);
            ready = mDevice->waitForReadyRead(sliceMs);
        } else {
            ready = mDevice->waitForReadyRead(sliceMs);
        }
        if (!ready && closed()) {
            mEnding = Recording::Ending::HangUp;
            break;
        }
    }
    if (mEnding == Recording::Ending::Cut && (SerialLine::lost(mPort) || !mDevice->isOpen()))
        mEnding = Recording::Ending::HangUp;
    mBuffer[mHeld] = 0;
    return mHeld;
}
