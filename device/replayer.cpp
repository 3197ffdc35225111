#include "replayer.h"

#include "connection.h"
#include "protocol.h"

#include <QAbstractSocket>

#include <cmath>
#include <cstring>

namespace {

// Filler goes out in pieces this big, no faster than the line takes them.
constexpr qint64 FillerPiece = 16 * 1024;
// A timer takes int ms: a longer wait is waited in pieces this long.
constexpr qint64 LongestWaitMs = 3600 * 1000;
// A recorded time is taken as at most this (some 31 years; a file may say anything up to 9e15 ms), so that it
// stays a whole number of µs at any speed.
constexpr qint64 LongestRecordedMs = qint64(1e12);
// Replies' bytes are kept in blocks this big.
constexpr qint64 BlockBytes = 1024 * 1024;

} // namespace

ReplayBook::ReplayBook(const QVector<Recording::Exchange> &exchanges)
{
    for (const Recording::Exchange &exchange : exchanges)
        add(exchange);
}

char *ReplayBook::store(qint64 size)
{
    if (size > mRoom) {
        // A reply never spans two blocks; one larger than a block has a block of its own.
        const qint64 block = qMax(BlockBytes, size);
        mBlocks.push_back(std::make_unique<char[]>(size_t(block)));
        mFree = mBlocks.back().get();
        mRoom = block;
    }
    char *room = mFree;
    mFree += size;
    mRoom -= size;
    return room;
}

