#pragma once

class QSerialPort;

// Bounds on what a Windows serial driver may make the link wait for. A driver can block the calling thread in
// CreateFile or in a synchronous settings call (a Bluetooth port looking for its peer, a dead USB adapter, Wine on
// a line that does not answer), and with no write timeout a write on a stopped line never completes. Elsewhere
// these do nothing: the POSIX calls the link makes do not block.
namespace SerialGuard {

// While it lives, blocking I/O of the thread that made it is cancelled once budgetMs have passed, and again every
// 100 ms after that, so a call that the driver holds fails (ERROR_OPERATION_ABORTED) instead of hanging.
class Watchdog
{
public:
    explicit Watchdog(int budgetMs);
    ~Watchdog();
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

    // Whether the budget ran out.
    bool fired() const;

private:
    struct Private;
    Private *d;
};

// Reads return at once with what has come; a write gives up after writeBudgetMs.
void setShortTimeouts(QSerialPort &port, int writeBudgetMs);

} // namespace SerialGuard
