#include "recorder.h"

#include "recording.h"
#include "version.h"

#include <QCoreApplication>
#include <QEvent>

#include <utility>

Recorder::Recorder(QObject *parent) : QObject(parent)
{
    mThread.setObjectName(QStringLiteral("recorder"));
}

Recorder::~Recorder()
{
    if (!mWorker)
        return;
    if (auto writer = std::exchange(mWriter, nullptr))
        QMetaObject::invokeMethod(
            mWorker, [writer] { writer->close(); }, Qt::QueuedConnection);
    // The thread's loop ends only once the calls posted before it have run: every line queued is written.
    QMetaObject::invokeMethod(
        mWorker, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
    mThread.wait();
    delete mWorker;
}

bool Recorder::start(const QString &path, const QString &program, QString *message)
{
    auto writer = std::make_shared<RecordingWriter>();
    Recording::Header header;
    header.program = program;
    header.version = QStringLiteral(QUILVEX_VERSION);
    header.started = QDateTime::currentDateTime();
    // Opened here, so the caller hears at once whether the file can be written. A recording into the same file
    // still writing its queue finds it already a recording, and its lines go before the new ones.
    if (!writer->open(path, header)) {
        if (message)
            *message = writer->message();
        return false;
    }
    if (!mWorker) {
        mWorker = new QObject;
        mWorker->moveToThread(&mThread);
        mThread.start();
    }
    stop();
    mWriter = std::move(writer);
    ++mGeneration;
    mPath = path;
    mCount = 0;
    emit changed();
    return true;
}

void Recorder::stop()
{
    if (!mWriter)
        return;
    // What is queued is the last few exchanges at most (one per ended exchange): written before the file closes,
    // so the count is final and the file whole once this returns.
    flush();
    if (!mWriter)
        return; // a queued write failed: stopped and changed have been told
    const std::shared_ptr<RecordingWriter> writer = std::exchange(mWriter, nullptr);
    QMetaObject::invokeMethod(
        mWorker, [writer] { writer->close(); }, Qt::BlockingQueuedConnection);
    emit changed();
}

void Recorder::record(const ExchangeResult &result)
{
    if (mWriter)
        queue([exchange = result.exchange](RecordingWriter &writer) { return writer.write(exchange); });
}

void Recorder::recordEvent(const Recording::Event &event)
{
    if (mWriter)
        queue([event](RecordingWriter &writer) { return writer.write(event); });
}

void Recorder::queue(const std::function<RecordingWriter::Result(RecordingWriter &)> &write)
{
    const std::shared_ptr<RecordingWriter> writer = mWriter;
    const quint64 generation = mGeneration;
    QMetaObject::invokeMethod(
        mWorker,
        [this, writer, generation, write] {
            // One line and a flush: well under a millisecond on a local disk (bench_recording), far longer on a
            // stick that is filling up.
            switch (write(*writer)) {
            case RecordingWriter::Written: {
                const int count = writer->count();
                QMetaObject::invokeMethod(
                    this, [this, generation, count] { written(generation, count); }, Qt::QueuedConnection);
                break;
            }
            case RecordingWriter::Stopped: {
                const QString message = writer->message();
                writer->close();
                QMetaObject::invokeMethod(
                    this, [this, generation, message] { failed(generation, message); }, Qt::QueuedConnection);
                break;
            }
            case RecordingWriter::Closed:
                break;
            }
        },
        Qt::QueuedConnection);
}

void Recorder::flush()
{
    if (!mWorker)
        return;
    QMetaObject::invokeMethod(
        mWorker, [] {}, Qt::BlockingQueuedConnection);
    // What the writes came to was posted before the call above returned.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void Recorder::written(quint64 generation, int count)
{
    if (generation != mGeneration || !mWriter)
        return; // from a recording stopped meanwhile
    mCount = count;
    emit changed();
}

void Recorder::failed(quint64 generation, const QString &message)
{
    const bool current = generation == mGeneration && mWriter;
    if (current)
        mWriter.reset();
    emit stopped(message);
    if (current)
        emit changed();
}
