#include "session.h"

#include "connection.h"
#include "output.h"
#include "protocol.h"
#include "recording.h"
#include "version.h"

#include <QFileInfo>

#include <utility>

Session::Session(const Cli::Options &options, const Terminal &terminal, QObject *parent)
    : QObject(parent), mOptions(options), mTerminal(terminal)
{
    // stdout carries the page and nothing else.
    mController.setDebugLines(false);
    connect(&mController, &ExchangeController::ended, this, [this](const ExchangeResult &result) {
        mResult = result;
        mGotResult = true;
    });
    connect(&mController, &ExchangeController::ended, &mRecorder, &Recorder::record);
    connect(&mController, &ExchangeController::idle, this, &Session::onIdle);
    // The exchanges go on without the recording.
    connect(&mRecorder, &Recorder::stopped, this, &Session::message);

    mNext.setSingleShot(true);
    connect(&mNext, &QTimer::timeout, this, [this] { exchange(); });
    mRedraw.setSingleShot(true);
    connect(&mRedraw, &QTimer::timeout, this, &Session::drawLine);
    mDeadline.setSingleShot(true);
    // The deadline's cut ends the exchange as any failure does: told, counted and recorded (StillComing with
    // what came so far, or NoReply).
    connect(&mDeadline, &QTimer::timeout, this, [this] { mController.cut(mOptions.maxTimeMs); });
}

Session::~Session() = default; // the controller's worker is cut short and waited for by its own destructor

void Session::start()
{
    if (!mOptions.replayPath.isEmpty()) {
        replay();
        return;
    }
    if (!mOptions.quiet) {
        // Said once, like the window's marker: what the string will quietly do.
        for (const QString &warning : Connection::warnings(mOptions.connection))
            message(QStringLiteral("warning: %1").arg(warning));
    }
    if (!mOptions.recordPath.isEmpty()) {
        // Said before the first exchange, so a long watch does not run unrecorded by mistake.
        QString why;
        if (!mRecorder.start(mOptions.recordPath, QStringLiteral("quilvex-cli"), &why)) {
            message(why);
            end(Cli::ExitUsage);
            return;
        }
    }
    if (mOptions.format == Cli::Format::Csv && !out(Cli::csvHeader(false)))
        return;
    if (mOptions.addressesGiven) {
        startLine();
        return;
    }
    if (mOptions.action == Cli::Action::Scan) {
        mAddress = mOptions.scanFrom;
        exchange(mAddress);
        return;
    }
    exchange();
}

std::atomic<bool> &Session::waitingForInput()
{
    static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");
    static std::atomic<bool> waiting{false};
    return waiting;
}

void Session::interrupt(int status)
{
    if (mEnded || mInterrupted)
        return;
    mInterrupted = true;
    mInterruptStatus = status;
    if (mLine) {
        // The poll in flight is cut short within one slice; the line's busyChanged then ends the session.
        mLine->setPolling(false);
        if (mLine->isBusy()) {
            mLine->cancelPoll();
            return;
        }
        end(status);
        return;
    }
    if (mController.isBusy()) {
        mController.cancel(); // idle follows within one slice
        return;
    }
    mNext.stop();
    end(status);
}

void Session::exchange(int address)
{
    mResult = ExchangeResult();
    mGotResult = false;
    if (mOptions.action == Cli::Action::Scan && mTerminal.stderrIsTerminal) {
        const int total = mOptions.scanTo - mOptions.scanFrom + 1;
        err(Cli::scanProgress(address, address - mOptions.scanFrom, total));
    }
    mSinceStart.start();
    if (mOptions.maxTimeMs > 0)
        mDeadline.start(mOptions.maxTimeMs);
    mController.press(mOptions.mode(), mOptions.connectionFor(address));
}

