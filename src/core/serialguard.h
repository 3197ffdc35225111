#pragma once

#include <functional>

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

// What closing a line may take before the watchdog cancels it.
constexpr int CloseBudgetMs = 1000;

// Closes device under a watchdog of budgetMs: closing a serial port restores its settings, a call a stuck driver
// may hold.
void closeGuarded(QIODevice &device, int budgetMs = CloseBudgetMs);

// Reads return at once with what has come; a write gives up after writeBudgetMs.
void setShortTimeouts(QSerialPort &port, int writeBudgetMs);

} // namespace SerialGuard
