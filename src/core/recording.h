#pragma once

#include "exchange.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

// Recordings of exchanges: JSON Lines in UTF-8, one object per line. The first line names the format and says who
// recorded and when; each line after it is one exchange, written whole when the exchange ends, so a crash loses at
// most the exchange in flight. Bytes from the device are only ever hex, never text, so a recording shown on a
// terminal cannot act on it.
namespace Recording {

// Version 2 adds to each exchange what its outcome depended on (length, end, ended, silence); version 3 adds
// lines of their own for a device of a line that was lost or came back (events). Files of versions 1 and 2 are
// read as they are.
constexpr int FormatVersion = 3;
constexpr int OldestFormatVersion = 1;
// No line this program writes comes near this; a longer one is not a recording's.
constexpr qint64 MaxLineBytes = 1024 * 1024;
// The "format" value of the first line.
QLatin1String formatName();

// The first line: which program recorded, its version, and when the recording started.
struct Header {
    QString program;
    QString version;
    QDateTime started;
    qint64 formatVersion = FormatVersion;
};

// A device of a line lost (three failures in a row) or back (a page again), between the exchanges that told it.
struct Event {
    QDateTime time;
    bool lost = true; // false: back
    int address = 0;
    qint64 goneMs = 0;  // how long it had been without a page
    QString connection; // the string its exchanges carry, its address in it
    int line = 0;       // where a reader found it (1-based); not written

    bool operator==(const Event &o) const
    {
        return time == o.time && lost == o.lost && address == o.address && goneMs == o.goneMs &&
               connection == o.connection;
    }
};

// What a recording's line after the first holds: an exchange or an event.
struct Item {
    enum Kind { ExchangeItem, EventItem };
    Kind kind = ExchangeItem;
    Exchange exchange;
    Event event;
};

// The lines as written, each with its '\n'.
QByteArray headerLine(const Header &header);
QByteArray exchangeLine(const Exchange &exchange);
QByteArray eventLine(const Event &event);

// "<", ">" or "<>" for modes 1, 2, 3; the mode for one of those, 0 for anything else.
QString modeText(int mode);
int modeFromText(const QString &text);
// "page" for None, else the kind's name ("NoReply"); the kind for one of those, false for anything else.
QString outcomeText(ExchangeError::Kind kind);
bool outcomeFromText(const QString &text, ExchangeError::Kind *kind);
// "silence", "hangup", "cut"; empty for Unknown. The ending for one of those, false for anything else.
QString endingText(Ending ending);
bool endingFromText(const QString &text, Ending *ending);
// Whether a line holds a control character where JSON allows none (inside a string), or one no recording line has.
bool hasRawControl(const QByteArray &line);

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

    // Opens path for appending and writes header's line at once, so a path that can't be written is known before
    // the first exchange; in an existing recording the new line marks where this run starts. A file is created
    // with the user's default permissions but never world-writable. A FIFO is opened without blocking and taken
    // only when a reader holds it open. False, with message() "Cannot record to FILE: why", when the file can't be
    // opened or written, holds something other than a recording, or a recording of another format version.
    bool open(const QString &path, const Recording::Header &header);
    Result write(const Recording::Exchange &exchange);
    Result write(const Recording::Event &event);
    void close();

    bool isOpen() const;
    QString path() const { return mPath; }
    // Exchanges written since open(); events are not counted.
    int count() const { return mCount; }
    // Why open() failed or the recording stopped, for the operator: "Cannot record to FILE: ..." or
    // "Recording stopped: ...".
    QString message() const { return mMessage; }

private:
    bool writeWhole(const QByteArray &data, QString *reason);
    Result writeLine(const QByteArray &line);
    bool failOpen(const QString &reason);

    struct Sink;
    std::unique_ptr<Sink> mSink;
    QString mPath;
    QString mMessage;
    int mCount = 0;
};

// Reads a recording line by line, as a stream: a pipe does as well as a file. A file that does not start with a
// recording's first line is refused; a line that is cut short (the recording was still writing it when it was
// stopped: no line break, or a first line of a later recording right after it) is left out and noted; any other
// line that is not an exchange is damaged, an error, as is a line longer than MaxLineBytes. Messages name the file
// and the line ("FILE:7: ..."), with every character from the file that could act on a terminal marked.
class RecordingReader
{
public:
    // Opens path and reads its first line. False with error() when the file can't be read or is not a recording.
    bool open(const QString &path);
    // The next exchange into exchange, past any event. False at the end of the file and on an error: then error()
    // says which.
    bool next(Recording::Exchange *exchange);
    // The next exchange or event, as next() does.
    bool nextItem(Recording::Item *item);

    // The first line's header; each later start of recording into the file carries a new one, and header() is
    // then the last one read, headerLine() its line and runs() how many have been read.
    const Recording::Header &header() const { return mHeader; }
    int headerLine() const { return mHeaderLine; }
    int runs() const { return mRuns; }
    QString error() const { return mError; }
    // The first cut-off line's note, "FILE:9: the line is cut off ..."; notes() has every one so far, in order.
    QString note() const { return mNotes.value(0); }
    const QStringList &notes() const { return mNotes; }
    bool atEnd() const { return mDone && mError.isEmpty(); }

    // The whole file at once; false with error (and maybe note) set as above.
    static bool readAll(const QString &path, Recording::Header *header, QVector<Recording::Exchange> *exchanges,
                        QString *error, QString *note = nullptr);

private:
    bool fail(int line, const QString &why);
    // Nothing more to read: the end of a file, or of a pipe whose writer has finished.
    bool endOfInput();
    QString where(int line) const;

    // One line, at most MaxLineBytes; sets tooLong when the line goes on beyond that.
    QByteArray readLine(bool *tooLong);
    bool newerVersion(int line, qint64 version);

    QFile mFile;
    Recording::Header mHeader;
    QString mError;
    QStringList mNotes;
    int mLine = 0;
    int mHeaderLine = 0;
    int mRuns = 0;
    bool mDone = false;
};