void Session::onIdle()
{
    mDeadline.stop();
    if (mEnded)
        return; // ended by a failed write while the exchange was being cut short
    if (mInterrupted) {
        if (mOptions.action == Cli::Action::Scan && mTerminal.stderrIsTerminal)
            err(Cli::clearLine);
        end(mInterruptStatus);
        return;
    }
    Outcome outcome;
    if (mGotResult && mResult.isPage()) {
        outcome.page = true;
        outcome.status = Cli::ExitPage;
    } else {
        outcome.message = mResult.error.message();
        outcome.status = Cli::exitStatus(mResult.error);
    }
    if (mOptions.action == Cli::Action::Scan)
        finishScan(outcome);
    else if (mOptions.watch)
        finishWatch(outcome);
    else
        finishPage(outcome);
}

void Session::finishPage(const Outcome &outcome)
{
    // Only JSON carries the time; reading the clock's zone is left to the pages that need it.
    const QDateTime time = mOptions.format == Cli::Format::Json ? QDateTime::currentDateTime() : QDateTime();
    if (outcome.page) {
        if (!mResult.note.isEmpty())
            message(mResult.note);
        if (out(renderPage(time)))
            end(Cli::ExitPage);
        return;
    }
    message(outcome.message);
    if (failureRecord(outcome, time))
        end(outcome.status);
}

void Session::finishWatch(const Outcome &outcome)
{
    const QDateTime now = QDateTime::currentDateTime();
    ++mExchanges;
    const bool table = mOptions.format == Cli::Format::Log || mOptions.format == Cli::Format::Csv;
    if (table) {
        // One line per exchange, a failure's too: the line carries its message, so stderr stays quiet.
        const Recording::Exchange &exchange = mResult.exchange;
        Cli::ExchangeContext context;
        context.fromFile = false;
        context.sinceMs = mPrevious.isValid() && exchange.time.isValid() ? mPrevious.msecsTo(exchange.time) : -1;
        mPrevious = exchange.time;
        if (!out(mOptions.format == Cli::Format::Log ? Cli::logLine(exchange, context)
                                                     : Cli::csvRow(exchange, context)))
            return;
    }
    // JSON lines carry their own time and stay one object per line.
    const bool framed = mOptions.format != Cli::Format::Json;
    const bool redraw = framed && mTerminal.stdoutIsTerminal;
    bool written = true;
    if (table) {
        // written above
    } else if (outcome.page) {
        if (!mResult.note.isEmpty())
            message(now.toString(QStringLiteral("HH:mm:ss.zzz ")) + mResult.note);
        const QByteArray page = renderPage(now);
        QByteArray bytes;
        if (redraw) {
            bytes += Cli::clearScreen; // redrawn in place
            mShown = page;
        }
        if (framed)
            bytes += Cli::watchHeader(now);
        written = out(bytes + page);
    } else {
        // The last page stays, as in the window, with the count of failures since and its time.
        const QString status = Cli::watchStatus(mController.failures(), mController.lastPageTime());
        if (redraw)
            written = out(Cli::clearScreen + Cli::watchHeader(now) + mShown + status.toUtf8() + '\n');
        else
            written = failureRecord(outcome, now);
        message(now.toString(QStringLiteral("HH:mm:ss.zzz ")) + outcome.message + QStringLiteral(" (") + status +
                QLatin1Char(')'));
    }
    if (!written)
        return;

    if (mOptions.count > 0 && mExchanges >= mOptions.count) {
        end(outcome.status);
        return;
    }
    // Every MS from the start of one refresh to the next; a slow reply is followed at once.
    mNext.start(int(qMax<qint64>(0, mOptions.watchMs - mSinceStart.elapsed())));
}

void Session::finishScan(const Outcome &outcome)
{
    // The progress line gives way to whatever is said about this address.
    const bool progress = mTerminal.stderrIsTerminal;
    const ExchangeError &error = mResult.error;
    if (progress && (outcome.page || error.kind == ExchangeError::BadChecksum || error.openFailed()))
        err(Cli::clearLine);
    if (outcome.page && !mResult.note.isEmpty()) {
        // Some other address's answer (a late reply, say): never listed under the address that was asked.
        message(QStringLiteral("adr=%1: %2").arg(mAddress).arg(mResult.note));
        const int named = uchar(mResult.frame.at(0));
        if (named != mAddress)
            mLate << named;
    } else if (outcome.page) {
        if (!out(Cli::scanLine(mOptions.format, mAddress, mResult.frame.size())))
            return;
        mAnswered << mAddress;
    } else if (error.kind == ExchangeError::BadChecksum) {
        message(QStringLiteral("adr=%1: %2").arg(mAddress).arg(outcome.message));
        mSawBadChecksum = true;
    } else if (error.openFailed()) {
        // No address can answer on a line that does not open.
        message(outcome.message);
        end(Cli::ExitOpenFailed);
        return;
    }

    if (mAddress < mOptions.scanTo) {
        exchange(++mAddress);
        return;
    }
    if (progress)
        err(Cli::clearLine);
    endScan();
}

