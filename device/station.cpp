/*
 * Decides for each request to an address whether it gets a reply, and if not, why. Station::take()
 * turns the page first, uses the book's exchange count as the request number, and derives the rest
 * from that number and the fixed faults. Stations keeps one Station per address.
 */
#include "station.h"

namespace {

// SplitMix64's finaliser: every bit of the input stirs every bit of the output.
quint64 mix(quint64 x)
{
    // Without this addition an input of 0 would come out as 0.
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

} // namespace

Station::Station(quint8 address, const StationFaults &faults, quint32 seed)
    : mAddress(address), mFaults(faults), mSeed(seed)
{}

bool Station::off(quint32 request) const
{
    const qint64 n = request;
    // With off-after 3 and on-after 5, requests 4 and 5 are quiet and 6 is answered; with on-after
    // 2 instead, everything from 4 on stays quiet.
    if (mFaults.offAfter >= 0)
        return n > mFaults.offAfter && !(mFaults.onAfter > mFaults.offAfter && n > mFaults.onAfter);
    return mFaults.onAfter >= 0 && n <= mFaults.onAfter;
}

bool Station::flakyDrops(quint32 seed, quint8 address, quint32 request, int percent)
{
    // The remainder is 0 to 99, so 0 percent drops nothing and 100 drops everything. A negative
    // percent is raised to 0 before the cast, which would otherwise make it huge.
    return mix(mix(mix(seed) ^ address) ^ request) % 100 < quint64(qMax(0, percent));
}

Station::Turn Station::take(char sub, const QTime &now)
{
    Turn turn;
    turn.text = mBook.answer(sub, now);
    turn.request = mBook.exchanges();
    // Request 1 has no predecessor and counts as coming from an answering station, so an on-after
    // station logs its quiet start.
    const bool wasOff = turn.request > 1 && off(turn.request - 1);
    const bool isOff = off(turn.request);
    if (isOff && !wasOff) {
        turn.change = mFaults.offAfter >= 0 ? QStringLiteral("address %1 goes quiet after %2 requests (off-after)")
                                                  .arg(mAddress)
                                                  .arg(turn.request - 1)
                                            : QStringLiteral("address %1 stays quiet for %2 requests (on-after)")
                                                  .arg(mAddress)
                                                  .arg(mFaults.onAfter);
    } else if (wasOff && !isOff) {
        turn.change =
            QStringLiteral("address %1 answers again after %2 requests (on-after)").arg(mAddress).arg(turn.request - 1);
    }
    // The first match is the reason given. The flaky draw keeps no state, so skipping it does not
    // alter later draws.
    if (isOff)
        turn.quiet = QStringLiteral("off");
    else if (mFaults.silent)
        turn.quiet = QStringLiteral("silent");
    else if (mFaults.flakyPercent > 0 && flakyDrops(mSeed, mAddress, turn.request, mFaults.flakyPercent))
        turn.quiet = QStringLiteral("flaky");
    return turn;
}

Station &Stations::add(quint8 address, const StationFaults &faults, quint32 seed)
{
    // An address already present keeps its station, and the new faults and seed are ignored. Map
    // nodes don't move, so pointers from find() survive later additions.
    return mStations.try_emplace(address, address, faults, seed).first->second;
}

Station *Stations::find(quint8 address)
{
    const auto it = mStations.find(address);
    return it == mStations.end() ? nullptr : &it->second;
}

AddressSet Stations::addresses() const
{
    AddressSet set;
    for (const auto &entry : mStations)
        set.set(entry.first);
    return set;
}
