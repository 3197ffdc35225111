#pragma once

#include "exchange.h"
#include "recording.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>

class RecordingWriter;

// Records ended exchanges into a file, for the window and quilvex-cli alike: connect an exchange controller's
// ended to record(). The file is opened at start(), on the caller's thread, so a path that can't be written is
// known at once; the lines are written on a thread of the recorder's own, in the order given, so a slow or full disk
// does not hold the caller up while exchanges go on. What the writes come to (count, changed, stopped) is told on the
// owner's thread. A write that fails stops the recording and never the exchanges.
class Recorder : public QObject
{
    Q_OBJECT

public:
    explicit Recorder(QObject *parent = nullptr);
    // Writes what is queued and closes the file; tells nothing more.
    ~Recorder() override;

    // Starts recording into path; program names who records in a new file's first line. False at once, with
    // message "Cannot record to FILE: why", when the file can't be written; a recording already running goes on
    // then. A recording that was running is stopped first (stop()).
    bool start(const QString &path, const QString &program, QString *message = nullptr);
    // Writes what is queued (see flush()), closes the file, and count() is what the file holds of this recording.
    void stop();
    bool isRecording() const { return mWriter != nullptr; }
    // The file being recorded to, or the last one.
    QString path() const { return mPath; }
    // Exchanges written since start, as far as the writing thread has told.
    int count() const { return mCount; }

    // Queues the exchange of result, when recording.
    void record(const ExchangeResult &result);
    // Queues a device of a line lost or back, when recording; count() counts exchanges only.
    void recordEvent(const Recording::Event &event);
    // Waits until every exchange queued so far is written (or has failed) and tells what came of them (changed,
    // stopped) before it returns: for a program about to exit, so a failed last write is still said.
    void flush();

signals:
    // Recording started or stopped, or another exchange was written (count).
    void changed();
    // A write failed and the recording has stopped: "Recording stopped: why". changed follows.
    void stopped(const QString &message);

private:
    // Runs write on the writing thread, and tells on this one what it came to.
    void queue(const std::function<RecordingWriter::Result(RecordingWriter &)> &write);
    // On the owner's thread, as the writing thread tells.
    void written(quint64 generation, int count);
    void failed(quint64 generation, const QString &message);

    std::shared_ptr<RecordingWriter> mWriter; // while recording; written to on mThread only
    QThread mThread;
    QObject *mWorker = nullptr; // lives on mThread: the writes are queued calls to it
    quint64 mGeneration = 0;    // which recording mWriter is, so a stopped one's news is told as its own
    QString mPath;
    int mCount = 0;
};
