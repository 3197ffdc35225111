#pragma once

#include <QList>
#include <QMap>
#include <QVector>
#include <QtGlobal>

// Decides what runs next on one line (a serial port or a gateway's endpoint) that carries several devices: the
// overview's polls, one per device and round, and the turns of other clients (the operator's press, a live
// refresh). Pure: no I/O and no timers; it is told the time in ms on a clock of the caller's (monotonic).
//
// - One exchange at a time: nothing starts until the one in flight has ended, and the next starts no sooner than
//   the pause after that end. The pace comes from ends, never from ticks, so a slow device slows the line and a
//   silent one does not pile requests up.
// - A round asks each device once, in address order; a device is asked at most once per interval, counted from
//   the end of its last poll (0: as fast as the line allows). A device due long ago is asked once, and its next
//   poll counts from that exchange's end: no burst after an outage.
// - A device that failed LostAfterFailures times in a row is lost: it leaves the rounds, so its timeout no longer
//   holds the others up, and is asked again FirstRetryMs after its last end, then twice as long each time up to
//   MaxRetryMs. A lost device's retry goes before the round's next poll once it is due. When it answers (a poll
//   or a client's exchange) it is back at once, in its place in the rounds.
// - A client waiting for its turn goes ahead of any waiting poll.
// - The shown address (the window's own device, which its live view follows) is not polled; what its exchanges
//   tell still counts.
class LineScheduler
{
public:
    static constexpr int DefaultIntervalMs = 1000;
    static constexpr int LostAfterFailures = 3;
    static constexpr int FirstRetryMs = 2000;
    static constexpr int MaxRetryMs = 60000;

    // What runs next.
    struct Next {
        enum Kind { Nothing, Client, Poll };
        Kind kind = Nothing;
        int address = -1; // Poll: the address asked
        qint64 atMs = -1; // when it may start: now or earlier means at once; -1 for Nothing

        bool operator==(const Next &o) const { return kind == o.kind && address == o.address && atMs == o.atMs; }
    };

    // What an end said; each lost and each back once.
    struct Event {
        enum Kind { Lost, Back, RoundEnded };
        Kind kind = RoundEnded;
        int address = -1; // Lost, Back
        // Lost, Back: how long the device has been gone, from its last good page (from its first failure when it
        // never gave one); RoundEnded: from the round's first start to its last end.
        qint64 ms = 0;

        bool operator==(const Event &o) const { return kind == o.kind && address == o.address && ms == o.ms; }
    };

    // The devices of the line: 0 to 255, sorted, each once (others are dropped). What is known of an address that
    // stays is kept; a round under way starts again.
    void setAddresses(const QList<int> &addresses);
    QList<int> addresses() const { return mAddresses; }
    // From 0; a negative interval counts as 0.
    void setInterval(int ms) { mIntervalMs = qMax(0, ms); }
    int interval() const { return mIntervalMs; }
    // Quiet after every end before the next start, for a line or a converter that needs it; 0 by default.
    void setPause(int ms) { mPauseMs = qMax(0, ms); }
    int pause() const { return mPauseMs; }
    // An address not polled (-1: none).
    void setShown(int address) { mShown = address; }
    int shown() const { return mShown; }
    // Polls only while on (off at first); clients get their turns either way.
    void setPolling(bool on) { mPolling = on; }
    bool isPolling() const { return mPolling; }

    // A client waits for its turn, or gives up waiting.
    void requestTurn() { ++mClientsWaiting; }
    void withdrawTurn() { mClientsWaiting = qMax(0, mClientsWaiting - 1); }
    int clientsWaiting() const { return mClientsWaiting; }

    // What runs next, and when: Nothing while an exchange is in flight or nothing is to be done.
    Next next(qint64 nowMs) const;
    // what (as next() gave it) starts now. False, and nothing changes, while another exchange is in flight, or for a
    // client's turn when no client waits.
    bool started(const Next &what, qint64 nowMs);
    // The exchange in flight has ended. address is the device it asked (a poll's own, whatever is given), and
    // answered whether that device gave a page of its own; -1 when the exchange tells nothing of any device (it was
    // cancelled, or a client's address is not known). Nothing when none is in flight.
    QVector<Event> ended(int address, bool answered, qint64 nowMs);

    bool isBusy() const { return mInFlight.kind != Next::Nothing; }
    // The exchange in flight (Nothing when idle); a client's address as ended() will be told it is unknown here.
    Next inFlight() const { return mInFlight; }

    bool isLost(int address) const { return mDevices.value(address).lost; }
    int failuresInRow(int address) const { return mDevices.value(address).failures; }
    // When the address will be asked next, at the earliest (-1: not at all: not polled, or polling is off).
    qint64 dueMs(int address) const;

private:
    struct Device {
        int failures = 0; // in a row
        bool lost = false;
        int retryMs = 0;          // lost: the wait after its last end
        qint64 lastPollEnd = -1;  // the end of its last poll
        qint64 lastEnd = -1;      // the end of its last exchange, a client's too
        qint64 lastGood = -1;     // the end of its last exchange that gave a page
        qint64 firstFailure = -1; // the end of the first of its failures in a row
    };

    bool isMember(int address) const; // polled in the rounds
    // The round's next device: the first member after the last one started in this round, else the first one.
    int roundCandidate() const;
    qint64 quietFrom() const;

    QList<int> mAddresses;
    QMap<int, Device> mDevices;
    int mIntervalMs = DefaultIntervalMs;
    int mPauseMs = 0;
    int mShown = -1;
    bool mPolling = false;
    int mClientsWaiting = 0;

    Next mInFlight;
    qint64 mLastEnd = -1;
    int mRoundAt = -1; // the address of the round's last start; -1: no round under way
    qint64 mRoundStart = 0;
};
