#pragma once

#include "connection.h"
#include "exchangeerror.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// The command line of quilvex-cli, parsed into what to do. Pure: arguments in, options or a usage error out.
namespace Cli {

enum class Action { Refresh, Next, Previous, Scan };
enum class Format { Text, Html, Json, Log, Csv };

// Which of a recording's exchanges --replay shows: those that pass every filter given.
struct ReplayFilter {
    QList<ExchangeError::Kind> outcomes; // empty: every outcome
    QDateTime since;                     // invalid: from the start
    QDateTime until;                     // invalid: to the end
    int address = -1;                    // the address asked (the request's first byte); -1: any

    bool isEmpty() const { return outcomes.isEmpty() && !since.isValid() && !until.isValid() && address < 0; }
};
enum class ColourMode { Auto, Always, Never };

struct Options {
    Action action = Action::Refresh;
    QString connection = Connection::defaultString();
    Format format = Format::Text;
    ColourMode colour = ColourMode::Auto;
    bool watch = false;
    int watchMs = 1000;
    int count = 0;               // pages of --watch (rounds with --addresses); 0: until interrupted
    QList<int> addresses;        // --addresses: the devices of one line, asked in turn; empty: one address
    bool addressesGiven = false; // --addresses is on the command line (known before any option's value is read)
    int timeout = -1;            // first-reply budget in ms; -1: the action's default (timeoutMs())
    bool trace = false;
    bool quiet = false; // no warnings about the connection string
    int maxTimeMs = 0;  // a deadline for each whole exchange; 0: none
    QString recordPath; // --record: append every exchange to this recording
    QString replayPath; // --replay: print this recording's pages instead of asking a device
    ReplayFilter filter;
    bool summary = false; // --replay: the counts, not the exchanges
    bool hex = false;     // --replay: each chunk's bytes
    bool connectionGiven = false;
    bool commandGiven = false;
    int scanFrom = 0;
    int scanTo = 0;
    bool help = false;
    bool version = false;

    // The first-reply budget to use: --timeout, else 300 ms for scan (most addresses stay silent) and 6000 ms
    // otherwise.
    int timeoutMs() const;
    // The protocol's exchange mode (Protocol::Mode) of a page action.
    int mode() const;
    // The connection string handed to the worker: the operator's, then the budget and, for scan, the address.
    // Later items win, so these override what the operator's string says.
    QString connectionFor(int address = -1) const;
    // The string of the line that --addresses asks: the operator's (the stand-in device's endpoint when none was
    // given) with --timeout's budget; the addresses go in with each exchange.
    QString lineConnection() const;
};

struct ParseResult {
    Options options;
    QString error; // empty when the arguments are good
};

// Parses the arguments after the program name.
ParseResult parse(const QStringList &args);

// The --help text.
QString helpText();

} // namespace Cli
