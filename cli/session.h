#pragma once

#include "exchangecontroller.h"
#include "exchangeerror.h"
#include "options.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// Runs what the command line asks for, one exchange at a time, through the core's exchange controller (the same
// one the window uses), and writes each outcome: pages on stdout, messages on stderr. Ends with done(exit status).
class Session : public QObject
{
    Q_OBJECT

public:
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

signals:
    void done(int status);

private:
    void exchange(int address = -1);
    void onIdle();
    void finishPage();
    void finishWatch();
    void finishScan();
    void end(int status);
    void out(const QByteArray &bytes);
    void err(const QByteArray &bytes);
    void message(const QString &text);

    Cli::Options mOptions;
    Terminal mTerminal;
    ExchangeController mController;
    QTimer mNext; // the next --watch refresh
    QElapsedTimer mSinceStart;

    bool mEnded = false;
    bool mInterrupted = false;
    int mInterruptStatus = 0;

    // The outcome of the exchange that is running.
    QByteArray mFrame;
    QString mHtml;
    bool mGotPage = false;
    ExchangeError mError;

    int mExchanges = 0;  // --watch: exchanges so far
    int mLastStatus = 0; // --watch: status of the latest exchange
    int mAddress = 0;    // scan: the address being asked
    int mAnswered = 0;   // scan
    bool mSawBadChecksum = false;
};