void ReplayBook::add(const Recording::Exchange &exchange)
{
    const ExchangeError error(exchange.outcome);
    if (error.openFailed() || exchange.outcome == ExchangeError::WriteFailed || exchange.request.isEmpty()) {
        ++mSkipped;
        return;
    }
    if (exchange.connection != mLastConnection) {
        mLastConnection = exchange.connection;
        mLastBudget = Connection::parse(exchange.connection).timeout;
    }
    Reply reply;
    qint64 size = 0;
    for (const Recording::Chunk &chunk : exchange.chunks)
        size += chunk.bytes.size();
    // A line of a recording holds at most a megabyte: a reply's bytes always fit an int.
    reply.size = int(size);
    char *to = size > 0 ? store(size) : nullptr;
    reply.data = to;
    reply.firstPiece = mPieces.size();
    reply.pieceCount = exchange.chunks.size();
    for (const Recording::Chunk &chunk : exchange.chunks) {
        if (!chunk.bytes.isEmpty())
            std::memcpy(to, chunk.bytes.constData(), size_t(chunk.bytes.size()));
        to += chunk.bytes.size();
        mPieces.append(Piece{chunk.atMs, int(chunk.bytes.size())});
    }
    reply.outcome = exchange.outcome;
    reply.line = exchange.line;
    reply.length = exchange.length;
    reply.endMs = exchange.endMs;
    reply.ending = exchange.ending;
    reply.silenceMs =
        exchange.silenceMs < 0 ? -1 : qint32(qMin<qint64>(exchange.silenceMs, Connection::MaxTimeoutMs + 100));
    reply.budgetMs = mLastBudget;
    mSequences[exchange.request].replies.append(reply);
    ++mReplies;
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

ReplayPlan ReplayPlan::make(const QByteArray &request, const ReplayBook &book, const ReplayBook::Reply &reply,
                            double speed)
{
    const ReplayBook::Piece *pieces = book.pieces(reply);
    ReplayPlan plan;
    const qint64 silenceUs = reply.silence() * 1000;
    // The first byte must come well inside the first-reply budget, a silence limit's worth on either side of it.
    const qint64 firstLimitUs = (reply.budgetMs - 2 * reply.silence()) * 1000;
    const auto scaled = [speed](qint64 us) { return qint64(std::llround(double(us) / speed)); };
    const auto firstWait = [&](qint64 recordedMs) {
        const qint64 recordedUs = qBound<qint64>(0, recordedMs, LongestRecordedMs) * 1000;
        const qint64 us = scaled(recordedUs);
        if (us <= recordedUs || us <= firstLimitUs)
            return us;
        if (plan.heldBack.isEmpty())
            plan.heldBack = QStringLiteral("the first-reply budget of %1 ms").arg(reply.budgetMs);
        return qMax(recordedUs, firstLimitUs);
    };
    // A gap the tool took as inside the reply stays well inside the silence limit.
    const auto insideGap = [&](qint64 recordedMs) {
        const qint64 recordedUs = qBound<qint64>(0, recordedMs, LongestRecordedMs) * 1000;
        const qint64 us = scaled(recordedUs);
        if (us >= silenceUs && recordedUs < silenceUs && plan.heldBack.isEmpty())
            plan.heldBack = QStringLiteral("the silence limit of %1 ms").arg(reply.silence());
        return qMin(us, silenceUs / 2);
    };

    qint64 offset = 0;
    qint64 due = 0;
    for (int i = 0; i < reply.pieceCount; ++i) {
        const ReplayBook::Piece &piece = pieces[i];
        if (i == 0) {
            due = firstWait(piece.atMs);
        } else {
            // After the request heard back alone (a two-wire line), the device's reply may take the budget again.
            const bool echoAlone = offset == request.size() && reply.bytes().startsWith(request);
            const qint64 gapMs = qint64(piece.atMs) - pieces[i - 1].atMs;
            due += echoAlone ? firstWait(gapMs) : insideGap(gapMs);
        }
        plan.dueUs.append(due);
        offset += piece.size;
    }
    if (reply.hangUp()) {
        if (reply.pieceCount == 0)
            plan.hangUpUs = reply.endMs >= 0 ? firstWait(reply.endMs) : 0;
        else
            plan.hangUpUs = due + (reply.endMs >= 0 ? insideGap(reply.endMs - pieces[reply.pieceCount - 1].atMs) : 0);
    }
    plan.beyond = reply.beyond();
    if (reply.ending == Recording::Ending::Cut && plan.beyond == 0 && reply.pieceCount > 0 && reply.endMs >= 0) {
        // The client's deadline is its own, not scaled: the line stays busy past it, in whatever time the
        // recorded bytes took.
        plan.busyEveryUs = silenceUs / 2;
        plan.busyUntilUs = qMax(due, qMin(reply.endMs, LongestRecordedMs) * 1000) + 2 * silenceUs;
    }
    return plan;
}

Replayer::Replayer(QIODevice *io, ReplayBook *book, double speed, Log log, QObject *parent)
    : LineServer(io, AddressSet(), std::move(log), parent), mBook(book), mSpeed(speed > 0 ? speed : 1.0)
{
    if (auto *socket = qobject_cast<QAbstractSocket *>(io))
        connect(socket, &QAbstractSocket::disconnected, this, &Replayer::clientGone);
}

QString Replayer::source() const
{
    return QStringLiteral("replay line %1: %2").arg(mReply->line).arg(Recording::outcomeText(mReply->outcome));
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
    return Progress{mReply->bytes(), mOffset + mFilled + mBusy};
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
    mReply = reply;
    mPlan = ReplayPlan::make(request, *mBook, *reply, mSpeed);
    if (!mPlan.heldBack.isEmpty() && mBook->firstSpeedWarning())
        mLog(QStringLiteral("warning: --speed %1 would have changed what replay line %2 comes to: its waits are kept "
                            "within %3 (said once)")
                 .arg(mSpeed)
                 .arg(reply->line)
                 .arg(mPlan.heldBack));
    mSince.start();
    mNext = 0;
    mOffset = 0;
    mFilled = 0;
    mBusy = 0;
    step();
}

bool Replayer::waitUntil(qint64 dueUs, qint64 elapsedUs)
{
    // Timers count whole milliseconds, so a part less than half of one from its time is due: the error then
    // centres on its time instead of always falling late.
    if (dueUs - elapsedUs < 500)
        return false;
    mStep.start(int(qMin((dueUs - elapsedUs + 500) / 1000, LongestWaitMs)));
    return true;
}

void Replayer::step()
{
    if (mNext < 0)
        return;
    if (auto *socket = qobject_cast<QAbstractSocket *>(mIo);
        socket && socket->state() != QAbstractSocket::ConnectedState) {
        clientGone();
        return;
    }
    // Every piece that is due goes now, in one write: a late turn of the event loop does not push the rest later.
    const qint64 elapsedUs = mSince.nsecsElapsed() / 1000;
    const ReplayBook::Piece *pieces = mBook->pieces(*mReply);
    const qint64 from = mOffset;
    while (mNext < mReply->pieceCount && !waitUntil(mPlan.dueUs.at(mNext), elapsedUs))
        mOffset += pieces[mNext++].size;
    if (mOffset > from)
        send(mReply->data + from, mOffset - from);
    if (mNext < mReply->pieceCount)
        return;
    if (mFilled < mPlan.beyond) {
        sendFiller();
        if (mFilled < mPlan.beyond)
            return;
    }
    if (mPlan.busyUntilUs >= 0) {
        const qint64 lastUs = mPlan.dueUs.constLast();
        for (qint64 atUs = lastUs + (mBusy + 1) * mPlan.busyEveryUs; atUs <= mPlan.busyUntilUs;
             atUs += mPlan.busyEveryUs) {
            if (waitUntil(atUs, elapsedUs))
                return;
            send("~", 1);
            ++mBusy;
        }
    }
    if (mPlan.hangUpUs >= 0 && mCanHangUp && waitUntil(mPlan.hangUpUs, elapsedUs))
        return;
    finish();
}

void Replayer::sendFiller()
{
    // Printable filler with a line break now and then, as the device's own --oversize sends; only as fast as the
    // line takes it, so a long reply is never held whole.
    static const QByteArray pattern = QByteArray("0123456789ABCDE\n").repeated(int(FillerPiece / 16));
    while (mFilled < mPlan.beyond && mIo->bytesToWrite() < MaxUnsent) {
        const qint64 n = qMin(FillerPiece, mPlan.beyond - mFilled);
        send(pattern.constData(), n);
        mFilled += n;
    }
    if (mFilled < mPlan.beyond)
        mStep.start(1);
}

void Replayer::finish()
{
    mNext = -1;
    if (mReply->size > 0) {
        QString note = QStringLiteral(" (%1").arg(source());
        const int lastMs = mBook->pieces(*mReply)[mReply->pieceCount - 1].atMs;
        if (mReply->pieceCount > 1)
            note += QStringLiteral(", %1 chunks over %2 ms").arg(mReply->pieceCount).arg(lastMs);
        else if (lastMs > 0)
            note += QStringLiteral(", after %1 ms").arg(lastMs);
        if (mFilled > 0)
            note += QStringLiteral(", then %1 filler bytes to its recorded length").arg(mFilled);
        if (mBusy > 0)
            note += QStringLiteral(", then %1 bytes past the recorded cut").arg(mBusy);
        if (mSpeed != 1.0)
            note += QStringLiteral(", speed %1").arg(mSpeed);
        mLog(QStringLiteral("tx %1%2)").arg(hexBytes(mReply->bytes()), note));
    }
    if (mReply->hangUp()) {
        if (!mCanHangUp) {
            mLog(QStringLiteral("hang up (%1): no effect on a serial line").arg(source()));
            return;
        }
        mLog(QStringLiteral("hang up (%1)").arg(source()));
        emit hangUpRequested();
        return;
    }
    if (mReply->size == 0)
        mLog(QStringLiteral("no reply (%1)").arg(source()));
}

void Replayer::clientGone()
{
    if (mNext < 0)
        return;
    mStep.stop();
    mNext = -1;
    const qint64 sent = mOffset + mFilled + mBusy;
    if (sent == 0)
        mLog(QStringLiteral("client gone before replay line %1 was sent").arg(mReply->line));
    else
        mLog(QStringLiteral("client gone after %1 of %2 bytes of replay line %3")
                 .arg(sent)
                 .arg(mReply->size + mPlan.beyond)
                 .arg(mReply->line));
}
