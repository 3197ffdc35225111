// quilvex-device: a stand-in field device for trying and testing Quilvex without the real hardware.

#include "connection.h"
#include "deviceoptions.h"
#include "recording.h"
#include "replayer.h"
#include "serialsetup.h"
#include "station.h"
#include "tcpsetup.h"
#include "version.h"

#include <QCoreApplication>

#include <csignal>

namespace {

// Reads the recording to replay into book as a stream, one exchange at a time, or ends the program with the
// reader's message. A pipe does as well as a file: the book keeps what --loop needs.
void loadReplay(const QString &path, ReplayBook *book, const Replayer::Log &log)
{
    const QString shownPath = Connection::visible(path);
    RecordingReader reader;
    if (!reader.open(path))
        fail(Connection::visible(reader.error()));
    Recording::Exchange exchange;
    int notesSaid = 0;
    const auto sayNotes = [&] {
        for (; notesSaid < reader.notes().size(); ++notesSaid)
            log(QStringLiteral("replay: %1").arg(Connection::visible(reader.notes().at(notesSaid))));
    };
    while (reader.next(&exchange)) {
        book->add(exchange);
        sayNotes();
    }
    if (!reader.error().isEmpty())
        fail(Connection::visible(reader.error()));
    sayNotes();
    QString skipped;
    if (book->skipped() > 0)
        skipped = QStringLiteral(" (%1 left out: the request never went out)").arg(book->skipped());
    const auto counted = [](int n, const char *one, const char *many) {
        return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
    };
    log(QStringLiteral("replay %1: %2 to %3%4")
            .arg(shownPath, counted(book->replies(), "reply", "replies"),
                 counted(book->requests(), "request", "requests"), skipped));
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
    ReplayBook replayBook;
    if (options.replaying)
        loadReplay(options.replayPath, &replayBook, log);
    replayBook.setLoop(options.loop);

    Stations stations;
    for (int address = 0; address < 256; ++address) {
        if (options.addresses.test(size_t(address)))
            stations.add(quint8(address), options.stationFaults.value(address), options.seed);
    }
    stations.forEach([&](Station &station) {
        station.book().setLargestPage(options.largestPage);
        station.book().setFrozen(options.frozen);
        if (stations.several())
            station.book().setAddressShown(station.address());
    });
    if (options.flaky)
        log(QStringLiteral("flaky faults: seed %1 (--seed %1 repeats which requests go unanswered)").arg(options.seed));

    if (options.serial)
        serveSerial(options, &stations, &replayBook, log, &app);
    if (options.tcp)
        serveTcp(options, &stations, &replayBook, log, &app);
    return app.exec();
}
