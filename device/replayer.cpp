#include "replayer.h"

#include "protocol.h"

#include <cmath>

ReplayBook::ReplayBook(const QVector<Recording::Exchange> &exchanges)
{
    for (const Recording::Exchange &exchange : exchanges) {
        const ExchangeError error(exchange.outcome);
        if (error.openFailed() || exchange.outcome == ExchangeError::WriteFailed || exchange.request.isEmpty()) {
            ++mSkipped;
            continue;
        }
        mSequences[exchange.request].replies.append(Reply{exchange.chunks, exchange.outcome, exchange.line});
        ++mReplies;
    }
}

const ReplayBook::Reply *ReplayBook::next(const QByteArray &request, bool *seen)
{
    const auto it = mSequences.find(request);
    if (seen)
        *seen = it != mSequences.end();
    if (it == mSequences.end())
        return nullptr;
    Sequence &sequence = it.value();
    if (sequence.next >= sequence.replies.size()) {
        if (!mLoop)
            return nullptr;
        sequence.next = 0;
    }
    return &sequence.replies.at(sequence.next++);
}

Replayer::Replayer(QIODevice *io, ReplayBook *book, double speed, Log log, QObject *parent)
    : LineServer(io, 0, std::move(log), parent), mBook(book), mSpeed(speed > 0 ? speed : 1.0)
{}

QString Replayer::source() const
{
    return QStringLiteral("replay line %1: %2").arg(mReply.line).arg(Recording::outcomeText(mReply.outcome));
}

bool Replayer::isRequest(const FrameEvent &event) const
{
    // Every frame whose CRC checks is a request here, whatever its address: the recording decides what is answered.
    return event.bytes.size() == Protocol::RequestSize &&
           Protocol::crc16(event.bytes.constData(), Protocol::RequestSize) == 0;
}

std::optional<LineServer::Progress> Replayer::replyInProgress() const
{
    if (mNext < 0)
        return std::nullopt;
    return Progress{mAll, mSent};
}

void Replayer::abandonReply()
{
    mNext = -1;
}

void Replayer::answer(const QByteArray &request)
{
    bool seen = false;
    const ReplayBook::Reply *reply = mBook->next(request, &seen);
    if (!reply) {
        if (seen)
            mLog(QStringLiteral("replay: no recorded reply left for %1 (all %2 used; --loop starts again)")
                     .arg(hexBytes(request))
                     .arg(mBook->count(request)));
        else
            mLog(QStringLiteral("replay: no recorded reply for %1").arg(hexBytes(request)));
        return;
    }
    mReply = *reply;
    mSince.start();
    mNext = 0;
    mSent = 0;
    if (mReply.chunks.isEmpty()) {
        finish();
        return;
    }
    mAll.clear();
    for (const Recording::Chunk &chunk : std::as_const(mReply.chunks))
        mAll += chunk.bytes;
    const int lastMs = mReply.chunks.constLast().atMs;
    QString note = QStringLiteral(" (%1").arg(source());
    if (mReply.chunks.size() > 1)
        note += QStringLiteral(", %1 chunks over %2 ms").arg(mReply.chunks.size()).arg(lastMs);
    else if (lastMs > 0)
        note += QStringLiteral(", after %1 ms").arg(lastMs);
    if (mSpeed != 1.0)
        note += QStringLiteral(", speed %1").arg(mSpeed);
    mLog(QStringLiteral("tx %1%2)").arg(hexBytes(mAll), note));
    step();
}

void Replayer::step()
{
    if (mNext < 0)
        return;
    // Every chunk that is due goes now, in one write: a late turn of the event loop does not push the rest later.
    // Timers count whole milliseconds, so a chunk less than half of one from its time is due: the error then
    // centres on its offset instead of always falling late.
    const qint64 elapsedUs = mSince.nsecsElapsed() / 1000;
    QByteArray out;
    while (mNext < mReply.chunks.size()) {
        const Recording::Chunk &chunk = mReply.chunks.at(mNext);
        const qint64 dueUs = qint64(std::llround(chunk.atMs * 1000.0 / mSpeed));
        if (dueUs - elapsedUs >= 500) {
            mStep.start(int((dueUs - elapsedUs + 500) / 1000));
            break;
        }
        out += chunk.bytes;
        ++mNext;
    }
    if (!out.isEmpty())
        send(out.constData(), out.size());
    mSent += out.size();
    if (mNext >= mReply.chunks.size())
        finish();
}

void Replayer::finish()
{
    mNext = -1;
    if (mReply.hangUp()) {
        if (!mCanHangUp) {
            mLog(QStringLiteral("hang up (%1): no effect on a serial line").arg(source()));
            return;
        }
        mLog(QStringLiteral("hang up (%1)").arg(source()));
        emit hangUpRequested();
        return;
    }
    if (mReply.chunks.isEmpty())
        mLog(QStringLiteral("no reply (%1)").arg(source()));
}
