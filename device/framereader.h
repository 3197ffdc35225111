#pragma once

#include "protocol.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <bitset>

// The addresses a device answers as: bit N for address N.
using AddressSet = std::bitset<256>;

// What the device made of some received bytes: a request it answers, or bytes it drops and why.
struct FrameEvent {
    enum Kind { Request, Drop };
    Kind kind;
    QByteArray bytes;
    QString reason; // Drop only: "wrong address", "wrong command", "unknown sub-command", "bad crc",
                    // "incomplete" or "garbage"
};

// Cuts the device's input into five-byte request frames. Pure: no I/O, no clock.
//
// Resynchronisation: the reader looks for the first five bytes whose CRC checks, sliding one byte at a time, so
// a valid frame is found right after any garbage in the same burst. Bytes that form no frame wait in the reader
// until the line has been quiet for SilenceMs; then the owner calls flush() and they are dropped. A frame whose
// CRC checks but that is not a request for one of the device's addresses is dropped whole.
class FrameReader
{
public:
    static constexpr int SilenceMs = 100;
    // More unframed bytes than this are dropped at once, all but the last four, which may start a frame.
    static constexpr int MaxPending = 4096;

    explicit FrameReader(quint8 address) { mAddresses.set(address); }
    explicit FrameReader(const AddressSet &addresses) : mAddresses(addresses) {}

    QVector<FrameEvent> feed(const QByteArray &data);
    // The line has been quiet: whatever is waiting can't become a frame any more.
    QVector<FrameEvent> flush();
    int pending() const { return mPending.size(); }

    // Why unframed bytes are dropped: fewer than five is an incomplete frame, five a damaged one, more is garbage.
    static QString dropReason(int size);

private:
    FrameEvent classify(const QByteArray &frame) const;

    AddressSet mAddresses;
    QByteArray mPending;
};

using Protocol::hexBytes;