void Session::endScan()
{
    const int total = mOptions.scanTo - mOptions.scanFrom + 1;
    if (mAnswered.size() == total && total > 1)
        message(QStringLiteral("warning: every address answered; usually a gateway that answers for all"));
    // A reply that came under the next address proves a device there, so the scan does not end on "no address
    // answered": it ends on which ones were too slow for the budget.
    QList<int> late;
    for (const int address : std::as_const(mLate)) {
        if (!mAnswered.contains(address))
            late << address;
    }
    if (!late.isEmpty())
        message(Cli::lateAddresses(late));
    else if (mAnswered.isEmpty())
        message(QStringLiteral("no address from %1 to %2 answered").arg(mOptions.scanFrom).arg(mOptions.scanTo));
    if (!mAnswered.isEmpty())
        end(Cli::ExitPage);
    else
        end(mSawBadChecksum ? Cli::ExitBadChecksum : Cli::ExitNoReply);
}

void Session::startLine()
{
    mLine = std::make_unique<Line>(mOptions.lineConnection());
    mLine->setAddresses(mOptions.addresses);
    mLine->setInterval(mOptions.watch ? mOptions.watchMs : 0);
    connect(mLine.get(), &Line::exchangeEnded, this,
            [this](int address, const ExchangeResult &result) { onLineExchange(address, result); });
    connect(mLine.get(), &Line::exchangeEnded, this,
            [this](int, const ExchangeResult &result) { mRecorder.record(result); });
    connect(mLine.get(), &Line::lost, this, [this](int address, qint64 ms) { onLineEvent(true, address, ms); });
    connect(mLine.get(), &Line::back, this, [this](int address, qint64 ms) { onLineEvent(false, address, ms); });
    connect(mLine.get(), &Line::roundEnded, this, [this](qint64 ms) { mRoundMs = ms; });
    connect(mLine.get(), &Line::busyChanged, this, [this] {
        if (mInterrupted && !mLine->isBusy())
            end(mInterruptStatus);
    });
    mLine->setPolling(true);
}

void Session::onLineExchange(int address, const ExchangeResult &result)
{
    if (mEnded)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    const int status = Cli::lineStatus(address, result);
    mLineStatus[address] = status;
    const Recording::Exchange &exchange = result.exchange;
    Cli::ExchangeContext context;
    context.fromFile = false;
    context.sinceMs = mPrevious.isValid() && exchange.time.isValid() ? mPrevious.msecsTo(exchange.time) : -1;
    mPrevious = exchange.time;
    bool written = true;
    switch (mOptions.format) {
    case Cli::Format::Json:
        written = out(result.isPage() ? Cli::renderPage(Cli::Format::Json, result.frame, false, now, result.request())
                                      : Cli::lineFailureJson(address, result.error.message(), status, now));
        break;
    case Cli::Format::Log:
        written = out(Cli::logLine(exchange, context));
        break;
    case Cli::Format::Csv:
        written = out(Cli::csvRow(exchange, context));
        break;
    case Cli::Format::Text:
    case Cli::Format::Html:
        if (mOptions.watch && mTerminal.stdoutIsTerminal) {
            if (!mRedraw.isActive())
                mRedraw.start(RedrawMs); // at most five tables a second, however fast the line
        } else if (mOptions.watch) {
            written = out(now.toString(QStringLiteral("HH:mm:ss.zzz ")).toUtf8() +
                          Cli::lineRow(mLine->health(address), now).toUtf8() + '\n');
        }
        break;
    }
    if (!written)
        return;
    // A watch's lines and table say how each device is doing, and a log's or a table's line carries the message.
    if (!mOptions.watch && mOptions.format != Cli::Format::Log && mOptions.format != Cli::Format::Csv) {
        // One round: each failure said as scan says it, and a page's note.
        const QString said = status == Cli::ExitPage ? result.note : DeviceHealth::judge(address, result).message;
        if (!said.isEmpty())
            message(QStringLiteral("adr=%1: %2").arg(address).arg(said));
    }
    // Counted by the addresses asked, not by the line's rounds: a device lost leaves those, and a line whose every
    // device is lost has none, but each is still asked in its turn.
    if (mOptions.addresses.contains(address) && !mAskedThisRound.contains(address))
        mAskedThisRound << address;
    if (mAskedThisRound.size() == mOptions.addresses.size()) {
        mAskedThisRound.clear();
        // After what this exchange's end told besides (a device lost or back, the round's time).
        QMetaObject::invokeMethod(this, &Session::onLineRoundDone, Qt::QueuedConnection);
    }
}

