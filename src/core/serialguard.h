#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

class QIODevice;
class QSerialPort;

// Bounds on what a Windows serial driver may make the link wait for. A driver can block the calling thread in
// CreateFile or in a settings call (a Bluetooth port looking for its peer, a dead USB adapter, Wine on a line that
// does not answer), and with no write timeout a write on a stopped line never completes. Elsewhere these do
// nothing: the POSIX calls the link makes do not block.
namespace SerialGuard {

// What opening a port and making its settings may take: at least OpenFloorMs, so that a small first-reply budget
// (timeout=0, a scan's 300 ms) limits the wait for the reply and never closes a port whose driver is merely slow
// to open it.
constexpr int OpenFloorMs = 1000;
constexpr int openBudgetMs(int replyBudgetMs)
{
    return replyBudgetMs > OpenFloorMs ? replyBudgetMs : OpenFloorMs;
}

// What the request's write on a serial line may take, from its write to its leaving: the same floor, so a small
// reply budget is spent on the reply, not on the driver.
constexpr int writeBudgetMs(int replyBudgetMs)
{
    return openBudgetMs(replyBudgetMs);
}

// The watchdog's clock, apart from what it cancels, the same on every system: once budgetMs have passed, cancel
// runs on a thread of its own, and again every repeatMs until the timer goes, because a call after the cancelled
// one may block in turn. The destructor waits for a cancel in progress.
class CancelTimer
{
public:
    CancelTimer(int budgetMs, std::function<void()> cancel, int repeatMs = 100);
    ~CancelTimer();
    CancelTimer(const CancelTimer &) = delete;
    CancelTimer &operator=(const CancelTimer &) = delete;

    // Whether the budget ran out (cancel has run, or is about to).
    bool fired() const;

private:
    struct Private;
    Private *d;
};

// While it lives, blocking I/O of the thread that made it is cancelled once budgetMs have passed, and again every
// 100 ms after that, so a call that the driver holds fails (ERROR_OPERATION_ABORTED) instead of hanging.
class Watchdog
{
public:
    explicit Watchdog(int budgetMs);
    ~Watchdog();
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

    // Also cancels the I/O on the port's own handle: Qt opens it for overlapped I/O, so the settings calls and
    // the writes are not the thread's synchronous I/O. The port must stay open while the watchdog lives.
    void cancelIoOf(QSerialPort &port);

    // Whether the budget ran out.
    bool fired() const;

private:
    struct Private;
    Private *d;
};

// Where a thread is in a call into a port's driver, for another thread to see: the exchange controller watches
// its worker with it, and leaves a worker behind whose call has not returned within the call's budget and a
// grace beyond it. The calls themselves mark where they are with a DriverCall.
class DriverWatch
{
public:
    static constexpr int GraceMs = 1000;

    // The calling thread's DriverCalls report into watch from now on; nullptr: nowhere.
    static void attach(DriverWatch *watch);

    // A call has been under way for longer than its budget and the grace: port names it, and limitMs is the
    // budget and the grace together.
    bool stuck(QString *port, int *limitMs) const;

private:
    friend class DriverCall;
    std::atomic<qint64> mSince{-1}; // when the call under way began (ms on a steady clock); -1: none
    mutable std::mutex mMutex;      // guards the rest
    QString mPort;
    int mBudgetMs = 0;
};

// Marks a call into port's driver (open, settings, write, wait, close) on the calling thread for as long as it
// lives; budgetMs is what the call may take.
class DriverCall
{
public:
    DriverCall(const QString &port, int budgetMs);
    ~DriverCall();
    DriverCall(const DriverCall &) = delete;
    DriverCall &operator=(const DriverCall &) = delete;

    // For tests: runs inside every call, on its thread, so that a test can hold one as a stuck driver would.
    static void setTestHook(std::function<void(const QString &port)> hook);

private:
    DriverWatch *mWatch;
};

// What closing a line may take before the watchdog cancels it.
constexpr int CloseBudgetMs = 1000;

// Closes device under a watchdog of budgetMs: closing a serial port restores its settings, a call a stuck driver
// may hold.
void closeGuarded(QIODevice &device, int budgetMs = CloseBudgetMs);

// Reads return at once with what has come; a write gives up after writeBudgetMs.
void setShortTimeouts(QSerialPort &port, int writeBudgetMs);

} // namespace SerialGuard
