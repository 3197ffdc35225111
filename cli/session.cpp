#include "session.h"

#include "output.h"

#include <QDateTime>

#include <cstdio>

Session::Session(const Cli::Options &options, const Terminal &terminal, QObject *parent)
    : QObject(parent), mOptions(options), mTerminal(terminal)
{
    // stdout carries the page and nothing else.
    mController.setDebugLines(false);
    connect(&mController, &ExchangeController::page, this, [this](const QString &html, const QByteArray &frame) {
        mHtml = html;
        mFrame = frame;
        mGotPage = true;
    });
    connect(&mController, &ExchangeController::failed, this, [this](const ExchangeError &error) { mError = error; });
    connect(&mController, &ExchangeController::idle, this, &Session::onIdle);

    mNext.setSingleShot(true);
    connect(&mNext, &QTimer::timeout, this, [this] { exchange(); });
}

Session::~Session() = default; // the controller's worker is cut short and waited for by its own destructor

void Session::start()
{
    if (mOptions.action == Cli::Action::Scan) {
        mAddress = mOptions.scanFrom;
        exchange(mAddress);
        return;
    }
    exchange();
}

void Session::interrupt(int status)
{
    if (mEnded || mInterrupted)
        return;
    mInterrupted = true;
    mInterruptStatus = status;
    if (mController.isBusy()) {
        mController.cancel(); // idle follows within one slice
        return;
    }
    mNext.stop();
    end(status);
}

void Session::exchange(int address)
{
    mFrame.clear();
    mHtml.clear();
    mGotPage = false;
    mError = ExchangeError();
    if (mOptions.action == Cli::Action::Scan && mTerminal.stderrIsTerminal) {
        const int total = mOptions.scanTo - mOptions.scanFrom + 1;
        err(Cli::scanProgress(address, address - mOptions.scanFrom, total));
    }
    mSinceStart.start();
    mController.press(mOptions.mode(), mOptions.connectionFor(address));
}

void Session::onIdle()
{
    if (mInterrupted) {
        if (mOptions.action == Cli::Action::Scan && mTerminal.stderrIsTerminal)
            err(Cli::clearLine);
        end(mInterruptStatus);
        return;
    }
    if (mOptions.action == Cli::Action::Scan)
        finishScan();
    else if (mOptions.watch)
        finishWatch();
    else
        finishPage();
}

void Session::finishPage()
{
    if (mGotPage) {
        // Only JSON carries the time; reading the clock's zone is left to the pages that need it.
        const QDateTime time = mOptions.format == Cli::Format::Json ? QDateTime::currentDateTime() : QDateTime();
        out(Cli::renderPage(mOptions.format, mFrame, mHtml, mTerminal.colour, time));
        end(Cli::ExitPage);
        return;
    }
    message(mError.message());
    end(Cli::exitStatus(mError));
}

void Session::finishWatch()
{
    const QDateTime now = QDateTime::currentDateTime();
    // JSON lines carry their own time and stay one object per line.
    const bool framed = mOptions.format != Cli::Format::Json;
    QByteArray bytes;
    if (framed && mTerminal.stdoutIsTerminal)
        bytes += Cli::clearScreen; // redrawn in place; a failure clears the last page too, it is stale
    if (framed && (mGotPage || mTerminal.stdoutIsTerminal))
        bytes += Cli::watchHeader(now);
    if (mGotPage)
        bytes += Cli::renderPage(mOptions.format, mFrame, mHtml, mTerminal.colour, now);
    out(bytes);
    if (!mGotPage)
        message(now.toString(QStringLiteral("HH:mm:ss.zzz ")) + mError.message());

    mLastStatus = Cli::exitStatus(mError);
    ++mExchanges;
    if (mOptions.count > 0 && mExchanges >= mOptions.count) {
        end(mLastStatus);
        return;
    }
    // Every MS from the start of one refresh to the next; a slow reply is followed at once.
    mNext.start(int(qMax<qint64>(0, mOptions.watchMs - mSinceStart.elapsed())));
}

void Session::finishScan()
{
    const bool progress = mTerminal.stderrIsTerminal;
    const int total = mOptions.scanTo - mOptions.scanFrom + 1;
    if (mGotPage) {
        if (progress)
            err(Cli::clearLine);
        out(Cli::scanLine(mOptions.format, mAddress, mFrame.size()));
        ++mAnswered;
    } else if (mError.kind == ExchangeError::BadChecksum) {
        if (progress)
            err(Cli::clearLine);
        message(QStringLiteral("adr=%1: %2").arg(mAddress).arg(mError.message()));
        mSawBadChecksum = true;
    } else if (mError.openFailed()) {
        // No address can answer on a line that does not open.
        if (progress)
            err(Cli::clearLine);
        message(mError.message());
        end(Cli::ExitOpenFailed);
        return;
    }

    if (mAddress < mOptions.scanTo) {
        exchange(++mAddress);
        return;
    }
    if (progress)
        err(Cli::clearLine);
    if (mAnswered == total && total > 1)
        message(QStringLiteral("warning: every address answered; usually a gateway that answers for all"));
    if (mAnswered > 0)
        end(Cli::ExitPage);
    else
        end(mSawBadChecksum ? Cli::ExitBadChecksum : Cli::ExitNoReply);
}

void Session::end(int status)
{
    if (mEnded)
        return;
    mEnded = true;
    emit done(status);
}

void Session::out(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void Session::err(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void Session::message(const QString &text)
{
    err(QByteArrayLiteral("quilvex-cli: ") + text.toUtf8() + '\n');
}
