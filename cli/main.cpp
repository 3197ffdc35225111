// quilvex-cli: the field device's page on stdout, for terminals, scripts and monitoring. It runs the exchanges
// with the window's own worker and renders pages with the same page module, without QtGui.

#include "connection.h"
#include "options.h"
#include "output.h"
#include "runningmark.h"
#include "session.h"
#include "trace.h"
#include "version.h"

#include <QCoreApplication>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>

#include <mutex>
#else
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

bool isTerminal(FILE *stream)
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stream)) != 0;
#else
    return ::isatty(fileno(stream)) != 0;
#endif
}

// What main says itself (help, version, a usage error) goes out as the session's text does; false when it could
// not be written, which stderr is then told if it can be.
bool write(FILE *stream, const QString &text)
{
    QString error;
    if (Cli::writeText(stream, text.toUtf8(), &error))
        return true;
    Cli::writeText(stderr, QStringLiteral("quilvex-cli: cannot write the output: %1\n").arg(error).toUtf8());
    return false;
}

#ifdef Q_OS_WIN
// Whether the system's console can show colour and cursor sequences: Windows 10 from build 10586 on. Earlier
// consoles (Windows 7 and 8.1, Wine's) may take the mode and still print the sequences as text. ntdll gives the
// system's own version whatever the program's manifest says (Wine gives the one it stands in for).
bool systemShowsSequences()
{
    using GetVersion = LONG(WINAPI *)(RTL_OSVERSIONINFOW *);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const FARPROC proc = ntdll ? GetProcAddress(ntdll, "RtlGetVersion") : nullptr;
    if (!proc)
        return false;
    RTL_OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    // Through void (*)(): the one function type that converts to any other without a warning.
    const auto getVersion = reinterpret_cast<GetVersion>(reinterpret_cast<void (*)()>(proc));
    if (getVersion(&info) != 0)
        return false;
    return info.dwMajorVersion > 10 || (info.dwMajorVersion == 10 && info.dwBuildNumber >= 10586);
}

