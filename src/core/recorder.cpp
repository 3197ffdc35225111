#include "recorder.h"

#include "recording.h"
#include "version.h"

Recorder::Recorder(QObject *parent) : QObject(parent) {}

Recorder::~Recorder() = default;

bool Recorder::start(const QString &path, const QString &program, QString *message)
{
    auto writer = std::make_unique<RecordingWriter>();
    Recording::Header header;
    header.program = program;
    header.version = QStringLiteral(QUILVEX_VERSION);
    header.started = QDateTime::currentDateTime();
    if (!writer->open(path, header)) {
        if (message)
            *message = writer->message();
        return false;
    }
    if (mWriter)
        mWriter->close();
    mWriter = std::move(writer);
    mPath = path;
    mCount = 0;
    emit changed();
    return true;
}

void Recorder::stop()
{
    if (!mWriter)
        return;
    mWriter->close();
    mWriter.reset();
    emit changed();
}

void Recorder::record(const ExchangeResult &result)
{
    if (!mWriter)
        return;
    // One line and a flush: well under a millisecond on a local disk (bench_recording).
    switch (mWriter->write(result.exchange)) {
    case RecordingWriter::Written:
        mCount = mWriter->count();
        emit changed();
        break;
    case RecordingWriter::Stopped: {
        const QString message = mWriter->message();
        mWriter.reset();
        emit stopped(message);
        emit changed();
        break;
    }
    case RecordingWriter::Closed:
        break;
    }
}
