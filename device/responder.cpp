#include "responder.h"

#include "pagebook.h"
#include "protocol.h"

#include <QTime>

Responder::Responder(QIODevice *io, PageBook *book, quint8 address, const Faults &faults, Log log, QObject *parent)
    : LineServer(io, address, std::move(log), parent), mBook(book), mAddress(address), mFaults(faults)
{}

std::optional<LineServer::Progress> Responder::replyInProgress() const
{
    if (mOut.isEmpty())
        return std::nullopt;
    return Progress{mOut, qMax(0, mSent)};
}

void Responder::abandonReply()
{
    mOut.clear();
    mHangUpDue = false;
}

void Responder::answer(const QByteArray &request)
{
    const char sub = request.at(2);
    QByteArray text = mBook->answer(sub, QTime::currentTime());
    if (mFaults.hangUp) {
        mHangUpDue = true;
        if (mFaults.delayMs > 0)
            mStep.start(mFaults.delayMs);
        else
            step();
        return;
    }
    if (mFaults.silent) {
        mLog(QStringLiteral("no reply (silent)"));
        return;
    }
    if (mFaults.oversize >= 0) {
        // Printable filler with a line break now and then, so the tool has something to render.
        static const QByteArray pattern("0123456789ABCDE\n");
        text.clear();
        text.reserve(mFaults.oversize);
        while (text.size() < mFaults.oversize)
            text.append(pattern.left(mFaults.oversize - text.size()));
    }
    mOut = Protocol::replyFrame(text, char(mAddress), sub);
    if (mFaults.badCrc)
        mOut[mOut.size() - 1] = char(mOut.at(mOut.size() - 1) ^ 0x5A);
    mSent = -1;
    if (mFaults.delayMs > 0)
        mStep.start(mFaults.delayMs);
    else
        step();
}

void Responder::step()
{
    if (mHangUpDue) {
        mHangUpDue = false;
        mLog(QStringLiteral("hang up"));
        emit hangUpRequested();
        return;
    }
    if (mSent < 0) {
        QString note;
        if (mFaults.badCrc)
            note += QStringLiteral(" (bad crc)");
        if (mFaults.dripMs > 0)
            note += QStringLiteral(" (drip %1 ms)").arg(mFaults.dripMs);
        else if (mFaults.pauseMidMs > 0)
            note += QStringLiteral(" (pause %1 ms)").arg(mFaults.pauseMidMs);
        mLog(QStringLiteral("tx %1%2").arg(hexBytes(mOut), note));
        mSent = 0;
    }

    int chunk = mOut.size() - mSent; // the whole reply in one write
    int pause = 0;
    if (mFaults.dripMs > 0) {
        chunk = 1;
        pause = mFaults.dripMs;
    } else if (mFaults.pauseMidMs > 0 && mSent == 0) {
        chunk = mOut.size() / 2;
        pause = mFaults.pauseMidMs;
    }
    send(mOut.constData() + mSent, chunk);
    mSent += chunk;

    if (mSent < mOut.size())
        mStep.start(pause);
    else
        mOut.clear();
}
