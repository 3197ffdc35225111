#pragma once

#include "exchange.h"
#include "linescheduler.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QVector>

// How one device of a line is doing, from the exchanges that asked it: the overview's row. Pure: it is handed
// each ended exchange and the time it ended.
//
// A page counts for the device asked only when its header names that device: a reply naming another address (a
// late reply of the device asked before, or a second device answering for it) is a failure of the one asked,
// "Answered by address 7", and never a page of the one it names. The request's own bytes heard back alone
// (EchoOnly) are no answer either. An exchange that found the port held by another program (PortBusy) never asked
// the device: it is counted, and changes nothing else.
class DeviceHealth
{
    Q_DECLARE_TR_FUNCTIONS(DeviceHealth)

public:
    enum State {
        Unknown,   // not asked yet
        Answering, // the last exchange gave a page
        Slow,      // the last exchange gave a page, but later than twice the device's own median latency
        Failing,   // the last exchange failed
        Lost,      // LostAfterFailures failures in a row
    };

    // The scheduler's rule, so that the overview and the polls agree on which device is lost.
    static constexpr int LostAfterFailures = LineScheduler::LostAfterFailures;
    // Latencies are kept for this many of the last pages.
    static constexpr int LatencyWindow = 100;
    // A page is judged slow only against a median of at least this many pages before it, and only when it is more
    // than this many ms beyond the median: a few ms of jitter on a fast line is not slowness.
    static constexpr int SlowAfterPages = 5;
    static constexpr int SlowMarginMs = 20;

    // What one exchange comes to for the device asked.
    struct Verdict {
        bool answered = false; // a page of its own
        QString outcome;       // "page", a failure kind as recordings name it ("NoReply"), or "OtherAddress"
        QString message;       // a failure's, for the operator; empty for a page
        int latencyMs = -1;    // from the request to the reply's last byte, its closing silence left out; -1: none
    };
    static Verdict judge(int address, const ExchangeResult &result);
    // The outcome of a page whose header names another address than the one asked.
    static QString otherAddress() { return QStringLiteral("OtherAddress"); }
    // "unknown", "answering", "slow", "failing", "lost": for output that a script reads.
    static QString stateName(State state);

    explicit DeviceHealth(int address = -1) : mAddress(address) {}

    int address() const { return mAddress; }
    // A name the operator gave the device; empty when none.
    QString name() const { return mName; }
    void setName(const QString &name) { mName = name; }

    // Counts an exchange that asked this device and ended at time at.
    Verdict add(const ExchangeResult &result, const QDateTime &at);

    State state() const { return mState; }
    int failuresInRow() const { return mFailures; }
    int exchanges() const { return mExchanges; }

    // The last page of its own: the reply frame, and when it came (null before the first).
    QByteArray lastPage() const { return mLastPage; }
    QDateTime lastPageTime() const { return mLastPageTime; }
    // The last failure's message and when it came (null before the first).
    QString lastFailure() const { return mLastFailure; }
    QDateTime lastFailureTime() const { return mLastFailureTime; }

    // The last exchange's latency (-1 when nothing came back), and the median and 95th percentile of the last
    // LatencyWindow pages' (-1 before the first page).
    int lastLatencyMs() const { return mLastLatency; }
    int medianLatencyMs() const { return percentile(50); }
    int p95LatencyMs() const { return percentile(95); }

    // Exchanges by outcome ("page", "NoReply", "OtherAddress", ...).
    QMap<QString, int> counts() const { return mCounts; }
    int count(const QString &outcome) const { return mCounts.value(outcome); }

private:
    // The nearest-rank percentile of the pages' latencies in the window; -1 when there are none.
    int percentile(int p) const;

    int mAddress = -1;
    QString mName;
    State mState = Unknown;
    int mFailures = 0;
    int mExchanges = 0;
    QByteArray mLastPage;
    QDateTime mLastPageTime;
    QString mLastFailure;
    QDateTime mLastFailureTime;
    int mLastLatency = -1;
    QVector<int> mLatencies; // the pages', oldest first
    QMap<QString, int> mCounts;
};
