#pragma once

#include "framereader.h"

#include <QByteArray>
#include <QObject>
#include <QQueue>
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
// shared PageBook. Replies go out in order, one at a time, paced by timers on the event loop so that a delayed
// or dripping reply never stops the device from serving.
class Responder : public QObject {
    Q_OBJECT

public:
    using Log = std::function<void(const QString &line)>;

    Responder(QIODevice *io, PageBook *book, quint8 address, const Faults &faults, Log log, QObject *parent = nullptr);

    // Called for each accepted request before its reply is queued.
    std::function<void()> onRequest;

    // At most this many replies wait behind the one being sent; requests beyond that are dropped.
    static constexpr int MaxQueued = 8;

signals:
    // A request came in and the --hang-up fault is on: the owner closes the connection.
    void hangUpRequested();

private:
    void readAvailable();
    void handle(const FrameEvent &event);
    void startNext();
    void beginSend();
    void sendStep();

    QIODevice *mIo;
    PageBook *mBook;
    quint8 mAddress;
    Faults mFaults;
    Log mLog;
    FrameReader mReader;
    QTimer mSilence; // drops unframed bytes once the line is quiet
    QTimer mStep;    // the next step of the reply being sent
    QQueue<QByteArray> mQueue;
    QByteArray mOut; // the reply being sent
    int mSent = 0;
    bool mBusy = false;
};
