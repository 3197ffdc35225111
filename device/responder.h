#pragma once

#include "framereader.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>

class PageBook;
class QIODevice;

// Faults the device can be told to show, for tests and for trying the tool.
struct Faults {
    int delayMs = 0;     // wait this long before each reply
    bool silent = false; // never reply
    bool badCrc = false; // damage the CRC of each reply
    int pauseMidMs = 0;  // stop this long halfway through each reply
    int oversize = -1;   // when >= 0: reply with this many text bytes in place of the page
    int dripMs = 0;      // send replies one byte at a time, this far apart
    bool hangUp = false; // close the connection after reading a request (TCP)
};

// Serves requests arriving on one QIODevice (a TCP connection, a serial port, a pseudo-terminal) from the
// shared PageBook. Replies are paced by a timer on the event loop, so a delayed or dripping reply never stops
// the device from serving. The line is half duplex: a client that sends a new request has stopped listening to
// the old reply, so a reply still waiting or going out is abandoned for the new one.
//
// A client that sends requests and does not read the replies must not make the device hold them all: once more
// than MaxUnsent bytes wait to go out, the responder reads no more input until they have drained. The requests
// then wait in the kernel, and over TCP flow control stops the client. The owner limits the QIODevice's own read
// buffer (or the device reads nothing ahead), so not reading leaves the input where it is.
class Responder : public QObject
{
    Q_OBJECT

public:
    using Log = std::function<void(const QString &line)>;

    // Unsent reply bytes above which the client's input is left unread.
    static constexpr qint64 MaxUnsent = 64 * 1024;
    // Input is read in pieces this big, one per turn of the event loop, so each turn answers a bounded number of
    // requests.
    static constexpr qint64 ReadChunk = 64;

    Responder(QIODevice *io, PageBook *book, quint8 address, const Faults &faults, Log log, QObject *parent = nullptr);

    // Called for each accepted request before it is answered.
    std::function<void()> onRequest;

    // After ms in which nothing came from the client and nothing went to it, idle() is emitted (0: never). A
    // reply the device itself holds back (--delay, --drip) does not count as idle.
    void setIdleTimeout(int ms);

signals:
    // A request came in and the --hang-up fault is on: the owner closes the connection.
    void hangUpRequested();
    // The line has been idle for the idle timeout: the owner closes it.
    void idle();

private:
    void readAvailable();
    void written();
    void idleTimeout();
    void handle(const FrameEvent &event);
    void step();

    QIODevice *mIo;
    PageBook *mBook;
    quint8 mAddress;
    Faults mFaults;
    Log mLog;
    FrameReader mReader;
    QTimer mSilence;       // drops unframed bytes once the line is quiet
    QTimer mStep;          // the next step of the reply: its start after --delay, then its pieces
    QTimer mIdle;          // runs out when the line has carried nothing for the idle timeout
    QTimer mMore;          // reads the next piece of input on the next turn of the event loop
    QByteArray mOut;       // the reply waiting or going out; empty when there is none
    int mSent = -1;        // bytes of mOut written, -1 before the reply has started
    bool mHolding = false; // input is left unread until the output drains
};