void Session::onLineEvent(bool lost, int address, qint64 goneMs)
{
    if (mEnded)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    Recording::Event event;
    event.time = now;
    event.lost = lost;
    event.address = address;
    event.goneMs = goneMs;
    event.connection = mLine->pollConnection(address);
    mRecorder.recordEvent(event);
    if (mOptions.format == Cli::Format::Json) {
        out(Cli::lineEventJson(lost, address, goneMs, now));
    } else if (mOptions.format == Cli::Format::Text && mOptions.watch && mTerminal.stdoutIsTerminal) {
        // Under the table, which a line on stderr would only be wiped by.
        mLineEvents << now.toString(QStringLiteral("HH:mm:ss ")) + Cli::lineEvent(lost, address, goneMs);
        while (mLineEvents.size() > 5)
            mLineEvents.removeFirst();
        if (!mRedraw.isActive())
            mRedraw.start(RedrawMs);
    } else {
        message(now.toString(QStringLiteral("HH:mm:ss.zzz ")) + Cli::lineEvent(lost, address, goneMs));
    }
}

void Session::onLineRoundDone()
{
    if (mEnded)
        return;
    ++mRounds;
    const int status = Cli::worstStatus(mLineStatus.values());
    if (!mOptions.watch) {
        mLine->setPolling(false);
        if (mOptions.format == Cli::Format::Text && !out(Cli::lineTable(lineView(QDateTime::currentDateTime()))))
            return;
        end(status);
        return;
    }
    if (mOptions.count > 0 && mRounds >= mOptions.count) {
        mLine->setPolling(false);
        if (mOptions.format == Cli::Format::Text && mTerminal.stdoutIsTerminal) {
            mRedraw.stop();
            drawLine();
        }
        end(status);
    }
}

void Session::drawLine()
{
    if (!mLine || mEnded)
        return;
    // Over what is there, each line's end erased and whatever is below it at the end: the screen is never blank
    // between two tables, so it does not flicker.
    QByteArray table = Cli::lineTable(lineView(QDateTime::currentDateTime()));
    table.replace('\n', QByteArrayLiteral("\x1b[K\n"));
    out(QByteArrayLiteral("\x1b[H") + table + QByteArrayLiteral("\x1b[J"));
}

Cli::LineView Session::lineView(const QDateTime &now) const
{
    Cli::LineView view;
    view.connection = mOptions.lineConnection();
    view.intervalMs = mOptions.watch ? mOptions.watchMs : -1;
    view.roundMs = mRoundMs;
    view.now = now;
    for (const int address : mOptions.addresses)
        view.devices << mLine->health(address);
    view.events = mLineEvents;
    return view;
}

