#include "addresslist.h"
#include "lineview.h"
#include "mainwindow.h"
#include "runningmark.h"
#include "textrules.h"
#include "trace.h"
#include "translation.h"
#include "version.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QLocale>
#include <QTranslator>

#include <csignal>
#include <cstdio>

#ifdef Q_OS_WIN
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <windows.h>
#endif

namespace {

struct Options {
    QString connect;
    bool hasConnect = false;
    bool live = false;
    int liveMs = 0; // 0 with live: the remembered interval
    bool trace = false;
    bool line = false;
    QString lineAddresses; // with line: the addresses to watch; empty: those remembered for the line
};

// QCommandLineParser has no option with an optional value: "--live 500" becomes "--live=500" (the next argument is
// the value by the rule quilvex-cli's --watch follows too, TextRules::isOptionalValue), and a bare --live becomes
// "--live=". A number that no int holds is still taken as the value, so that it is told as out of range.
QStringList normalised(const QStringList &args)
{
    QStringList out;
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (i > 0 && (arg == QLatin1String("--live") || arg == QLatin1String("-live"))) {
            const bool number = i + 1 < args.size() && TextRules::isOptionalValue(args.at(i + 1));
            out << QStringLiteral("--live=") + (number ? args.at(++i) : QString());
            continue;
        }
        out << arg;
    }
    return out;
}

// A mistake on the command line: on stderr, and on Windows also in a message box, since a GUI program there has no
// console to show stderr in (QCommandLineParser does the same for the mistakes it finds). Ends the process.
[[noreturn]] void usageError(const QString &message)
{
    std::fprintf(stderr, "%s\n", qPrintable(message));
#ifdef Q_OS_WIN
    MessageBoxW(nullptr, reinterpret_cast<const wchar_t *>(message.utf16()), L"quilvex", MB_OK | MB_ICONERROR);
#endif
    std::exit(2);
}

// --help: Qt's text under the program's name, not the path it was started by, on stdout; on Windows, where the
// window's program has no console, also in a dialog with a fixed font that keeps the option columns. Ends the
// process.
[[noreturn]] void showHelp(const QString &helpText)
{
    QString text = helpText;
    const QString started = QCoreApplication::arguments().value(0);
    const int at = started.isEmpty() ? -1 : text.indexOf(started);
    if (at >= 0)
        text.replace(at, started.size(), QStringLiteral("quilvex"));
    // Also on stdout, where Windows gives the window's program one (a pipe, a file).
    std::fputs(qPrintable(text), stdout);
    std::fflush(stdout);
#ifdef Q_OS_WIN
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("quilvex"));
    auto *view = new QPlainTextEdit(text, &dialog);
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    int columns = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        columns = qMax(columns, line.size());
    const QFontMetrics metrics(view->font());
    view->setMinimumSize(metrics.horizontalAdvance(QLatin1Char('x')) * (columns + 4),
                         metrics.lineSpacing() * (int(text.count(QLatin1Char('\n'))) + 3));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(view);
    layout->addWidget(buttons);
    dialog.exec();
#endif
    std::exit(0);
}

// Parses the command line; --help, --version and mistakes end the process here, as QCommandLineParser does.
Options parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QCoreApplication::translate("main", "Shows the pages of a field device, over a serial line or TCP."));
    const QCommandLineOption help = parser.addHelpOption();
    // -V as in quilvex-cli, -v as Qt's own programs have it.
    const QCommandLineOption version(QStringList{QStringLiteral("V"), QStringLiteral("v"), QStringLiteral("version")},
                                     QCoreApplication::translate("main", "Displays version information."));
    parser.addOption(version);
#ifdef Q_OS_WIN
    const QString example = QStringLiteral("dev=COM1;adr=5");
#else
    const QString example = QStringLiteral("dev=/dev/ttyUSB0;adr=5");
