#pragma once

#include "exchange.h"

#include <QDeadlineTimer>
#include <QString>
#include <QtGlobal>

#include <functional>

class QIODevice;
class QAbstractSocket;
class QSerialPort;

// Collects one reply from an open device into a buffer until the line falls silent: the first byte may take the
// first-reply budget, later ones end the reply after a gap of silence. Waits in slices, so it needs no event loop
// and stops soon after the thread is asked to. The budgets are deadlines: a wait that returns early (a byte, a
// signal) does not shorten them.
class ReplyReader
{
public:
    static constexpr int SliceMs = 100;

    // buffer holds capacity bytes; the reply fills at most capacity - 1 of them and is followed by a 0.
    ReplyReader(QIODevice *device, char *buffer, int capacity);

    // The device as the connection string names it, for a driver call that does not return.
    QString where;

    // Called with the bytes received so far (those beyond the buffer included), each time more have come.
    std::function<void(qint64 received)> onBytes;

    // Reads the reply to request (len bytes; none for 0) and returns the bytes it holds. firstReply is the
    // deadline for the first byte; firstMs is the budget again after the request alone has come back, heard on a
    // two-wire line (the device's reply may follow it as late as a reply with no echo before it); gapMs is the
    // silence that ends a reply. A reply longer than the buffer is read on to its end, so that the line is left
    // quiet and came() counts it, but no longer than firstMs past the moment the buffer was full.
    int collect(const char *request, int len, const QDeadlineTimer &firstReply, qint64 firstMs, qint64 gapMs);

    // Every byte that came, those the buffer had no room for included, and the CRC-16 register over them all.
    qint64 came() const { return mCame; }
    quint16 crc() const { return mCrc; }
    // More bytes came than the buffer holds.
    bool overflowed() const { return mCame > mHeld; }
    // The peer closed the connection (TCP).
    bool closed() const;
    // How the last collect() ended; Cut also when the thread was asked to stop.
    Recording::Ending ending() const { return mEnding; }

private:
    bool mayGoOn() const;
    qint64 readAvailable();
    void took(const char *data, qint64 n);

    QIODevice *mDevice;
    QAbstractSocket *mSocket;
    QSerialPort *mPort;
    char *mBuffer;
    int mRoom; // bytes the reply may fill
    int mHeld = 0;
    qint64 mCame = 0;
    quint16 mCrc = 0xFFFF;
    Recording::Ending mEnding = Recording::Ending::Unknown;
};
