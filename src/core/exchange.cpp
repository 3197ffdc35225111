/*
 * Cuts a reply's growing buffer into timed chunks, and joins or measures an exchange's chunks.
 */
#include "exchange.h"

#include <climits>

namespace Recording {

QByteArray Exchange::reply() const
{
    QByteArray all;
    for (const Chunk &chunk : chunks)
        all += chunk.bytes;
    return all;
}

qint64 Exchange::replyLength() const
{
    // A recorded 0 counts as known; only a negative length falls back to the sum.
    if (length >= 0)
        return length;
    qint64 all = 0;
    for (const Chunk &chunk : chunks)
        all += chunk.bytes.size();
    return all;
}

void ChunkCollector::start()
{
    mClock.start();
    mChunks.clear();
    mTotal = 0;
}

void ChunkCollector::received(const char *buffer, int total, qint64 atMs)
{
    if (total <= mTotal)
        return;
    // After 5 bytes, a total of 8 copies buffer[5] to buffer[7], so the chunk outlives the buffer.
    mChunks.append(Chunk{int(qBound(qint64(0), atMs, qint64(INT_MAX))), QByteArray(buffer + mTotal, total - mTotal)});
    mTotal = total;
}

} // namespace Recording
