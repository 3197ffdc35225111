#include "serialguard.h"

#include <QSerialPort>

#ifdef Q_OS_WIN
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace SerialGuard {

struct Watchdog::Private {
    HANDLE thread = nullptr;
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::atomic<bool> fired{false};
    std::thread watcher;
};

Watchdog::Watchdog(int budgetMs) : d(new Private)
{
    // A real handle of this thread: GetCurrentThread() names whichever thread uses it.
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &d->thread, THREAD_TERMINATE, FALSE,
                    0);
    d->watcher = std::thread([p = d, budgetMs] {
        std::unique_lock<std::mutex> lock(p->mutex);
        if (p->wake.wait_for(lock, std::chrono::milliseconds(budgetMs), [p] { return p->done; }))
            return;
        p->fired = true;
        // One cancel ends the call that blocks now; the settings calls after it could block in turn.
        do {
            if (p->thread)
                CancelSynchronousIo(p->thread);
        } while (!p->wake.wait_for(lock, std::chrono::milliseconds(100), [p] { return p->done; }));
    });
}

Watchdog::~Watchdog()
{
    {
        const std::lock_guard<std::mutex> lock(d->mutex);
        d->done = true;
    }
    d->wake.notify_all();
    d->watcher.join();
    if (d->thread)
        CloseHandle(d->thread);
    delete d;
}

bool Watchdog::fired() const
{
    return d->fired;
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
    timeouts.WriteTotalTimeoutConstant = DWORD(writeBudgetMs > 0 ? writeBudgetMs : 1);
    SetCommTimeouts(handle, &timeouts);
}

} // namespace SerialGuard

#else

namespace SerialGuard {

Watchdog::Watchdog(int) : d(nullptr) {}

Watchdog::~Watchdog() = default;

bool Watchdog::fired() const
{
    return false;
}

void setShortTimeouts(QSerialPort &, int) {}

} // namespace SerialGuard

#endif
