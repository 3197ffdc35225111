#pragma once

#include "exchangecontroller.h"
#include "exchangeerror.h"
#include "line.h"
#include "lineview.h"
#include "options.h"
#include "recorder.h"
#include "recording.h"
#include "recordingview.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <memory>

// Runs what the command line asks for, one exchange at a time, through the core's exchange controller (the same
// one the window uses), and writes each outcome: pages on stdout, messages on stderr. Ends with done(exit status).
class Session : public QObject
{
    Q_OBJECT

public:
    // The line's table on a terminal is drawn again at most this often.
    static constexpr int RedrawMs = 200;

    struct Terminal {
        bool stdoutIsTerminal = false;
        bool stderrIsTerminal = false;
        bool colour = false; // text gets the window's colours
    };

    Session(const Cli::Options &options, const Terminal &terminal, QObject *parent = nullptr);
    ~Session() override;

    void start();
    // Ctrl+C (or another stop signal): cuts a running exchange short within one slice, then ends with status.
    void interrupt(int status);

    // Set while the session waits in a read of the recording it replays (a FIFO with no writer yet, a pipe whose
    // writer pauses): the event loop cannot hear a stop signal then, so the signal's handler ends the process.
    // Lock-free, for a signal handler to read.
    static std::atomic<bool> &waitingForInput();

signals:
    void done(int status);

private:
    // How the exchange that just ended went: a page, or why not, and the exit status that stands for it.
    struct Outcome {
        bool page = false;
        QString message;
        int status = 0;
    };

    void exchange(int address = -1);
    // --replay: prints the recording's exchanges and ends. A batch at a time, each in a turn of the event loop of
    // its own, so that Ctrl+C is heard between them.
    void replay();
    void replayBatch();
    bool replayExchange(const Recording::Exchange &exchange, qint64 sinceMs);
    bool replayEvent(const Recording::Event &event);
    // The reader's news since the last exchange: cut-off lines, and a later recording's first line.
    void replayNews();
    void finishReplay();
    void onIdle();
    void finishPage(const Outcome &outcome);
    void finishWatch(const Outcome &outcome);
    void finishScan(const Outcome &outcome);
    void endScan(); // the scan's last words and its status
    // --addresses: the line's polls, each exchange and event written as it comes, the table after a round or
    // redrawn in place.
    void startLine();
    void onLineExchange(int address, const ExchangeResult &result);
    void onLineEvent(bool lost, int address, qint64 goneMs);
    // Every address has been asked since the last round: one more round for one round's end and --count.
    void onLineRoundDone();
    void drawLine();
    Cli::LineView lineView(const QDateTime &now) const;
    void end(int status);
    // Writes to stdout; a write that fails ends the session (false).
    bool out(const QByteArray &bytes);
    void err(const QByteArray &bytes);
    void message(const QString &text);
    // The page of the exchange that just ended, in the chosen format, for stdout.
    QByteArray renderPage(const QDateTime &time) const;
    bool failureRecord(const Outcome &outcome, const QDateTime &time);

    Cli::Options mOptions;
    std::unique_ptr<RecordingReader> mReplay;       // --replay, while it reads
    std::unique_ptr<RecordingWriter> mReplayRecord; // --replay --record: the exchanges that pass
    int mNotesSaid = 0;
    int mRunsSeen = 0;
    QDateTime mPrevious; // the time of the exchange before, in the file or live
    std::unique_ptr<Cli::ReplaySummary> mSummary;
    Terminal mTerminal;
    ExchangeController mController;
    Recorder mRecorder;
    QTimer mNext;     // the next --watch refresh
    QTimer mDeadline; // --max-time of the running exchange
    QElapsedTimer mSinceStart;

    bool mEnded = false;
    bool mInterrupted = false;
    int mInterruptStatus = 0;

    // The result of the exchange that is running, once it has ended.
    ExchangeResult mResult;
    bool mGotResult = false;

    int mExchanges = 0;   // --watch: exchanges so far
    QByteArray mShown;    // --watch on a terminal: the last page, redrawn under each failure
    int mAddress = 0;     // scan: the address being asked
    QList<int> mAnswered; // scan: the addresses listed
    QList<int> mLate;     // scan: the addresses named by replies that came while another was asked
    bool mSawBadChecksum = false;

    std::unique_ptr<Line> mLine; // --addresses
    QMap<int, int> mLineStatus;  // each address's last exchange's exit status
    int mRounds = 0;
    QList<int> mAskedThisRound; // the addresses asked since the last round was done
    qint64 mRoundMs = -1;       // how long the line's last round took
    QStringList mLineEvents;    // the table's last lost and back
    QTimer mRedraw;             // the table's next redraw
};
