#pragma once

#include "exchangeerror.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMetaType>
#include <QString>
#include <QVector>

// What one exchange with the device came to, as values: the pieces of the reply as they arrived, the exchange as a
// recording keeps it, and the one result the worker reports when an exchange ends. Plain data: no I/O and no file
// format (recording.h writes and reads these).
namespace Recording {

// How the wait for a reply ended.
enum class Ending {
    Unknown, // not recorded (an older recording), or no request went out
    Silence, // the line fell silent: the silence limit after a byte, or the first-reply budget before any
    HangUp,  // the peer closed the connection, or the line went away
    Cut,     // a deadline cut it: the tool's own limit on a reply too long, or the caller's (quilvex-cli --max-time)
};

// One piece of a reply as it arrived: its offset in ms from the request, and its bytes.
struct Chunk {
    int atMs = 0;
    QByteArray bytes;

    bool operator==(const Chunk &other) const { return atMs == other.atMs && bytes == other.bytes; }
};

// One exchange as the operator saw it.
struct Exchange {
    QDateTime time;     // when the request went out
    QString connection; // the connection string
    int mode = 3;       // the button: 1 "<", 2 ">", 3 "<>"
    QByteArray request;
    QVector<Chunk> chunks;
    ExchangeError::Kind outcome = ExchangeError::None; // None: a page
    QString message;                                   // the status text; for a page its header note, or ""
    int line = 0;                                      // where a reader found it (1-based); not written

    // What the outcome depended on, so that a replay can reproduce it; -1 or Unknown where a recording (an older
    // one, or an exchange whose request never went out) does not say.
    qint64 length = -1; // every byte that came, those beyond the ones kept in chunks included
    qint64 endMs = -1;  // when the wait for the reply ended, in ms from the request
    Ending ending = Ending::Unknown;
    qint64 silenceMs = -1; // the silence that ended a reply, as in force for this exchange

    // length, or the chunks' bytes where the recording does not say.
    qint64 replyLength() const;

    bool isPage() const { return outcome == ExchangeError::None; }
    // All chunks' bytes, in order.
    QByteArray reply() const;
};

// Collects the chunks of one reply as they arrive, from the running total the link reports: each call whose total
// is beyond the last one makes a chunk of the new bytes. Plain data and a clock: use it on the thread that runs
// the exchange.
class ChunkCollector
{
public:
    // The request goes out now: offsets count from here. Forgets the chunks of an earlier exchange.
    void start();
    // total bytes have come so far, all of them in buffer; the ones beyond the last call are a chunk at atMs.
    void received(const char *buffer, int total, qint64 atMs);
    // The same at the collector's own clock.
    void received(const char *buffer, int total) { received(buffer, total, mClock.isValid() ? mClock.elapsed() : 0); }

    const QVector<Chunk> &chunks() const { return mChunks; }
    // ms since start(); -1 before it.
    qint64 elapsedMs() const { return mClock.isValid() ? mClock.elapsed() : -1; }
    int total() const { return mTotal; }

private:
    QElapsedTimer mClock;
    QVector<Chunk> mChunks;
    int mTotal = 0;
};

} // namespace Recording

// The one value an ended exchange comes to: its outcome, the page it shows, if any, and the exchange as a
// recording keeps it. The window, quilvex-cli and a recording each take what they need from it and render where
// they show.
struct ExchangeResult {
    ExchangeError error; // None: a page
    // The frame the display shows (header, text, CRC): the accepted reply of a page, or the request's own bytes
    // when they alone came back (EchoOnly: they check as a frame, a device's empty page). Empty otherwise.
    QByteArray frame;
    // What a page's header says that does not fit its request ("The reply's header names address 5"); empty when
    // it fits, and for every failure.
    QString note;
    Recording::Exchange exchange;

    bool isPage() const { return !error.isError(); }
    // A frame to show: a page, or the empty page of an echo.
    bool showsPage() const { return !frame.isEmpty(); }
    // The request frame as it went out.
    const QByteArray &request() const { return exchange.request; }
    // What the operator is told: the failure's message, a page's header note, or nothing.
    QString message() const { return isPage() ? note : error.message(); }
};

Q_DECLARE_METATYPE(Recording::Exchange)
Q_DECLARE_METATYPE(ExchangeResult)