void Session::replay()
{
    mReplay = std::make_unique<RecordingReader>();
    waitingForInput() = true;
    const bool opened = mReplay->open(mOptions.replayPath);
    waitingForInput() = false;
    if (!opened) {
        message(mReplay->error());
        end(Cli::ExitUsage);
        return;
    }
    mRunsSeen = mReplay->runs();
    if (!mOptions.recordPath.isEmpty()) {
        // Into the file being read, the replay would read its own lines for ever.
        const QFileInfo into(mOptions.recordPath);
        if (into.exists() && into.canonicalFilePath() == QFileInfo(mOptions.replayPath).canonicalFilePath()) {
            message(QStringLiteral("--record %1 is the recording being replayed; record into another file")
                        .arg(mOptions.recordPath));
            end(Cli::ExitUsage);
            return;
        }
        Recording::Header header;
        header.program = QStringLiteral("quilvex-cli");
        header.version = QStringLiteral(QUILVEX_VERSION);
        header.started = QDateTime::currentDateTime();
        mReplayRecord = std::make_unique<RecordingWriter>();
        if (!mReplayRecord->open(mOptions.recordPath, header)) {
            message(mReplayRecord->message());
            end(Cli::ExitUsage);
            return;
        }
    }
    if (mOptions.summary)
        mSummary = std::make_unique<Cli::ReplaySummary>();
    else if (mOptions.format == Cli::Format::Csv && !out(Cli::csvHeader(mOptions.hex)))
        return;
    replayBatch();
}

void Session::replayBatch()
{
    if (mEnded)
        return; // Ctrl+C, or a failed write
    // Enough to keep the loop's own cost out of sight, few enough to answer Ctrl+C at once.
    constexpr int BatchSize = 64;
    RecordingReader &reader = *mReplay;
    Recording::Item item;
    for (int i = 0; i < BatchSize; ++i) {
        waitingForInput() = true;
        const bool got = reader.nextItem(&item);
        waitingForInput() = false;
        replayNews();
        if (mEnded)
            return;
        if (!got) {
            finishReplay();
            return;
        }
        if (item.kind == Recording::Item::EventItem) {
            // A device of a line lost or back: where it was said, between the exchanges; the summary counts
            // exchanges only.
            if (!Cli::passes(mOptions.filter, item.event))
                continue;
            if (mReplayRecord && mReplayRecord->write(item.event) == RecordingWriter::Stopped) {
                message(mReplayRecord->message());
                end(Cli::ExitOutputFailed);
                return;
            }
            if (!mSummary && !replayEvent(item.event))
                return;
            continue;
        }
        const Recording::Exchange &exchange = item.exchange;
        // From the exchange before it in the file, whether or not that one is shown.
        const qint64 sinceMs =
            mPrevious.isValid() && exchange.time.isValid() ? mPrevious.msecsTo(exchange.time) : qint64(-1);
        mPrevious = exchange.time;
        if (!Cli::passes(mOptions.filter, exchange))
            continue;
        if (mReplayRecord && mReplayRecord->write(exchange) == RecordingWriter::Stopped) {
            message(mReplayRecord->message());
            end(Cli::ExitOutputFailed);
            return;
        }
        if (mSummary) {
            mSummary->add(exchange);
            continue;
        }
        if (!replayExchange(exchange, sinceMs))
            return; // the output failed: the session has ended
    }
    QTimer::singleShot(0, this, &Session::replayBatch);
}

void Session::replayNews()
{
    const RecordingReader &reader = *mReplay;
    // Each cut-off line is said where it is found.
    for (; mNotesSaid < reader.notes().size(); ++mNotesSaid)
        message(reader.notes().at(mNotesSaid));
    if (reader.runs() == mRunsSeen)
        return;
    mRunsSeen = reader.runs();
    if (mSummary)
        return;
    const QByteArray marker = Cli::runMarker(reader.header(), reader.headerLine());
    // JSON and CSV keep one record per exchange: they get it on stderr.
    if (mOptions.format == Cli::Format::Csv || mOptions.format == Cli::Format::Json)
        message(QString::fromUtf8(marker).mid(4).trimmed());
    else
        out(marker);
}

void Session::finishReplay()
{
    RecordingReader &reader = *mReplay;
    if (!reader.notes().isEmpty())
        message(Cli::leftOut(reader.notes().size()));
    if (mReplayRecord)
        mReplayRecord->close();
    if (!reader.error().isEmpty()) {
        message(reader.error());
        end(Cli::ExitUsage);
        return;
    }
    if (mSummary && !out(mSummary->render(mOptions.format)))
        return;
    end(Cli::ExitPage);
}

