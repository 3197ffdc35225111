#include "line.h"

#include "linekey.h"
#include "protocol.h"

#include <QHash>

#include <utility>

Line::Line(const QString &connection, QObject *parent)
    : QObject(parent), mKey(LineKey::of(connection)), mConnection(connection)
{
    mClock.start();
    mController.setDebugLines(false);
    connect(&mController, &ExchangeController::ended, this, [this](const ExchangeResult &result) {
        mPollResult = result;
        mPollTold = true;
    });
    connect(&mController, &ExchangeController::idle, this, &Line::onPollIdle);
    mTimer.setSingleShot(true);
    mTimer.setTimerType(Qt::PreciseTimer);
    connect(&mTimer, &QTimer::timeout, this, &Line::runNext);
}

Line::~Line() = default; // the controller's worker is cut short and waited for by its own destructor

std::shared_ptr<Line> Line::forKey(const QString &connection)
{
    static QHash<QString, std::weak_ptr<Line>> lines;
    const QString key = LineKey::of(connection);
    if (std::shared_ptr<Line> line = lines.value(key).lock())
        return line;
    std::shared_ptr<Line> line(new Line(connection));
    lines.insert(key, line);
    return line;
}

bool Line::setConnection(const QString &connection)
{
    if (LineKey::of(connection) != mKey)
        return false;
    mConnection = connection;
    return true;
}

QString Line::pollConnection(int address) const
{
    return mConnection + QStringLiteral(";adr=%1").arg(address);
}

void Line::setAddresses(const QList<int> &addresses)
{
    mScheduler.setAddresses(addresses);
    for (const int address : mScheduler.addresses()) {
        if (!mHealth.contains(address))
            mHealth.insert(address, DeviceHealth(address));
    }
    schedule();
}

void Line::setInterval(int ms)
{
    mScheduler.setInterval(ms);
    schedule();
}

void Line::setPause(int ms)
{
    mScheduler.setPause(ms);
    schedule();
}

void Line::setShown(int address)
{
    mScheduler.setShown(address);
    schedule();
}

void Line::setPolling(bool on)
{
    mScheduler.setPolling(on);
    schedule();
}

void Line::cancelPoll()
{
    if (mScheduler.inFlight().kind == LineScheduler::Next::Poll)
        mController.cancel();
}

void Line::setName(int address, const QString &name)
{
    if (!mHealth.contains(address))
        mHealth.insert(address, DeviceHealth(address));
    mHealth[address].setName(name);
    emit healthChanged(address);
}

qint64 Line::nextPollInMs(int address) const
{
    const qint64 due = mScheduler.dueMs(address);
    return due < 0 ? -1 : qMax<qint64>(0, due - now());
}

int Line::requestTurn(int address)
{
    const int ticket = mNextTicket++;
    mWaiting.enqueue(Waiting{ticket, address});
    mScheduler.requestTurn();
    schedule();
    return ticket;
}

void Line::finishTurn(int ticket, int address, const ExchangeResult &result)
{
    if (ticket == mTurn && ticket != 0) {
        mTurn = 0;
        learn(address, &result, false);
        return;
    }
    finishTurn(ticket);
}

void Line::finishTurn(int ticket)
{
    if (ticket == 0)
        return;
    if (ticket == mTurn) {
        mTurn = 0;
        learn(-1, nullptr, false);
        return;
    }
    for (int i = 0; i < mWaiting.size(); ++i) {
        if (mWaiting.at(i).ticket == ticket) {
            mWaiting.removeAt(i);
            mScheduler.withdrawTurn();
            schedule();
            return;
        }
    }
}

void Line::schedule()
{
    if (mScheduler.isBusy())
        return; // the end of the exchange in flight schedules again
    const LineScheduler::Next next = mScheduler.next(now());
    if (next.kind == LineScheduler::Next::Nothing) {
        mTimer.stop();
        return;
    }
    // Even what may run at once runs from the event loop: a client granted its turn may hand it back from
    // within turnGranted, and the next one must not start inside that call.
    mTimer.start(int(qBound(qint64(0), next.atMs - now(), qint64(Units::DayMs))));
}

void Line::runNext()
{
    if (mScheduler.isBusy())
        return;
    const qint64 at = now();
    const LineScheduler::Next next = mScheduler.next(at);
    if (next.kind == LineScheduler::Next::Nothing)
        return;
    if (next.atMs > at) {
        schedule(); // woken early: a coarse timer, or something changed
        return;
    }
    if (!mScheduler.started(next, at))
        return;
    if (next.kind == LineScheduler::Next::Client) {
        const Waiting turn = mWaiting.dequeue();
        mTurn = turn.ticket;
        mBusyAddress = turn.address;
        emit busyChanged();
        emit turnGranted(turn.ticket);
        return;
    }
    mBusyAddress = next.address;
    mPollTold = false;
    emit busyChanged();
    if (!mController.press(Protocol::Refresh, pollConnection(next.address)))
        learn(-1, nullptr, true); // cannot be: the line's controller runs the line's polls only, one at a time
}

void Line::onPollIdle()
{
    if (!mScheduler.isBusy() || mScheduler.inFlight().kind != LineScheduler::Next::Poll)
        return;
    const int address = mScheduler.inFlight().address;
    if (std::exchange(mPollTold, false))
        learn(address, &mPollResult, true);
    else
        learn(-1, nullptr, true);
}

void Line::learn(int address, const ExchangeResult *result, bool poll)
{
    const qint64 at = now();
    bool answered = false;
    // A port that another program holds (the window or quilvex-cli of another process on the same serial port)
    // says nothing of the device: its state and its place in the rounds stay as they were (DeviceHealth only counts
    // it).
    const bool held = result && result->error.kind == ExchangeError::PortBusy;
    if (result && address >= 0) {
        auto it = mHealth.find(address);
        if (it == mHealth.end())
            it = mHealth.insert(address, DeviceHealth(address));
        answered = it->add(*result, QDateTime::currentDateTime()).answered;
    }
    const QVector<LineScheduler::Event> events = mScheduler.ended(result && !held ? address : -1, answered, at);
    mBusyAddress = -1;
    emit busyChanged();
    if (result && address >= 0) {
        emit exchangeEnded(address, *result, poll);
        emit healthChanged(address);
    }
    for (const LineScheduler::Event &e : events) {
        switch (e.kind) {
        case LineScheduler::Event::Lost:
            emit lost(e.address, e.ms);
            break;
        case LineScheduler::Event::Back:
            emit back(e.address, e.ms);
            break;
        case LineScheduler::Event::RoundEnded:
            emit roundEnded(e.ms);
            break;
        }
    }
    schedule();
}
