/*
 * Two independent bounds on a driver call that hangs. Watchdog cancels: it gives CancelTimer a
 * callback that aborts the blocked I/O from a second thread, over and over until the watchdog is
 * destroyed. DriverWatch only reports: a DriverCall stamps the calling thread's attached watch on
 * entry and clears it on exit, and another thread polls stuck(). Outside Windows the watchdog
 * starts no thread and the timeouts stay untouched, while CancelTimer and DriverWatch work as on
 * Windows.
 */
#include "serialguard.h"

#include <QIODevice>
#include <QSerialPort>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace SerialGuard {

struct CancelTimer::Private {
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    // Atomic, so fired() can be read while the watcher holds the mutex during a cancel.
    std::atomic<bool> fired{false};
    std::thread watcher;
};

CancelTimer::CancelTimer(int budgetMs, std::function<void()> cancel, int repeatMs) : d(new Private)
{
    d->watcher = std::thread([p = d, budgetMs, repeatMs, cancel = std::move(cancel)] {
        std::unique_lock<std::mutex> lock(p->mutex);
        // The predicate makes a timer destroyed before this wait starts end at once; with a budget
        // of 0 or less the cancel runs immediately unless done is already set.
        if (p->wake.wait_for(lock, std::chrono::milliseconds(budgetMs > 0 ? budgetMs : 0), [p] { return p->done; }))
            return;
        p->fired = true;
        do {
            // Runs with the mutex held, which is what makes the destructor wait for it; a cancel
            // that destroyed its own timer would deadlock.
            cancel();
        } while (
            !p->wake.wait_for(lock, std::chrono::milliseconds(repeatMs > 0 ? repeatMs : 1), [p] { return p->done; }));
    });
}

CancelTimer::~CancelTimer()
{
    {
        const std::lock_guard<std::mutex> lock(d->mutex);
        d->done = true;
    }
    d->wake.notify_all();
    d->watcher.join();
    delete d;
}

bool CancelTimer::fired() const
{
    return d->fired;
}

namespace {

thread_local DriverWatch *threadWatch = nullptr;

std::mutex hookMutex;
std::function<void(const QString &)> testHook;

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void DriverWatch::attach(DriverWatch *watch)
{
    threadWatch = watch;
}

bool DriverWatch::stuck(QString *port, int *limitMs) const
{
    const qint64 since = mSince;
    if (since < 0)
        return false;
    const std::lock_guard<std::mutex> lock(mMutex);
    const qint64 limit = qint64(mBudgetMs) + GraceMs;
    // The second look at mSince drops a call that ended, or was followed by another, before the
    // lock was taken, so one call's start is not paired with another's budget. With a budget of
    // 100 ms the limit is 1100: 1099 ms is not stuck, 1100 ms is.
    if (steadyMs() - since < limit || mSince != since)
        return false;
    if (port)
        *port = mPort;
    if (limitMs)
        *limitMs = int(qMin<qint64>(limit, INT_MAX));
    return true;
}

DriverCall::DriverCall(const QString &port, int budgetMs) : mWatch(threadWatch)
{
    if (mWatch) {
        const std::lock_guard<std::mutex> lock(mWatch->mMutex);
        mWatch->mPort = port;
        mWatch->mBudgetMs = qMax(0, budgetMs);
        // Set last, once port and budget are in place, since a value of 0 or more tells stuck()
        // that a call is under way.
        mWatch->mSince = steadyMs();
    }
    std::function<void(const QString &)> hook;
    {
        const std::lock_guard<std::mutex> lock(hookMutex);
        hook = testHook;
    }
    // Called on a copy, outside hookMutex, so a hook that blocks holds up neither other threads'
    // calls nor setTestHook().
    if (hook)
        hook(port);
}

DriverCall::~DriverCall()
{
    if (mWatch)
        mWatch->mSince = -1;
}

void DriverCall::setTestHook(std::function<void(const QString &port)> hook)
{
    const std::lock_guard<std::mutex> lock(hookMutex);
    testHook = std::move(hook);
}

void closeGuarded(QIODevice &device, int budgetMs)
{
    const Watchdog watchdog(budgetMs);
    device.close();
}

#ifdef Q_OS_WIN

struct Watchdog::Private {
    HANDLE thread = nullptr;
    std::mutex mutex; // guards port, which the timer's thread reads
    HANDLE port = nullptr;
    std::unique_ptr<CancelTimer> timer;
};

Watchdog::Watchdog(int budgetMs) : d(new Private)
{
    // A real handle of this thread: GetCurrentThread() names whichever thread uses it.
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &d->thread, THREAD_TERMINATE, FALSE,
                    0);
    d->timer = std::make_unique<CancelTimer>(budgetMs, [p = d] {
        // One cancel ends the call that blocks now; the settings calls after it could block in turn.
        if (p->thread)
            CancelSynchronousIo(p->thread);
        const std::lock_guard<std::mutex> lock(p->mutex);
        if (p->port)
            CancelIoEx(p->port, nullptr);
    });
}

Watchdog::~Watchdog()
{
    // Must come first: the callback uses the thread handle and d, both released below.
    d->timer.reset(); // no cancel runs after this
    if (d->thread)
        CloseHandle(d->thread);
    delete d;
}

void Watchdog::cancelIoOf(QSerialPort &port)
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    d->port = port.isOpen() ? reinterpret_cast<HANDLE>(port.handle()) : nullptr;
}

bool Watchdog::fired() const
{
    return d->timer->fired();
}

void setShortTimeouts(QSerialPort &port, int writeBudgetMs)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(port.handle());
    COMMTIMEOUTS timeouts = {};
    if (!GetCommTimeouts(handle, &timeouts))
        return;
    timeouts.ReadIntervalTimeout = MAXDWORD; // what QSerialPort sets: a read returns what is there
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    // At least 1, because a constant and multiplier of 0 would mean no write timeout at all.
    timeouts.WriteTotalTimeoutConstant = DWORD(writeBudgetMs > 0 ? writeBudgetMs : 1);
    SetCommTimeouts(handle, &timeouts);
}

#else

Watchdog::Watchdog(int) : d(nullptr) {}

Watchdog::~Watchdog() = default;

void Watchdog::cancelIoOf(QSerialPort &) {}

bool Watchdog::fired() const
{
    return false;
}

void setShortTimeouts(QSerialPort &, int) {}

#endif

} // namespace SerialGuard