bool Session::replayExchange(const Recording::Exchange &exchange, qint64 sinceMs)
{
    Cli::ExchangeContext context;
    context.sinceMs = sinceMs;
    context.hex = mOptions.hex;
    switch (mOptions.format) {
    case Cli::Format::Log:
        return out(Cli::logLine(exchange, context));
    case Cli::Format::Csv:
        return out(Cli::csvRow(exchange, context));
    default:
        break;
    }
    // Messages carry the recorded time, as --watch's do; the page is framed by its time line except in JSON.
    const QString when = exchange.time.toString(QStringLiteral("HH:mm:ss.zzz "));
    const bool json = mOptions.format == Cli::Format::Json;
    if (!exchange.isPage()) {
        message(when + exchange.message);
        if (!json)
            return true;
        return out(Cli::failureJson(exchange, context, Cli::exitStatus(ExchangeError(exchange.outcome))));
    }
    // The page is found in the chunks as the worker found it in the reply: judged once, rendered once.
    const QByteArray reply = exchange.reply();
    QByteArray frame;
    if (Protocol::outcome(exchange.request, reply.constData(), reply.size(), ExchangeError(), QString(), &frame)
            .isError()) {
        message(QStringLiteral("%1:%2: the recorded reply holds no page; skipped")
                    .arg(mOptions.replayPath)
                    .arg(exchange.line));
        return true;
    }
    if (!exchange.message.isEmpty())
        message(when + exchange.message);
    if (json)
        return out(Cli::pageJson(frame, exchange, context));
    return out(Cli::watchHeader(exchange.time) + Cli::renderPage(mOptions.format, frame, mTerminal.colour,
                                                                 exchange.time, exchange.request,
                                                                 mTerminal.stdoutIsTerminal));
}

bool Session::replayEvent(const Recording::Event &event)
{
    Cli::ExchangeContext context;
    switch (mOptions.format) {
    case Cli::Format::Json:
        return out(Cli::eventJson(event, context));
    case Cli::Format::Csv:
        // A row per exchange: the event goes to stderr, as a later recording's start does.
        message(QString::fromUtf8(Cli::eventMarker(event, context)).mid(4).trimmed());
        return true;
    default:
        return out(Cli::eventMarker(event, context));
    }
}

QByteArray Session::renderPage(const QDateTime &time) const
{
    return Cli::renderPage(mOptions.format, mResult.frame, mTerminal.colour, time, mResult.request(),
                           mTerminal.stdoutIsTerminal);
}

bool Session::failureRecord(const Outcome &outcome, const QDateTime &time)
{
    // A JSON log gets a line for every exchange, so a failure leaves no silent hole in it.
    if (mOptions.format != Cli::Format::Json)
        return true;
    return out(Cli::failureJson(outcome.message, outcome.status, time));
}

void Session::end(int status)
{
    if (mEnded)
        return;
    mEnded = true;
    mNext.stop();
    mDeadline.stop();
    mRedraw.stop();
    if (mLine)
        mLine->setPolling(false);
    // The recorder writes on a thread of its own: what it has queued goes into the file, and a last write that
    // fails is said, before the program ends.
    mRecorder.flush();
    emit done(status);
}

bool Session::out(const QByteArray &bytes)
{
    if (bytes.isEmpty() || mEnded)
        return !mEnded;
    QString error;
    if (Cli::writeText(stdout, bytes, &error))
        return true;
    // A full disk, a reader that went away, a descriptor that is not open: the output is lost, and a script
    // must not take that for success.
    message(QStringLiteral("cannot write the output: %1").arg(error));
    mController.cancel();
    if (mLine)
        mLine->cancelPoll();
    end(Cli::ExitOutputFailed);
    return false;
}

void Session::err(const QByteArray &bytes)
{
    // Nowhere left to report a failure of stderr itself.
    Cli::writeText(stderr, bytes);
}

void Session::message(const QString &text)
{
    // Much of what is said comes from a file or a device: none of it may act on the terminal or hide a line.
    err(QByteArrayLiteral("quilvex-cli: ") + Connection::visible(text).toUtf8() + '\n');
}
