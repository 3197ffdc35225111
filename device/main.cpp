// quilvex-device: a stand-in field device for trying and testing Quilvex without the real hardware.

#include "deviceoptions.h"
#include "pagebook.h"
#include "recording.h"
#include "replayer.h"
#include "serialsetup.h"
#include "tcpsetup.h"
#include "version.h"

#include <QCoreApplication>

#include <csignal>

namespace {

// Loads the recording to replay, or ends the program with the reader's message.
ReplayBook loadReplay(const QString &path, const Replayer::Log &log)
{
    QVector<Recording::Exchange> exchanges;
    QString error, note;
    if (!RecordingReader::readAll(path, nullptr, &exchanges, &error, &note))
        fail(error);
    if (!note.isEmpty())
        log(QStringLiteral("replay: %1").arg(note));
    ReplayBook book(exchanges);
    QString skipped;
    if (book.skipped() > 0)
        skipped = QStringLiteral(" (%1 left out: the request never went out)").arg(book.skipped());
    const auto counted = [](int n, const char *one, const char *many) {
        return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
    };
    log(QStringLiteral("replay %1: %2 to %3%4")
            .arg(path, counted(book.replies(), "reply", "replies"), counted(book.requests(), "request", "requests"),
                 skipped));
    return book;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quilvex-device"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILVEX_VERSION));
    // A client that goes away mid-reply must not take the device with it.
    std::signal(SIGPIPE, SIG_IGN);

    const DeviceOptions options = parseDeviceOptions(app);
    const LineServer::Log log = stderrLog(options.logging);
    ReplayBook replayBook = options.replaying ? loadReplay(options.replayPath, log) : ReplayBook();
    replayBook.setLoop(options.loop);

    PageBook book;
    book.setLargestPage(options.largestPage);
    book.setFrozen(options.frozen);

    if (options.serial)
        serveSerial(options, &book, &replayBook, log, &app);
    if (options.tcp)
        serveTcp(options, &book, &replayBook, log, &app);
    return app.exec();
}
