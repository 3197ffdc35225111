#include "devicehealth.h"

#include "recording.h"

#include <algorithm>

DeviceHealth::Verdict DeviceHealth::judge(int address, const ExchangeResult &result)
{
    Verdict v;
    const QVector<Recording::Chunk> &chunks = result.exchange.chunks;
    // The last byte's arrival: the silence that then ended the reply is the line's, not the device's.
    if (!chunks.isEmpty())
        v.latencyMs = chunks.constLast().atMs;
    if (!result.isPage()) {
        v.outcome = Recording::outcomeText(result.error.kind);
        v.message = result.error.message();
        return v;
    }
    const int named = result.frame.isEmpty() ? -1 : int(uchar(result.frame.at(0)));
    if (named != (address & 0xFF)) {
        v.outcome = otherAddress();
        v.message = tr("Answered by address %1").arg(named);
        return v;
    }
    v.answered = true;
    v.outcome = Recording::outcomeText(ExchangeError::None);
    return v;
}

QString DeviceHealth::stateName(State state)
{
    switch (state) {
    case Unknown:
        break;
    case Answering:
        return QStringLiteral("answering");
    case Slow:
        return QStringLiteral("slow");
    case Failing:
        return QStringLiteral("failing");
    case Lost:
        return QStringLiteral("lost");
    }
    return QStringLiteral("unknown");
}

int DeviceHealth::percentile(int p) const
{
    if (mLatencies.isEmpty())
        return -1;
    QVector<int> sorted = mLatencies;
    std::sort(sorted.begin(), sorted.end());
    const int rank = (p * sorted.size() + 99) / 100; // ceil(p% of n), from 1
    return sorted.at(qBound(1, rank, int(sorted.size())) - 1);
}

DeviceHealth::Verdict DeviceHealth::add(const ExchangeResult &result, const QDateTime &at)
{
    const Verdict v = judge(mAddress, result);
    ++mExchanges;
    ++mCounts[v.outcome];
    // Another program held the port: the device was never asked, so nothing is learnt of it but the count.
    if (result.error.kind == ExchangeError::PortBusy)
        return v;
    mLastLatency = v.latencyMs;
    if (!v.answered) {
        ++mFailures;
        mLastFailure = v.message;
        mLastFailureTime = at;
        mState = mFailures >= LostAfterFailures ? Lost : Failing;
        return v;
    }
    // Judged against the pages before it, so that one slow page does not pull its own bar up.
    const int median = medianLatencyMs();
    const bool slow =
        mLatencies.size() >= SlowAfterPages && v.latencyMs > 2 * median && v.latencyMs - median > SlowMarginMs;
    mFailures = 0;
    mLastPage = result.frame;
    mLastPageTime = at;
    if (v.latencyMs >= 0) {
        mLatencies.append(v.latencyMs);
        if (mLatencies.size() > LatencyWindow)
            mLatencies.removeFirst();
    }
    mState = slow ? Slow : Answering;
    return v;
}