#endif
    const QCommandLineOption connect(
        QStringLiteral("connect"),
        QCoreApplication::translate("main", "Start with this connection string, e.g. \"%1\".").arg(example),
        QStringLiteral("STRING"));
    const QCommandLineOption live(
        QStringLiteral("live"),
        QCoreApplication::translate("main", "Start with live view on (--live or --live=MS: the page is refreshed MS "
                                            "milliseconds after each exchange; default the remembered interval)."),
        QStringLiteral("MS"));
    const QCommandLineOption trace(QStringLiteral("trace"),
                                   QCoreApplication::translate("main", "Write every frame to stderr, with the time."));
    const QCommandLineOption line(
        QStringLiteral("line"),
        QCoreApplication::translate("main", "Open the line view too, watching these addresses of the line, e.g. "
                                            "\"1-8\" (\"\": those remembered for it)."),
        QStringLiteral("ADDRESSES"));
    parser.addOptions({connect, live, trace, line});
    const QStringList args = normalised(arguments);
    if (!parser.parse(args))
        usageError(parser.errorText());
    if (parser.isSet(help))
        showHelp(parser.helpText());
    parser.process(args); // --help-all
    if (parser.isSet(version))
        parser.showVersion();

    if (!parser.positionalArguments().isEmpty()) {
        usageError(QCoreApplication::translate("main", "Unexpected argument \"%1\"")
                       .arg(parser.positionalArguments().constFirst()));
    }

    Options options;
    options.hasConnect = parser.isSet(connect);
    options.connect = parser.value(connect);
    options.live = parser.isSet(live);
    options.trace = parser.isSet(trace);
    options.line = parser.isSet(line);
    options.lineAddresses = parser.value(line).trimmed();
    QList<int> addresses;
    QString addressError;
    if (!options.lineAddresses.isEmpty() && !AddressList::parse(options.lineAddresses, &addresses, &addressError))
        usageError(QCoreApplication::translate("main", "--line: %1").arg(addressError));
    const QString ms = parser.value(live);
    if (options.live && !ms.isEmpty()) {
        if (!TextRules::isDigits(ms))
            usageError(QCoreApplication::translate("main", "--live takes milliseconds, e.g. --live 500"));
        const std::optional<qint64> value =
            TextRules::digitsNumber(ms, ExchangeController::MinLiveInterval, ExchangeController::MaxLiveInterval);
        if (!value) {
            usageError(QCoreApplication::translate("main", "--live %1: the interval is from %2 to %3 milliseconds "
                                                           "(0.1 s to 24 h)")
                           .arg(ms)
                           .arg(ExchangeController::MinLiveInterval)
                           .arg(ExchangeController::MaxLiveInterval));
        }
        options.liveMs = int(*value);
    }
    return options;
}

// The tool's own texts and Qt's standard ones, for the first of the user's interface languages that has them.
void installTranslators(QTranslator &translator, QTranslator &qtTranslator)
{
    const QStringList languages = QLocale::system().uiLanguages();
    if (!loadTranslation(translator, QStringLiteral(":/i18n/"), languages))
        return; // Qt's own texts stay English too: never a window in two languages
    QCoreApplication::installTranslator(&translator);
    if (loadQtTranslation(qtTranslator, {translator.language()}))
        QCoreApplication::installTranslator(&qtTranslator);
}

bool informational(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "-h" || arg == "--help" || arg == "-?" || arg == "--help-all" || arg == "-v" || arg == "-V" ||
            arg == "--version")
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
#ifndef Q_OS_WIN
    // A reader that went away (a pipe on stdout, a recording's FIFO) is a failed write, told where it happens; it
    // must not end the operator's window.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    QCoreApplication::setOrganizationName(QStringLiteral("Quilvex"));
    QCoreApplication::setApplicationName(QStringLiteral("quilvex"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILVEX_VERSION));

    if (informational(argc, argv)) {
        // Help and version need no display: answer them without starting the GUI. On Windows they are a dialog
        // and a message box, and a dialog needs the GUI.
#ifdef Q_OS_WIN
        QApplication app(argc, argv);
#else
        QCoreApplication app(argc, argv);
#endif
        QTranslator translator;
        QTranslator qtTranslator;
        installTranslators(translator, qtTranslator);
        parseCommandLine(app.arguments());
        return 0;
    }

    // The window has a fixed size in pixels; without scaling it would be tiny on a high-density screen.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
#endif
    QApplication app(argc, argv);
#ifndef Q_OS_WIN
    // On Windows the executable's own icon resource serves every window.
    app.setWindowIcon(QIcon(QStringLiteral(":/icons/quilvex.ico")));
    QGuiApplication::setDesktopFileName(QStringLiteral("quilvex"));
#endif

    QTranslator translator;
    QTranslator qtTranslator;
    installTranslators(translator, qtTranslator);

    const Options options = parseCommandLine(app.arguments());
    Trace::setEnabled(options.trace);
    const RunningMark running; // held until the window's process ends

    MainWindow w;
    if (options.hasConnect)
        w.setConnection(options.connect);
    if (options.live) {
        if (options.liveMs > 0)
            w.setLiveInterval(options.liveMs);
        w.setLive(true);
    }
    w.show();
    if (options.line) {
        w.showLineView();
        if (!options.lineAddresses.isEmpty())
            w.lineView()->setAddressText(options.lineAddresses);
    }
    return app.exec();
}
