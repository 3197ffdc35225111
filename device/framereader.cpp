/*
 * Cuts a byte stream that may arrive in any pieces into requests and dropped stretches, keeping
 * undecided bytes in mPending between calls. feed slides along until a checksum fits, reports the
 * bytes it skipped, then lets classify accept or drop the frame. flush gives up on what is still
 * pending.
 */
#include "framereader.h"

#include "pagebook.h"
#include "protocol.h"

QVector<FrameEvent> FrameReader::feed(const QByteArray &data)
{
    QVector<FrameEvent> events;
    mPending.append(data);

    int start = 0; // bytes before start have been handed out
    int i = 0;
    while (i + Protocol::RequestSize <= mPending.size()) {
        // The sum runs over the whole frame, its own CRC included, and comes to 0 when they agree.
        if (Protocol::crc16(mPending.constData() + i, Protocol::RequestSize) != 0) {
            ++i;
            continue;
        }
        if (i > start)
            events.append({FrameEvent::Drop, mPending.mid(start, i - start), dropReason(i - start)});
        events.append(classify(mPending.mid(i, Protocol::RequestSize)));
        i += Protocol::RequestSize;
        start = i;
    }
    mPending.remove(0, start);

    if (mPending.size() > MaxPending) {
        // The last RequestSize - 1 bytes may be the start of a frame still arriving, so they stay;
        // every earlier start has already failed the checksum.
        const int keep = Protocol::RequestSize - 1;
        events.append({FrameEvent::Drop, mPending.left(mPending.size() - keep), QStringLiteral("garbage")});
        mPending.remove(0, mPending.size() - keep);
    }
    return events;
}

QVector<FrameEvent> FrameReader::flush()
{
    QVector<FrameEvent> events;
    if (!mPending.isEmpty())
        events.append({FrameEvent::Drop, mPending, dropReason(mPending.size())});
    mPending.clear();
    return events;
}

QString FrameReader::dropReason(int size)
{
    if (size < Protocol::RequestSize)
        return QStringLiteral("incomplete");
    return size == Protocol::RequestSize ? QStringLiteral("bad crc") : QStringLiteral("garbage");
}

FrameEvent FrameReader::classify(const QByteArray &frame) const
{
    if (!mAddresses.test(quint8(frame.at(0))))
        return {FrameEvent::Drop, frame, QStringLiteral("wrong address")};
    if (frame.at(1) != Protocol::Command)
        return {FrameEvent::Drop, frame, QStringLiteral("wrong command")};
    if (!PageBook::knows(frame.at(2)))
        return {FrameEvent::Drop, frame, QStringLiteral("unknown sub-command")};
    return {FrameEvent::Request, frame, QString()};
}
