#pragma once

#include "connection.h"
#include "lineserver.h"
#include "recording.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QVector>

#include <memory>
#include <utility>
#include <vector>

// The replies of a recording by the request they answered, each request's in the order they were recorded. Pure:
// no I/O, no clock. Shared by every client, as the page book is: the next reply for a request is the next one
// whoever asks. The recording is read into it as a stream, one exchange at a time, and each reply is kept once and
// compactly: its bytes in large blocks, its chunks' offsets in one array for the whole book, so that a million
// exchanges take little more than their bytes.
class ReplayBook
{
public:
    // One chunk of a reply: its offset from the request and how many of the reply's bytes it carries.
    struct Piece {
        int atMs = 0;
        int size = 0;
    };

    struct Reply {
        const char *data = nullptr; // every chunk's bytes, in order, in the book's store
        int size = 0;
        int firstPiece = 0; // in the book's pieces()
        int pieceCount = 0;
        int line = 0; // in the recording
        ExchangeError::Kind outcome = ExchangeError::None;
        Recording::Ending ending = Recording::Ending::Unknown;
        // What the outcome depended on, as the recording says (see Recording::Exchange); the silence limit is kept
        // to what the tool can have had (at most a day and a slice), so no wait overflows.
        qint32 silenceMs = -1;
        qint32 budgetMs = 6000; // the first-reply budget of the recorded connection
        qint64 length = -1;
        qint64 endMs = -1;

        // The bytes, not copied: valid while the book lives.
        QByteArray bytes() const { return QByteArray::fromRawData(data, size); }
        // The line went away after the chunks (the peer closed the connection, the port was lost).
        bool hangUp() const { return outcome == ExchangeError::ConnectionClosed || outcome == ExchangeError::PortLost; }
        // The silence that ended a reply for the recording tool; an older recording's is the default.
        qint64 silence() const { return silenceMs > 0 ? silenceMs : 100; }
        // Bytes that came beyond the ones recorded (a reply over the tool's buffer).
        qint64 beyond() const { return qMax<qint64>(0, length - size); }
    };

    // Exchanges whose request never went out (the port or the connection did not open, the request could not
    // be written) have no reply to replay: they are left out and counted.
    ReplayBook() = default;
    explicit ReplayBook(const QVector<Recording::Exchange> &exchanges);
    ReplayBook(const ReplayBook &) = delete;
    ReplayBook &operator=(const ReplayBook &) = delete;
    void add(const Recording::Exchange &exchange);

    // With loop on, a request whose replies are used up starts again at its first.
    void setLoop(bool on) { mLoop = on; }

    // The next reply recorded for request; null when the recording never saw it (seen false) or its replies are
    // used up (seen true).
    const Reply *next(const QByteArray &request, bool *seen = nullptr);
    // reply's chunks: reply.pieceCount of them.
    const Piece *pieces(const Reply &reply) const { return mPieces.constData() + reply.firstPiece; }

    int requests() const { return mSequences.size(); }
    int replies() const { return mReplies; }
    int skipped() const { return mSkipped; }
    // How many replies there are for request.
    int count(const QByteArray &request) const { return mSequences.value(request).replies.size(); }

    // True the first time it is asked: the one warning that --speed would have changed an outcome.
    bool firstSpeedWarning() { return !std::exchange(mSpeedWarned, true); }

private:
    // Room for size bytes that stays where it is for the book's life.
    char *store(qint64 size);

    struct Sequence {
        QVector<Reply> replies;
        int next = 0;
    };
    QHash<QByteArray, Sequence> mSequences;
    QVector<Piece> mPieces;
    std::vector<std::unique_ptr<char[]>> mBlocks;
    char *mFree = nullptr;   // in the last block
    qint64 mRoom = 0;        // left there
    QString mLastConnection; // and its budget: a recording mostly repeats one connection string
    qint32 mLastBudget = 6000;
    int mReplies = 0;
    int mSkipped = 0;
    bool mLoop = false;
    bool mSpeedWarned = false;
};

Q_DECLARE_TYPEINFO(ReplayBook::Piece, Q_MOVABLE_TYPE);
Q_DECLARE_TYPEINFO(ReplayBook::Reply, Q_MOVABLE_TYPE);

// When each part of a reply goes out, in µs from the request, so that the replay comes to the outcome the tool
// came to. The recorded offsets are when the tool read each byte, not when the device sent it, so a gap between
// two chunks of one reply (the tool took it as inside the reply) is played at no more than half the silence limit,
// and the silence after the last chunk is the line's until the next request. The wait before the first byte and
// the gaps inside the reply are scaled by the speed, never across those bounds, nor the first byte past the
// first-reply budget. Pure.
struct ReplayPlan {
    QVector<qint64> dueUs; // of each piece
    qint64 hangUpUs = -1;  // when the line goes away; -1: it stays
    qint64 beyond = 0;     // filler bytes after the last piece, so that a reply over the tool's buffer is again
    // A deadline cut the reply while it was still coming (quilvex-cli --max-time): after the last piece a byte goes
    // every busyEveryUs until busyUntilUs, so that it is still coming when the client's deadline cuts it again,
    // however the gaps before were shortened. -1: the line falls silent after the last piece.
    qint64 busyUntilUs = -1;
    qint64 busyEveryUs = 0;
    // A speed that would have changed the outcome was held back; what it would have crossed.
    QString heldBack;

    static ReplayPlan make(const QByteArray &request, const ReplayBook &book, const ReplayBook::Reply &reply,
                           double speed);
};

// Serves requests arriving on one QIODevice from a ReplayBook, as the Responder serves them from the page book:
// each request's recorded chunks go out as ReplayPlan says, and a recorded failure comes out as what caused it: no
// chunks are silence, a cut or damaged reply goes out as it came, a reply longer than the recording kept is
// filled up to its length, and a reply after which the line went away is followed by a hang-up at its time. Any
// request frame whose CRC checks is looked up, whatever its address, since a recording may hold several devices'
// exchanges. A request the recording has no reply for gets silence. A reply is logged once it went out ("tx"), or
// as undelivered when the client went away before.
//
// The line is half duplex, as for the Responder; input is read in pieces and held back while too much output waits,
// and an idle line is reported, as the LineServer does.
class Replayer : public LineServer
{
    Q_OBJECT

public:
    Replayer(QIODevice *io, ReplayBook *book, double speed, Log log, QObject *parent = nullptr);

    // A serial line can't be hung up from here: a recorded hang-up is logged and left at the chunks. Otherwise
    // hangUpRequested() is emitted after a recorded reply that ended with the line going away.
    void setCanHangUp(bool on) { mCanHangUp = on; }

private:
    bool isRequest(const FrameEvent &event) const override;
    void answer(const QByteArray &request) override;
    std::optional<Progress> replyInProgress() const override;
    void abandonReply() override;
    void step() override;
    // Waits until dueUs from the request, in pieces a timer can take.
    bool waitUntil(qint64 dueUs, qint64 elapsedUs);
    void sendFiller();
    void finish();
    void clientGone();
    QString source() const;

    ReplayBook *mBook;
    double mSpeed;
    QElapsedTimer mSince; // since the request being answered came
    const ReplayBook::Reply *mReply = nullptr;
    ReplayPlan mPlan;
    int mNext = -1;     // the next piece of mReply to go; -1 when no reply is going out
    qint64 mOffset = 0; // of that piece in the reply's bytes
    qint64 mFilled = 0; // filler bytes sent
    qint64 mBusy = 0;   // bytes sent to keep a cut reply coming
    bool mCanHangUp = true;
};
