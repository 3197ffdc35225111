#include "linescheduler.h"

#include <algorithm>

void LineScheduler::setAddresses(const QList<int> &addresses)
{
    QList<int> sorted;
    for (const int address : addresses) {
        if (address >= 0 && address <= 255 && !sorted.contains(address))
            sorted << address;
    }
    std::sort(sorted.begin(), sorted.end());
    for (auto it = mDevices.begin(); it != mDevices.end();) {
        if (sorted.contains(it.key()))
            ++it;
        else
            it = mDevices.erase(it);
    }
    for (const int address : std::as_const(sorted))
        mDevices[address]; // a new one: never asked, due at once
    mAddresses = sorted;
    mRoundAt = -1;
}

bool LineScheduler::isMember(int address) const
{
    return address != mShown && mDevices.contains(address) && !mDevices.value(address).lost;
}

int LineScheduler::roundCandidate() const
{
    int first = -1;
    for (const int address : mAddresses) {
        if (!isMember(address))
            continue;
        if (mRoundAt >= 0 && address > mRoundAt)
            return address;
        if (first < 0)
            first = address;
    }
    return first;
}

qint64 LineScheduler::quietFrom() const
{
    return mLastEnd < 0 ? 0 : mLastEnd + mPauseMs;
}

qint64 LineScheduler::dueMs(int address) const
{
    if (!mPolling || address == mShown || !mDevices.contains(address))
        return -1;
    const Device &d = mDevices.value(address);
    if (d.lost)
        return d.lastEnd + d.retryMs;
    return d.lastPollEnd < 0 ? 0 : d.lastPollEnd + mIntervalMs;
}

LineScheduler::Next LineScheduler::next(qint64 nowMs) const
{
    Next none;
    if (isBusy())
        return none;
    const qint64 quiet = quietFrom();
    if (mClientsWaiting > 0)
        return Next{Next::Client, -1, quiet};
    if (!mPolling)
        return none;

    // The lost device whose retry is due first, the lower address on a tie.
    Next retry;
    for (const int address : mAddresses) {
        if (address == mShown || !mDevices.value(address).lost)
            continue;
        const qint64 due = dueMs(address);
        if (retry.kind == Next::Nothing || due < retry.atMs)
            retry = Next{Next::Poll, address, due};
    }
    Next round;
    const int candidate = roundCandidate();
    if (candidate >= 0)
        round = Next{Next::Poll, candidate, dueMs(candidate)};

    Next pick = retry;
    // A retry that is due by the time the line is free goes before the round's next poll, however long that poll
    // has been due (at full pace, since its last end); otherwise the earlier of the two.
    const bool retryDue = retry.kind != Next::Nothing && retry.atMs <= qMax(nowMs, quiet);
    if (pick.kind == Next::Nothing || (!retryDue && round.kind != Next::Nothing && round.atMs < retry.atMs))
        pick = round;
    if (pick.kind != Next::Nothing)
        pick.atMs = qMax(pick.atMs, quiet);
    return pick;
}

bool LineScheduler::started(const Next &what, qint64 nowMs)
{
    if (isBusy() || what.kind == Next::Nothing)
        return false;
    if (what.kind == Next::Client) {
        if (mClientsWaiting == 0)
            return false;
        --mClientsWaiting;
        mInFlight = Next{Next::Client, -1, nowMs};
        return true;
    }
    if (!mDevices.contains(what.address))
        return false;
    if (isMember(what.address)) {
        // A start at or before the last one's place opens a new round.
        if (mRoundAt < 0 || what.address <= mRoundAt)
            mRoundStart = nowMs;
        mRoundAt = what.address;
    }
    mInFlight = Next{Next::Poll, what.address, nowMs};
    return true;
}

QVector<LineScheduler::Event> LineScheduler::ended(int address, bool answered, qint64 nowMs)
{
    QVector<Event> events;
    if (!isBusy())
        return events;
    const bool poll = mInFlight.kind == Next::Poll;
    if (poll) {
        // Even a poll that told nothing was this device's turn: it is not asked again at once.
        if (mDevices.contains(mInFlight.address))
            mDevices[mInFlight.address].lastPollEnd = nowMs;
        if (address >= 0)
            address = mInFlight.address; // a poll asked its own device, whatever the caller says
    }
    mInFlight = Next();
    mLastEnd = nowMs;

    if (address >= 0 && mDevices.contains(address)) {
        Device &d = mDevices[address];
        d.lastEnd = nowMs;
        // Gone since its last good page; a device that never gave one, since it first failed.
        const auto goneMs = [&d, nowMs] { return nowMs - (d.lastGood >= 0 ? d.lastGood : d.firstFailure); };
        if (answered) {
            if (d.lost) {
                events << Event{Event::Back, address, goneMs()};
                d.lost = false;
                d.retryMs = 0;
                // Back in the rounds: its next poll an interval from now, whatever asked it.
                d.lastPollEnd = nowMs;
            }
            d.failures = 0;
            d.firstFailure = -1;
            d.lastGood = nowMs;
        } else {
            if (d.failures == 0)
                d.firstFailure = nowMs;
            ++d.failures;
            if (d.lost) {
                d.retryMs = qMin(d.retryMs * 2, int(MaxRetryMs));
            } else if (d.failures >= LostAfterFailures) {
                d.lost = true;
                d.retryMs = FirstRetryMs;
                events << Event{Event::Lost, address, goneMs()};
            }
        }
    }

    // The round has ended once no device is left after its last start: its last poll has ended, or the devices
    // after it were lost meanwhile.
    if (mRoundAt >= 0) {
        bool left = false;
        for (const int a : std::as_const(mAddresses))
            left = left || (a > mRoundAt && isMember(a));
        if (!left) {
            events << Event{Event::RoundEnded, -1, nowMs - mRoundStart};
            mRoundAt = -1;
        }
    }
    return events;
}
