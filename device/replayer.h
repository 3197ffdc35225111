#pragma once

#include "lineserver.h"
#include "recording.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QVector>

// The replies of a recording by the request they answered, each request's in the order they were recorded. Pure:
// no I/O, no clock. Shared by every client, as the page book is: the next reply for a request is the next one
// whoever asks.
class ReplayBook
{
public:
    struct Reply {
        QVector<Recording::Chunk> chunks;
        ExchangeError::Kind outcome = ExchangeError::None;
        int line = 0; // in the recording

        // The line went away after the chunks (the peer closed the connection, the port was lost).
        bool hangUp() const { return outcome == ExchangeError::ConnectionClosed || outcome == ExchangeError::PortLost; }
    };

    // Exchanges whose request never went out (the port or the connection did not open, the request could not
    // be written) have no reply to replay: they are left out and counted.
    explicit ReplayBook(const QVector<Recording::Exchange> &exchanges = {});

    // With loop on, a request whose replies are used up starts again at its first.
    void setLoop(bool on) { mLoop = on; }

    // The next reply recorded for request; null when the recording never saw it (seen false) or its replies are
    // used up (seen true).
    const Reply *next(const QByteArray &request, bool *seen = nullptr);

    int requests() const { return mSequences.size(); }
    int replies() const { return mReplies; }
    int skipped() const { return mSkipped; }
    // How many replies there are for request.
    int count(const QByteArray &request) const { return mSequences.value(request).replies.size(); }

private:
    struct Sequence {
        QVector<Reply> replies;
        int next = 0;
    };
    QHash<QByteArray, Sequence> mSequences;
    int mReplies = 0;
    int mSkipped = 0;
    bool mLoop = false;
};

// Serves requests arriving on one QIODevice from a ReplayBook, as the Responder serves them from the page book:
// each request's recorded chunks go out at their recorded offsets from the request (divided by the speed), and a
// recorded failure comes out as what caused it: no chunks are silence, a cut or damaged reply goes out as it came,
// and a reply after which the line went away is followed by a hang-up. Any request frame whose CRC checks is looked
// up, whatever its address, since a recording may hold several devices' exchanges. A request the recording has no
// reply for gets silence.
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
    void finish();
    QString source() const;

    ReplayBook *mBook;
    double mSpeed;
    QElapsedTimer mSince; // since the request being answered came
    ReplayBook::Reply mReply;
    QByteArray mAll;  // all of mReply's bytes, for the log
    int mNext = -1;   // the next chunk of mReply to go; -1 when no reply is going out
    qint64 mSent = 0; // bytes of mReply sent
    bool mCanHangUp = true;
};
