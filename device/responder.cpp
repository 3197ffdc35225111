/*
 * Turns each request into a reply frame and sends it in pieces without blocking the event loop.
 * answer() lets the addressed station take its turn, applies the faults, and then files the reply
 * in one of two places: mOut, the single reply of the half-duplex line, or mLate, the replies that
 * outlive requests to other addresses. step() and stepLate() drive these on separate timers, and
 * both send through advance(), whose result says when to come back.
 */
#include "responder.h"

#include "protocol.h"
#include "station.h"

#include <QTime>

#include <algorithm>

Responder::Responder(QIODevice *io, Stations *stations, const Faults &faults, Log log, QObject *parent)
    : LineServer(io, stations->addresses(), std::move(log), parent), mStations(stations), mFaults(faults)
{
    mLateStep.setSingleShot(true);
    mLateStep.setTimerType(Qt::PreciseTimer);
    connect(&mLateStep, &QTimer::timeout, this, &Responder::stepLate);
    mClock.start();
}

bool Responder::takeLateSent()
{
    // Reading clears the flag, so a second call gives false unless another late piece has gone out
    // in between.
    return std::exchange(mLateSent, false);
}

std::optional<LineServer::Progress> Responder::replyInProgress() const
{
    if (mOut.bytes.isEmpty())
        return std::nullopt;
    // A reply that is still waiting has sent at -1, which is reported as 0 bytes gone.
    return Progress{mOut.bytes, qMax(0, mOut.sent)};
}

void Responder::abandonReply()
{
    // mLate is left alone here: only answer() drops a late reply, and only for its own address.
    mOut = Outgoing();
    mHangUpDue = false;
}

QString Responder::requestNote(const QByteArray &request) const
{
    if (!mStations->several())
        return QString();
    return QStringLiteral(" (address %1)").arg(quint8(request.at(0)));
}

bool Responder::holdsReply() const
{
    // The timer stands for the list: scheduleLate() stops it when mLate is empty and starts it
    // otherwise.
    return LineServer::holdsReply() || mLateStep.isActive();
}

void Responder::answer(const QByteArray &request)
{
    const quint8 address = quint8(request.at(0));
    const char sub = request.at(2);
    Station *station = mStations->find(address); // the reader lets no other address through
    const Station::Turn turn = station->take(sub, QTime::currentTime());
    if (!turn.change.isEmpty())
        mLog(turn.change);
    const StationFaults &own = station->faults();
    const QString who = requestNote(request);
    const bool late = own.lateMs >= 0;
    // This address's late reply is owed to a request it has stopped waiting for.
    const auto owed =
        std::find_if(mLate.begin(), mLate.end(), [address](const Outgoing &o) { return o.address == address; });
    // Dropping the old entry keeps mLate at one reply per address. It may have been the earliest
    // one due, so the timer is set again.
    if (late && owed != mLate.end()) {
        mLog(QStringLiteral("abandon %1 after %2 bytes (new request)")
                 .arg(hexBytes(owed->bytes))
                 .arg(qMax(0, owed->sent)));
        mLate.erase(owed);
        scheduleLate();
    }

    // The station has already counted this request and turned its page, so a hang-up or silence
    // from here on does not hold its numbering back.
    if (mFaults.hangUp) {
        mHangUpDue = true;
        if (mFaults.delayMs > 0)
            mStep.start(mFaults.delayMs);
        else
            step();
        return;
    }
    if (mFaults.silent) {
        mLog(QStringLiteral("no reply%1 (silent)").arg(who));
        return;
    }
    if (!turn.quiet.isEmpty()) {
        mLog(QStringLiteral("no reply%1 (%2)").arg(who, turn.quiet));
        return;
    }
    QByteArray text = turn.text;
    if (mFaults.oversize >= 0) {
        // Printable filler with a line break now and then, so the tool has something to render.
        static const QByteArray pattern("0123456789ABCDE\n");
        // With oversize 20 this gives the 16-byte pattern and then its first 4 bytes; with 0 the
        // text is empty.
        text.clear();
        text.reserve(mFaults.oversize);
        while (text.size() < mFaults.oversize)
            text.append(pattern.left(mFaults.oversize - text.size()));
    }
    Outgoing out;
    out.address = address;
    out.bytes = Protocol::replyFrame(text, char(address), sub);
    const bool badCrc = mFaults.badCrc || own.badCrc;
    // XOR with a non-zero value changes the byte whatever it held, and the frame keeps its length.
    if (badCrc)
        out.bytes[out.bytes.size() - 1] = char(out.bytes.at(out.bytes.size() - 1) ^ 0x5A);
    // The delays add up: 100 for the device, 50 for the address and 200 late make 350 ms. A lateMs
    // of -1 counts as 0.
    const int waitMs = mFaults.delayMs + own.delayMs + qMax(0, own.lateMs);

    out.note = who;
    if (badCrc)
        out.note += QStringLiteral(" (bad crc)");
    if (mFaults.dripMs > 0)
        out.note += QStringLiteral(" (drip %1 ms)").arg(mFaults.dripMs);
    else if (mFaults.pauseMidMs > 0)
        out.note += QStringLiteral(" (pause %1 ms)").arg(mFaults.pauseMidMs);
    if (late) {
        out.note += QStringLiteral(" (late %1 ms)").arg(own.lateMs);
        // An absolute time, since all late replies share one timer.
        out.dueMs = mClock.elapsed() + waitMs;
        mLate.append(out);
        if (waitMs > 0)
            scheduleLate();
        else
            stepLate();
        return;
    }
    mOut = out;
    if (waitMs > 0)
        mStep.start(waitMs);
    else
        step();
}

