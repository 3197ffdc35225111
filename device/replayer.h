#pragma once

#include "framereader.h"
#include "recording.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>
#include <QVector>

#include <functional>

class QIODevice;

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
// The line is half duplex, input is read in pieces and held back while too much output waits, and an idle line is
// reported, all as for the Responder.
class Replayer : public QObject
{
    Q_OBJECT

public:
    using Log = std::function<void(const QString &line)>;

    Replayer(QIODevice *io, ReplayBook *book, double speed, Log log, QObject *parent = nullptr);

    // Called for each request before it is answered.
    std::function<void()> onRequest;

    // A serial line can't be hung up from here: a recorded hang-up is logged and left at the chunks.
    void setCanHangUp(bool on) { mCanHangUp = on; }
    // After ms in which nothing came from the client and nothing went to it, idle() is emitted (0: never). A reply
    // still waiting for its next chunk does not count as idle.
    void setIdleTimeout(int ms);

signals:
    // A recorded reply ended with the line going away: the owner closes the connection.
    void hangUpRequested();
    // The line has been idle for the idle timeout: the owner closes it.
    void idle();

private:
    void readAvailable();
    void written();
    void idleTimeout();
    void handle(const FrameEvent &event);
    void step();
    void finish();
    QString source() const;

    QIODevice *mIo;
    ReplayBook *mBook;
    double mSpeed;
    Log mLog;
    FrameReader mReader;
    QTimer mSilence; // drops unframed bytes once the line is quiet
    QTimer mStep;    // the next chunk
    QTimer mIdle;
    QTimer mMore;         // reads the next piece of input on the next turn of the event loop
    QElapsedTimer mSince; // since the request being answered came
    ReplayBook::Reply mReply;
    QByteArray mAll;       // all of mReply's bytes, for the log
    int mNext = -1;        // the next chunk of mReply to go; -1 when no reply is going out
    qint64 mSent = 0;      // bytes of mReply sent
    bool mHolding = false; // input is left unread until the output drains
    bool mCanHangUp = true;
};