// The console as the program found it, given back at exit: the output code page (UTF-8 here) and the modes (colour
// sequences here) belong to the console window, which outlives the program.
class ConsoleSettings
{
public:
    ConsoleSettings() : mCodePage(GetConsoleOutputCP())
    {
        // Text goes to a console as characters; the code page is for bytes that others write on our streams.
        SetConsoleOutputCP(CP_UTF8);
        // The console shows the colour sequences only when asked to, for each stream; a redirected stream has no
        // console mode. The mode counts only where the system shows the sequences at all, and only when the console
        // took it and reads it back on.
        const bool system = systemShowsSequences();
        for (Stream &stream : mStreams) {
            stream.console = GetConsoleMode(stream.handle, &stream.mode) != 0;
            if (!stream.console || !system)
                continue;
            stream.saved = true;
            DWORD now = 0;
            stream.sequences = SetConsoleMode(stream.handle, stream.mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 &&
                               GetConsoleMode(stream.handle, &now) != 0 &&
                               (now & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
        }
    }
    ~ConsoleSettings()
    {
        for (const Stream &stream : mStreams) {
            if (stream.saved)
                SetConsoleMode(stream.handle, stream.mode);
        }
        if (mCodePage != 0)
            SetConsoleOutputCP(mCodePage);
    }
    ConsoleSettings(const ConsoleSettings &) = delete;
    ConsoleSettings &operator=(const ConsoleSettings &) = delete;

    // A console that would show colour and cursor sequences as text is written to in plain text, as a file is;
    // a stream that is no console (a file, a pipe) takes them as bytes.
    void restrict(Session::Terminal &terminal) const
    {
        // A terminal is a console that shows them: NUL, a character device and so a terminal to _isatty, is none.
        terminal.stdoutIsTerminal = terminal.stdoutIsTerminal && mStreams[0].sequences;
        terminal.stderrIsTerminal = terminal.stderrIsTerminal && mStreams[1].sequences;
        terminal.colour = terminal.colour && !(mStreams[0].console && !mStreams[0].sequences);
    }

private:
    struct Stream {
        HANDLE handle;
        DWORD mode = 0;
        bool console = false;   // a console, not a file or a pipe
        bool saved = false;     // mode to be given back
        bool sequences = false; // the console shows them
    };
    UINT mCodePage;
    Stream mStreams[2] = {{GetStdHandle(STD_OUTPUT_HANDLE)}, {GetStdHandle(STD_ERROR_HANDLE)}};
};

std::mutex interruptLock; // the handler runs on a thread of its own
Session *interruptTarget = nullptr;

BOOL WINAPI onConsoleControl(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;
    const std::lock_guard<std::mutex> lock(interruptLock);
    if (!interruptTarget)
        return FALSE; // the session has gone: the default handler ends the process
    if (Session::waitingForInput())
        std::_Exit(Cli::ExitInterrupted); // the main thread waits in a read and cannot hear it
    // Hand the stop to the main thread; the event goes with the session if the session goes first.
    Session *session = interruptTarget;
    QMetaObject::invokeMethod(
        session, [session] { session->interrupt(Cli::ExitInterrupted); }, Qt::QueuedConnection);
    return TRUE;
}

// Ctrl+C and Ctrl+Break stop the session while this lives; it must not outlive the session.
class InterruptHandler
{
public:
    explicit InterruptHandler(Session *session)
    {
        {
            const std::lock_guard<std::mutex> lock(interruptLock);
            interruptTarget = session;
        }
        SetConsoleCtrlHandler(onConsoleControl, TRUE);
    }
    ~InterruptHandler()
    {
        SetConsoleCtrlHandler(onConsoleControl, FALSE);
        const std::lock_guard<std::mutex> lock(interruptLock);
        interruptTarget = nullptr;
    }
    InterruptHandler(const InterruptHandler &) = delete;
    InterruptHandler &operator=(const InterruptHandler &) = delete;
};
#else
int signalPipe[2] = {-1, -1};

void onSignal(int signo)
{
    // Only async-signal-safe work here: the main thread's event loop hears of it through the pipe, unless the
    // main thread waits in a read of the recording, where it hears nothing.
    if (Session::waitingForInput())
        ::_exit(128 + signo);
    const char byte = char(signo);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

void catchInterrupts(Session *session)
{
    if (::pipe(signalPipe) != 0)
        return;
    ::fcntl(signalPipe[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(signalPipe[1], F_SETFD, FD_CLOEXEC);
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, session);
    QObject::connect(notifier, &QSocketNotifier::activated, session, [session] {
        char byte = 0;
        if (::read(signalPipe[0], &byte, 1) == 1)
            session->interrupt(128 + int(uchar(byte)));
    });

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // A second Ctrl+C, while the exchange is still winding down, ends the process the usual way.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}
#endif

// Standard descriptors closed by whoever started us would be taken by the first files Qt opens (its wake-up pipe
// among them), and the page would go there. Each gets /dev/null in its place; stdout and stderr read-only, so
// that writing the page still fails and is reported.
void holdStandardDescriptors()
{
#ifndef Q_OS_WIN
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            ::open("/dev/null", O_RDONLY); // takes the lowest free descriptor: this one
    }
    // A reader that went away is a failed write like any other, reported with its own status.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    holdStandardDescriptors();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quilvex-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILVEX_VERSION));
#ifdef Q_OS_WIN
    const ConsoleSettings console;
#endif

    const Cli::ParseResult parsed = Cli::parse(app.arguments().mid(1));
    if (!parsed.error.isEmpty()) {
        // The message quotes what was typed, which may hold anything a file name can.
        Cli::writeText(stderr, QStringLiteral("quilvex-cli: %1\nTry 'quilvex-cli --help' for more information.\n")
                                   .arg(Connection::visible(parsed.error))
                                   .toUtf8());
        return Cli::ExitUsage;
    }
    const Cli::Options &options = parsed.options;
    if (options.help)
        return write(stdout, Cli::helpText()) ? 0 : Cli::ExitOutputFailed;
    if (options.version) {
        return write(stdout, QStringLiteral("quilvex-cli %1\n").arg(QStringLiteral(QUILVEX_VERSION)))
                   ? 0
                   : Cli::ExitOutputFailed;
    }
    Trace::setEnabled(options.trace);
    const RunningMark running; // the installer leaves quilvex-cli's files alone while it runs

    Session::Terminal terminal;
    terminal.stdoutIsTerminal = isTerminal(stdout);
    terminal.stderrIsTerminal = isTerminal(stderr);
    terminal.colour = Cli::useColour(options.colour, terminal.stdoutIsTerminal, qgetenv("NO_COLOR"));
#ifdef Q_OS_WIN
    console.restrict(terminal);
#endif

    Session session(options, terminal);
    QObject::connect(&session, &Session::done, &app, &QCoreApplication::exit, Qt::QueuedConnection);
#ifdef Q_OS_WIN
    const InterruptHandler interrupts(&session); // declared after the session: removed before it goes
#else
    catchInterrupts(&session);
#endif
    session.start();
    return app.exec();
}