int Responder::advance(Outgoing &out)
{
    // Logged once, before the first piece, however many pieces follow.
    if (out.sent < 0) {
        mLog(QStringLiteral("tx %1%2").arg(hexBytes(out.bytes), out.note));
        out.sent = 0;
    }
    int chunk = out.bytes.size() - out.sent; // the whole reply in one write
    int pause = 0;
    if (mFaults.dripMs > 0) {
        chunk = 1;
        pause = mFaults.dripMs;
    } else if (mFaults.pauseMidMs > 0 && out.sent == 0) {
        // A 9-byte reply goes as 4 bytes and, after the pause, the other 5, because sent is no
        // longer 0 then.
        chunk = out.bytes.size() / 2;
        pause = mFaults.pauseMidMs;
    }
    send(out.bytes.constData() + out.sent, chunk);
    out.sent += chunk;
    return out.sent < out.bytes.size() ? pause : -1;
}

void Responder::step()
{
    if (mHangUpDue) {
        mHangUpDue = false;
        mLog(QStringLiteral("hang up"));
        emit hangUpRequested();
        return;
    }
    // abandonReply() empties mOut without stopping the timer itself, so a step with nothing to
    // send must do nothing.
    if (mOut.bytes.isEmpty())
        return;
    const int pause = advance(mOut);
    if (pause >= 0)
        mStep.start(pause);
    else
        mOut = Outgoing();
}

void Responder::stepLate()
{
    const qint64 now = mClock.elapsed();
    for (int i = 0; i < mLate.size();) {
        Outgoing &out = mLate[i];
        if (out.dueMs > now) {
            ++i;
            continue;
        }
        mLateSent = true;
        const int pause = advance(out);
        if (pause < 0) {
            // The next entry moves into slot i, so i must not advance; out no longer refers to
            // this reply after the removal.
            mLate.remove(i);
            continue;
        }
        // Counted from now, not from the old due time, so a timer that ran late does not shorten
        // the gap to the next piece.
        out.dueMs = now + pause;
        ++i;
    }
    scheduleLate();
}

void Responder::scheduleLate()
{
    if (mLate.isEmpty()) {
        mLateStep.stop();
        return;
    }
    qint64 next = mLate.first().dueMs;
    for (const Outgoing &out : std::as_const(mLate))
        next = qMin(next, out.dueMs);
    // With replies due at 350 and 500 and the clock at 300, the timer runs for 50 ms. An overdue
    // piece gives 0, and the upper bound keeps the value within the timer's int.
    mLateStep.start(int(qBound(qint64(0), next - mClock.elapsed(), qint64(INT_MAX))));
}
