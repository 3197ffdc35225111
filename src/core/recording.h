#pragma once

#include "exchange.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QVector>

#include <memory>

// Recordings of exchanges: JSON Lines in UTF-8, one object per line. The first line names the format and says who
// recorded and when; each line after it is one exchange, written whole when the exchange ends, so a crash loses at
// most the exchange in flight. Bytes from the device are only ever hex, never text, so a recording shown on a
// terminal cannot act on it.
namespace Recording {

constexpr int FormatVersion = 1;
// The "format" value of the first line.
QLatin1String formatName();

// The first line: which program recorded, its version, and when the recording started.
struct Header {
    QString program;
    QString version;
    QDateTime started;
    int formatVersion = FormatVersion;
};

// The lines as written, each with its '\n'.
QByteArray headerLine(const Header &header);
QByteArray exchangeLine(const Exchange &exchange);

// "<", ">" or "<>" for modes 1, 2, 3; the mode for one of those, 0 for anything else.
QString modeText(int mode);
int modeFromText(const QString &text);
// "page" for None, else the kind's name ("NoReply"); the kind for one of those, false for anything else.
QString outcomeText(ExchangeError::Kind kind);
bool outcomeFromText(const QString &text, ExchangeError::Kind *kind);

} // namespace Recording

// Appends exchanges to a recording file, one whole line per exchange, written and flushed as it comes. A write that
// fails (a full disk, a removed stick) stops the recording: it says so once and writes nothing more, and it never
// throws, so the exchanges themselves go on. Not thread-safe: one owner writes.
class RecordingWriter
{
    Q_DECLARE_TR_FUNCTIONS(RecordingWriter)

public:
    enum Result {
        Written, // the line is in the file
        Stopped, // this write failed and the recording has stopped: tell the operator message() now
        Closed,  // not recording (never opened, closed, or stopped before): nothing written
    };

    RecordingWriter();
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter &) = delete;
    RecordingWriter &operator=(const RecordingWriter &) = delete;

    // Opens path for appending. A new or empty file gets header's line at once, so a path that can't be written
    // is known before the first exchange; an existing recording is appended to as it is. A file is created with the
    // user's default permissions but never world-writable. False, with message() "Cannot record to FILE: why",
    // when the file can't be opened or written, or holds something other than a recording.
    bool open(const QString &path, const Recording::Header &header);
    Result write(const Recording::Exchange &exchange);
    void close();

    bool isOpen() const;
    QString path() const { return mPath; }
    // Exchanges written since open().
    int count() const { return mCount; }
    // Why open() failed or the recording stopped, for the operator: "Cannot record to FILE: ..." or
    // "Recording stopped: ...".
    QString message() const { return mMessage; }

private:
    bool writeWhole(const QByteArray &data, QString *reason);
    bool failOpen(const QString &reason);

    struct Sink;
    std::unique_ptr<Sink> mSink;
    QString mPath;
    QString mMessage;
    int mCount = 0;
};

// Reads a recording line by line. A file that does not start with a recording's first line is refused; a last line
// that is cut short (the recording was still writing it when it was stopped) is taken as the end and noted once; any
// other line that is not an exchange is an error. Messages name the file and the line ("FILE:7: ...").
class RecordingReader
{
public:
    // Opens path and reads its first line. False with error() when the file can't be read or is not a recording.
    bool open(const QString &path);
    // The next exchange into exchange. False at the end of the file and on an error: then error() says which.
    bool next(Recording::Exchange *exchange);

    // The first line's header; a recording appended to after a cut-off line carries a new one further on, and
    // header() is then the last one read.
    const Recording::Header &header() const { return mHeader; }
    QString error() const { return mError; }
    // Set once a cut-off line has been skipped or taken as the end: "FILE:9: the line is cut off ...".
    QString note() const { return mNote; }
    bool atEnd() const { return mDone && mError.isEmpty(); }

    // The whole file at once; false with error (and maybe note) set as above.
    static bool readAll(const QString &path, Recording::Header *header, QVector<Recording::Exchange> *exchanges,
                        QString *error, QString *note = nullptr);

private:
    bool fail(int line, const QString &why);
    // Nothing more to read: the end of a file, or of a pipe whose writer has finished.
    bool endOfInput();
    QString where(int line) const;

    QFile mFile;
    Recording::Header mHeader;
    QString mError;
    QString mNote;
    int mLine = 0;
    bool mDone = false;
};
