#pragma once

#include "framereader.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

class QIODevice;

// The line-handling half of serving requests on one QIODevice (a TCP connection, a serial port, a
// pseudo-terminal): input is cut into frames and handed to handle(), replies are paced by step() on a timer of the
// event loop, and an idle line is reported. Every request is handled alike before it is answered: it is logged, the
// owner's onRequest runs, and a reply still waiting or going out is abandoned, since a client that sends a new
// request has stopped listening to the old reply (the line is half duplex). What a request gets is the subclass's.
//
// A client that sends requests and does not read the replies must not make the device hold them all: once more
// than MaxUnsent bytes wait to go out, the server reads no more input until they have drained. The requests
// then wait in the kernel, and over TCP flow control stops the client. The owner limits the QIODevice's own read
// buffer (or the device reads nothing ahead), so not reading leaves the input where it is.
class LineServer : public QObject
{
    Q_OBJECT

public:
    using Log = std::function<void(const QString &line)>;

    // Unsent reply bytes above which the client's input is left unread.
    static constexpr qint64 MaxUnsent = 64 * 1024;
    // Input is read in pieces this big, one per turn of the event loop, so each turn answers a bounded number of
    // requests.
    static constexpr qint64 ReadChunk = 64;

    // Called for each accepted request before it is answered.
    std::function<void()> onRequest;

    // After ms in which nothing came from the client and nothing went to it, idle() is emitted (0: never). A
    // reply the server itself holds back (--delay, --drip, a recorded pause) does not count as idle.
    void setIdleTimeout(int ms);

signals:
    // The reply asks for the line to go away (the --hang-up fault, a recorded hang-up): the owner closes the
    // connection.
    void hangUpRequested();
    // The line has been idle for the idle timeout: the owner closes it.
    void idle();

protected:
    // Frames not sent to one of addresses are dropped by the reader.
    LineServer(QIODevice *io, const AddressSet &addresses, Log log, QObject *parent);

    // A reply on its way: all its bytes, and how many of them went out.
    struct Progress {
        QByteArray bytes;
        qint64 sent = 0;
    };

    // Whether a frame from the reader is a request to answer; the rest is logged as dropped. By default the
    // reader's requests.
    virtual bool isRequest(const FrameEvent &event) const;
    // Answers a request, once it is logged and any earlier reply is abandoned.
    virtual void answer(const QByteArray &request) = 0;
    // The reply still waiting or going out; nullopt when there is none.
    virtual std::optional<Progress> replyInProgress() const = 0;
    // Forgets the reply in progress for a new request; mStep is already stopped.
    virtual void abandonReply() = 0;
    // mStep ran out: the next piece of the reply.
    virtual void step() = 0;
    // What the "rx" line adds after the request's bytes, e.g. " (address 3)"; nothing by default.
    virtual QString requestNote(const QByteArray &request) const;
    // The server holds back a reply of its own accord (a delay, a drip, a recorded pause): the line is not idle.
    virtual bool holdsReply() const { return mStep.isActive(); }

    // Writes bytes now, not on the next turn of a busy event loop: a paced reply's pause is timed from here.
    void send(const char *data, qint64 size);

    QIODevice *mIo;
    Log mLog;
    QTimer mStep; // the next step of the reply; while it runs the line is not idle

private:
    // A frame or a drop from the reader: the preamble every request goes through, then answer().
    void handle(const FrameEvent &event);
    void readAvailable();
    void written();
    void idleTimeout();

    FrameReader mReader;
    QTimer mSilence;       // drops unframed bytes once the line is quiet
    QTimer mIdle;          // runs out when the line has carried nothing for the idle timeout
    QTimer mMore;          // reads the next piece of input on the next turn of the event loop
    bool mHolding = false; // input is left unread until the output drains
};
