#pragma once

#include "lineserver.h"

#include <QByteArray>

class PageBook;

// Faults the device can be told to show, for tests and for trying the tool.
struct Faults {
    int delayMs = 0;     // wait this long before each reply
    bool silent = false; // never reply
    bool badCrc = false; // damage the CRC of each reply
    int pauseMidMs = 0;  // stop this long halfway through each reply
    int oversize = -1;   // when >= 0: reply with this many text bytes in place of the page
    int dripMs = 0;      // send replies one byte at a time, this far apart
    bool hangUp = false; // close the connection after reading a request (TCP), delayMs later
};

// Serves requests arriving on one QIODevice (a TCP connection, a serial port, a pseudo-terminal) from the
// shared PageBook. Replies are paced by a timer on the event loop, so a delayed or dripping reply never stops
// the device from serving. The line is half duplex: a client that sends a new request has stopped listening to
// the old reply, so a reply still waiting or going out is abandoned for the new one. Input is read, held back
// and timed out as the LineServer does.
class Responder : public LineServer
{
    Q_OBJECT

public:
    Responder(QIODevice *io, PageBook *book, quint8 address, const Faults &faults, Log log, QObject *parent = nullptr);

    // Emits hangUpRequested() when a request comes in and the --hang-up fault is on.

private:
    void answer(const QByteArray &request) override;
    std::optional<Progress> replyInProgress() const override;
    void abandonReply() override;
    void step() override;

    PageBook *mBook;
    quint8 mAddress;
    Faults mFaults;
    QByteArray mOut; // the reply waiting or going out; empty when there is none
    int mSent = -1;  // bytes of mOut written, -1 before the reply has started
    bool mHangUpDue = false;
};
