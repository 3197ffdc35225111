#pragma once

#include "lineserver.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QTimer>
#include <QVector>

class Stations;

// Faults the device can be told to show, for tests and for trying the tool; they apply to every address.
struct Faults {
    int delayMs = 0;     // wait this long before each reply
    bool silent = false; // never reply
    bool badCrc = false; // damage the CRC of each reply
    int pauseMidMs = 0;  // stop this long halfway through each reply
    int oversize = -1;   // when >= 0: reply with this many text bytes in place of the page
    int dripMs = 0;      // send replies one byte at a time, this far apart
    bool hangUp = false; // close the connection after reading a request (TCP), delayMs later
};

// Serves requests arriving on one QIODevice (a TCP connection, a serial port, a pseudo-terminal) as the shared
// Stations, each address with its own pages and faults. Replies are paced by a timer on the event loop, so a
// delayed or dripping reply never stops the device from serving. The line is half duplex: a client that sends a
// new request has stopped listening to the old reply, so a reply still waiting or going out is abandoned for the
// new one. A late address (StationFaults::lateMs) answers on its own instead: its reply is abandoned only by a new
// request to that same address, and goes out when due, also while another address is being asked. Input is read,
// held back and timed out as the LineServer does.
class Responder : public LineServer
{
    Q_OBJECT

public:
    Responder(QIODevice *io, Stations *stations, const Faults &faults, Log log, QObject *parent = nullptr);

    // Emits hangUpRequested() when a request comes in and the --hang-up fault is on.

    // Whether a late reply has started to go out since this was last asked. On a pseudo-terminal the client must
    // find it there: it is not thrown away with what an earlier client left unread.
    bool takeLateSent();

private:
    // A reply and how far it has gone out.
    struct Outgoing {
        QByteArray bytes;
        int sent = -1; // bytes written, -1 before the reply has started
        QString note;  // what the "tx" line adds after the bytes
        quint8 address = 0;
        qint64 dueMs = 0; // late replies: when the next piece goes, on mClock
    };

    void answer(const QByteArray &request) override;
    std::optional<Progress> replyInProgress() const override;
    void abandonReply() override;
    void step() override;
    QString requestNote(const QByteArray &request) const override;
    bool holdsReply() const override;

    // Sends the next piece of out: how long until the piece after it, or -1 when the whole reply has gone.
    int advance(Outgoing &out);
    void stepLate();
    void scheduleLate();

    Stations *mStations;
    Faults mFaults;
    Outgoing mOut; // the reply waiting or going out; bytes empty when there is none
    bool mHangUpDue = false;
    QVector<Outgoing> mLate; // late replies, at most one per address
    QTimer mLateStep;        // runs out when the next late piece is due
    QElapsedTimer mClock;
    bool mLateSent = false;
};
