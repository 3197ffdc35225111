#pragma once

#include "devicehealth.h"
#include "exchange.h"
#include "exchangecontroller.h"
#include "linescheduler.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QTimer>

#include <memory>

// One line (a serial port, or a gateway's endpoint) with several devices on it, and the only path to it: every
// exchange on the line goes through its queue, one in flight at a time. The line polls its devices for the
// overview (LineScheduler decides when) through an exchange controller of its own, so polls get the driver
// watchdog and everything else an exchange has; each exchange opens and closes the port as any does. Other
// clients (the window's press or live refresh, through an ExchangeController given this line) take their turns
// between the polls, ahead of any poll that waits, and what their exchanges tell counts for the devices' health.
//
// A client's turn: requestTurn() gives a ticket; turnGranted(ticket) says the line is the client's; the client
// runs its exchange and hands the line back with finishTurn(ticket, address, result), or finishTurn(ticket) when
// it has nothing to tell (cancelled). finishTurn(ticket) before the grant withdraws the request. A client must
// hand back every turn it was granted: the line waits for it.
class Line : public QObject
{
    Q_OBJECT

public:
    // connection is a string of this line: its port settings and first-reply budget are what polls use.
    explicit Line(const QString &connection, QObject *parent = nullptr);
    // A poll running is cut short and waited for.
    ~Line() override;

    // The process's one Line for the line of connection (LineKey::of), made at the first call; the same object
    // for every caller while any of them holds it. For the thread that runs the event loop.
    static std::shared_ptr<Line> forKey(const QString &connection);

    QString key() const { return mKey; }

    // The string polls are made with, their address put in as "adr=" (later items win). False, and nothing
    // changes, for a string of another line.
    bool setConnection(const QString &connection);
    QString connection() const { return mConnection; }
    QString pollConnection(int address) const;

    // The devices polled, 0 to 255 (see LineScheduler::setAddresses).
    void setAddresses(const QList<int> &addresses);
    QList<int> addresses() const { return mScheduler.addresses(); }
    // The overview interval (0: as fast as the line allows), the quiet after each exchange, the address that is not
    // polled because the window's live view follows it (-1: none).
    void setInterval(int ms);
    int interval() const { return mScheduler.interval(); }
    void setPause(int ms);
    int pause() const { return mScheduler.pause(); }
    void setShown(int address);
    int shown() const { return mScheduler.shown(); }
    // Polls only while on (off at first); a poll running when it is turned off ends as it would.
    void setPolling(bool on);
    bool isPolling() const { return mScheduler.isPolling(); }
    // Cuts the poll in flight short (within one slice), as Esc does an exchange: it tells nothing, and idle
    // follows as busyChanged. Nothing when no poll runs; a client's exchange is the client's to cancel.
    void cancelPoll();

    // Turns of other clients. address is the device the client will ask, for busyAddress() (-1: not said).
    int requestTurn(int address = -1);
    void finishTurn(int ticket, int address, const ExchangeResult &result);
    void finishTurn(int ticket);

    // An exchange is in flight, a poll or a client's.
    bool isBusy() const { return mScheduler.isBusy(); }
    // The address of the exchange in flight, for a client that waits ("Waiting for the line: address 7…"); -1 when
    // idle or not said.
    int busyAddress() const { return mBusyAddress; }

    // The health of every device asked so far (the line's addresses from the start), by address.
    DeviceHealth health(int address) const { return mHealth.value(address, DeviceHealth(address)); }
    QList<int> knownAddresses() const { return mHealth.keys(); }
    void setName(int address, const QString &name);
    // In how many ms the address will be asked next, at the earliest (0: due now); -1 when it is not polled.
    qint64 nextPollInMs(int address) const;

signals:
    void turnGranted(int ticket);
    // Every exchange on the line, a poll or a client's, once the line is free again; address is the device asked.
    // One that found the port held by another program (PortBusy) leaves the device's state as it was.
    void exchangeEnded(int address, const ExchangeResult &result, bool poll);
    void healthChanged(int address);
    void lost(int address, qint64 goneMs);
    void back(int address, qint64 goneMs);
    // A round of polls has ended: how long it took, from its first start to its last end.
    void roundEnded(qint64 ms);
    // An exchange has started or ended: busyAddress() may have changed.
    void busyChanged();

private:
    struct Waiting {
        int ticket = 0;
        int address = -1;
    };

    qint64 now() const { return mClock.elapsed(); }
    void schedule();
    void runNext();
    void onPollIdle();
    // The exchange in flight has ended; address -1 when it tells nothing (cancelled).
    void learn(int address, const ExchangeResult *result, bool poll);

    QString mKey;
    QString mConnection;
    ExchangeController mController; // the polls'
    LineScheduler mScheduler;
    QElapsedTimer mClock;
    QTimer mTimer;
    QQueue<Waiting> mWaiting;
    int mNextTicket = 1;
    int mTurn = 0; // the ticket whose turn it is; 0: none
    int mBusyAddress = -1;
    ExchangeResult mPollResult;
    bool mPollTold = false;
    QMap<int, DeviceHealth> mHealth;
};
