#include "responder.h"

#include "pagebook.h"

#include <QIODevice>
#include <QTime>

Responder::Responder(QIODevice *io, PageBook *book, quint8 address, const Faults &faults, Log log, QObject *parent)
    : QObject(parent), mIo(io), mBook(book), mAddress(address), mFaults(faults), mLog(std::move(log)),
      mReader(address) {
    mSilence.setSingleShot(true);
    mSilence.setInterval(FrameReader::SilenceMs);
    connect(&mSilence, &QTimer::timeout, this, [this] {
        for (const FrameEvent &event : mReader.flush())
            handle(event);
    });
    mStep.setSingleShot(true);
    connect(&mStep, &QTimer::timeout, this, &Responder::sendStep);
    connect(mIo, &QIODevice::readyRead, this, &Responder::readAvailable);
    if (mIo->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &Responder::readAvailable);
}

void Responder::readAvailable() {
    const QByteArray data = mIo->readAll();
    if (data.isEmpty())
        return;
    for (const FrameEvent &event : mReader.feed(data))
        handle(event);
    if (mReader.pending() > 0)
        mSilence.start();
    else
        mSilence.stop();
}

void Responder::handle(const FrameEvent &event) {
    if (event.kind == FrameEvent::Drop) {
        mLog(QStringLiteral("drop %1 (%2)").arg(hexBytes(event.bytes), event.reason));
        return;
    }
    mLog(QStringLiteral("rx %1").arg(hexBytes(event.bytes)));
    if (onRequest)
        onRequest();

    const char sub = event.bytes.at(2);
    QByteArray text = mBook->answer(sub, QTime::currentTime());
    if (mFaults.hangUp) {
        mLog(QStringLiteral("hang up"));
        emit hangUpRequested();
        return;
    }
    if (mFaults.silent) {
        mLog(QStringLiteral("no reply (silent)"));
        return;
    }
    if (mQueue.size() >= MaxQueued) {
        mLog(QStringLiteral("drop %1 (busy)").arg(hexBytes(event.bytes)));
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
    QByteArray frame = deviceReply(mAddress, sub, text);
    if (mFaults.badCrc)
        frame[frame.size() - 1] = char(frame.at(frame.size() - 1) ^ 0x5A);
    mQueue.enqueue(frame);
    startNext();
}

void Responder::startNext() {
    if (mBusy || mQueue.isEmpty())
        return;
    mBusy = true;
    mOut = mQueue.dequeue();
    mSent = 0;
    if (mFaults.delayMs > 0)
        QTimer::singleShot(mFaults.delayMs, this, &Responder::beginSend);
    else
        beginSend();
}

void Responder::beginSend() {
    QString note;
    if (mFaults.badCrc)
        note += QStringLiteral(" (bad crc)");
    if (mFaults.dripMs > 0)
        note += QStringLiteral(" (drip %1 ms)").arg(mFaults.dripMs);
    else if (mFaults.pauseMidMs > 0)
        note += QStringLiteral(" (pause %1 ms)").arg(mFaults.pauseMidMs);
    mLog(QStringLiteral("tx %1%2").arg(hexBytes(mOut), note));
    sendStep();
}

void Responder::sendStep() {
    int chunk = mOut.size() - mSent; // the whole reply in one write
    int pause = 0;
    if (mFaults.dripMs > 0) {
        chunk = 1;
        pause = mFaults.dripMs;
    } else if (mFaults.pauseMidMs > 0 && mSent == 0) {
        chunk = mOut.size() / 2;
        pause = mFaults.pauseMidMs;
    }
    if (mIo->isOpen())
        mIo->write(mOut.constData() + mSent, chunk);
    mSent += chunk;

    if (mSent < mOut.size()) {
        mStep.start(pause);
        return;
    }
    mOut.clear();
    mBusy = false;
    startNext();
}
