#pragma once

#include "exchange.h"

#include <QObject>
#include <QString>

#include <memory>

class RecordingWriter;

// Records ended exchanges into a file, for the window and quilvex-cli alike: connect an exchange controller's
// ended to record(). Every exchange it is given is appended to the file as one line, written and flushed at once.
// A write that fails stops the recording and never the exchanges.
class Recorder : public QObject
{
    Q_OBJECT

public:
    explicit Recorder(QObject *parent = nullptr);
    ~Recorder() override;

    // Starts recording into path; program names who records in a new file's first line. False at once, with
    // message "Cannot record to FILE: why", when the file can't be written; a recording already running goes on
    // then.
    bool start(const QString &path, const QString &program, QString *message = nullptr);
    void stop();
    bool isRecording() const { return mWriter != nullptr; }
    // The file being recorded to, or the last one.
    QString path() const { return mPath; }
    // Exchanges written since start.
    int count() const { return mCount; }

    // Appends the exchange of result, when recording.
    void record(const ExchangeResult &result);

signals:
    // Recording started or stopped, or another exchange was written (count).
    void changed();
    // A write failed and the recording has stopped: "Recording stopped: why". changed follows.
    void stopped(const QString &message);

private:
    std::unique_ptr<RecordingWriter> mWriter; // while recording
    QString mPath;
    int mCount = 0;
};
