// quilvex-device: a stand-in field device for trying and testing Quilvex without the real hardware.

#include "connection.h"
#include "lineserver.h"
#include "pagebook.h"
#include "ptydevice.h"
#include "recording.h"
#include "replayer.h"
#include "responder.h"
#include "tcplistener.h"
#include "version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QSerialPort>
#include <QTcpSocket>

#include <csignal>
#include <cstdio>
#include <functional>

namespace {

[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "quilvex-device: %s\n", qPrintable(message));
    std::exit(2);
}

// Prints one line on stdout at once, for the scripts and tests that wait for it.
void announce(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

int number(const QCommandLineParser &parser, const QString &name, int min, int max)
{
    bool ok = false;
    const int value = parser.value(name).toInt(&ok, 10);
    if (!ok || value < min || value > max)
        fail(QStringLiteral("--%1 takes a number from %2 to %3").arg(name).arg(min).arg(max));
    return value;
}

// "HOST:PORT", with the host in brackets for IPv6 ("[::1]:10001"), read as the tool reads its dev=, but strictly:
// an IP address, a port from 0 to 65535 and nothing more. "localhost" means 127.0.0.1.
void parseListen(const QString &text, QHostAddress *address, quint16 *port)
{
    const std::optional<Connection::HostPort> hp = Connection::splitHostPort(text);
    bool ok = false;
    const uint value = hp ? hp->portText.toUInt(&ok, 10) : 0;
    if (!hp || !hp->hasPort || hp->extraPieces || !ok || value > 65535 ||
        !address->setAddress(hp->host == QLatin1String("localhost") ? QStringLiteral("127.0.0.1") : hp->host))
        fail(QStringLiteral("--listen takes HOST:PORT with an IP address, e.g. 127.0.0.1:10001 or [::1]:10001"));
    *port = quint16(value);
}

// Serves one TCP client with the server make() puts on it, until the client goes away or is closed; the socket
// deletes itself then, and the server with it.
void serveClient(QTcpSocket *socket, const std::function<LineServer *(QTcpSocket *socket)> &make,
                 const LineServer::Log &log, int idleSeconds)
{
    const QString peer = QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
    log(QStringLiteral("connect %1").arg(peer));
    // Paced replies (--drip, --pause-mid) and recorded chunks must leave when written, not when Nagle lets them.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Read ahead only a little, so that requests the server holds back stay in the kernel and TCP flow control
    // stops a client that does not read its replies.
    socket->setReadBufferSize(LineServer::MaxUnsent);
    LineServer *server = make(socket);
    QObject::connect(server, &LineServer::hangUpRequested, socket, &QTcpSocket::disconnectFromHost);
    server->setIdleTimeout(idleSeconds * 1000);
    QObject::connect(server, &LineServer::idle, socket, [socket, peer, log, idleSeconds] {
        log(QStringLiteral("close %1 (idle for %2 s)").arg(peer).arg(idleSeconds));
        // At once, unsent replies and all: a client that reads nothing would never let them drain.
        socket->abort();
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, peer, log] {
        log(QStringLiteral("disconnect %1").arg(peer));
        socket->deleteLater();
    });
}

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

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A stand-in field device for Quilvex. It answers 5-byte page requests over TCP or a serial line with\n"
        "pages of coloured, partly Cyrillic text, or with the replies of a recording (--replay). Frames and drops\n"
        "are logged on stderr as hex."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QString listen = QStringLiteral("listen");
    const QString serial = QStringLiteral("serial");
    const QString baud = QStringLiteral("baud");
    const QString address = QStringLiteral("address");
    const QString delay = QStringLiteral("delay");
    const QString silent = QStringLiteral("silent");
    const QString badCrc = QStringLiteral("bad-crc");
    const QString pauseMid = QStringLiteral("pause-mid");
    const QString oversize = QStringLiteral("oversize");
    const QString drip = QStringLiteral("drip");
    const QString hangUp = QStringLiteral("hang-up");
    const QString acceptDelay = QStringLiteral("accept-delay");
    const QString quiet = QStringLiteral("quiet");
    const QString idleTimeout = QStringLiteral("idle-timeout");
    const QString largestPage = QStringLiteral("largest-page");
    const QString frozen = QStringLiteral("frozen");
    const QString replay = QStringLiteral("replay");
    const QString speed = QStringLiteral("speed");
    const QString loop = QStringLiteral("loop");
    parser.addOptions({
        {listen,
         QStringLiteral("Serve TCP on HOST:PORT (default 127.0.0.1:10001; port 0 picks a free one). Prints "
                        "\"listening on HOST:PORT\" when ready."),
         QStringLiteral("HOST:PORT")},
        {serial,
         QStringLiteral("Serve a serial line instead of TCP: the port given as PORT after the options, or, "
                        "without one, a new pseudo-terminal. Prints \"serial on PATH\" when ready. Add --listen "
                        "to serve TCP as well.")},
        {baud, QStringLiteral("Baud rate of a serial PORT (default 9600)."), QStringLiteral("N"),
         QStringLiteral("9600")},
        {address, QStringLiteral("Answer only frames sent to this address, 0-255 (default 127)."), QStringLiteral("N"),
         QStringLiteral("127")},
        {delay, QStringLiteral("Fault: wait MS before each reply."), QStringLiteral("MS"), QStringLiteral("0")},
        {silent, QStringLiteral("Fault: never reply.")},
        {badCrc, QStringLiteral("Fault: damage the CRC of each reply.")},
        {pauseMid, QStringLiteral("Fault: stop for MS halfway through each reply."), QStringLiteral("MS"),
         QStringLiteral("0")},
        {oversize, QStringLiteral("Fault: reply with N text bytes of filler in place of the page."),
         QStringLiteral("N")},
        {drip, QStringLiteral("Fault: send each reply one byte at a time, MS apart."), QStringLiteral("MS"),
         QStringLiteral("0")},
        {hangUp, QStringLiteral("Fault (TCP): close the connection after reading a request.")},
        {acceptDelay,
         QStringLiteral("Fault (TCP, clients on this host): keep each client in its connecting state for at "
                        "least MS; it gets in at its next SYN retry."),
         QStringLiteral("MS"), QStringLiteral("0")},
        {idleTimeout,
         QStringLiteral("Close a TCP client that has sent nothing and been sent nothing for SECONDS (default 60; "
                        "0: never)."),
         QStringLiteral("SECONDS"), QStringLiteral("60")},
        {largestPage,
         QStringLiteral("Serve the largest page a reply holds (8,189 colour codes, each before one letter) in place of "
                        "the four pages; its last letters count the exchanges.")},
        {frozen, QStringLiteral("Serve the same text on every exchange: the exchange count stays at 1 and the clock at "
                                "00:00:00.")},
        {replay,
         QStringLiteral("Serve the recording FILE in place of the pages: each request gets the next reply recorded "
                        "for it, its chunks at their recorded offsets; a request it never saw gets no reply."),
         QStringLiteral("FILE")},
        {speed, QStringLiteral("With --replay: play the offsets F times as fast (default 1; 2: twice as fast)."),
         QStringLiteral("F"), QStringLiteral("1")},
        {loop, QStringLiteral("With --replay: start a request's replies again once they are used up.")},
        {quiet, QStringLiteral("Do not log frames on stderr.")},
    });
    parser.addPositionalArgument(QStringLiteral("PORT"),
                                 QStringLiteral("With --serial: the serial port to open, e.g. /dev/ttyUSB0."),
                                 QStringLiteral("[PORT]"));
    parser.process(app);

    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1 || (!positional.isEmpty() && !parser.isSet(serial)))
        fail(QStringLiteral("a serial PORT goes after --serial, and only one"));

    Faults faults;
    faults.delayMs = number(parser, delay, 0, 3600000);
    faults.silent = parser.isSet(silent);
    faults.badCrc = parser.isSet(badCrc);
    faults.pauseMidMs = number(parser, pauseMid, 0, 3600000);
    faults.oversize = parser.isSet(oversize) ? number(parser, oversize, 0, 100000000) : -1;
    faults.dripMs = number(parser, drip, 0, 3600000);
    faults.hangUp = parser.isSet(hangUp);
    const int acceptDelayMs = number(parser, acceptDelay, 0, 3600000);
    const int idleSeconds = number(parser, idleTimeout, 0, 86400);
    const quint8 deviceAddress = quint8(number(parser, address, 0, 255));
    const bool logging = !parser.isSet(quiet);
    const LineServer::Log log = [logging](const QString &line) {
        if (logging) {
            std::fprintf(stderr, "%s\n", qPrintable(line));
            std::fflush(stderr);
        }
    };

    const bool replaying = parser.isSet(replay);
    if (!replaying && (parser.isSet(speed) || parser.isSet(loop)))
        fail(QStringLiteral("--speed and --loop go with --replay"));
    double replaySpeed = 1.0;
    if (replaying) {
        // The recording is served as it was: what shapes the device's own pages has no place beside it.
        for (const QString &option :
             {address, delay, silent, badCrc, pauseMid, oversize, drip, hangUp, largestPage, frozen}) {
            if (parser.isSet(option))
                fail(QStringLiteral("--%1 does not go with --replay: the recording says what the device does")
                         .arg(option));
        }
        bool ok = false;
        replaySpeed = parser.value(speed).toDouble(&ok);
        if (!ok || !(replaySpeed >= 0.01 && replaySpeed <= 1000))
            fail(QStringLiteral("--speed takes a number from 0.01 to 1000, e.g. 2 for twice as fast"));
    }
    ReplayBook replayBook = replaying ? loadReplay(parser.value(replay), log) : ReplayBook();
    replayBook.setLoop(parser.isSet(loop));

    PageBook book;
    book.setLargestPage(parser.isSet(largestPage));
    book.setFrozen(parser.isSet(frozen));

    if (parser.isSet(serial)) {
        QIODevice *io = nullptr;
        PtyDevice *pty = nullptr;
        if (positional.isEmpty()) {
            pty = new PtyDevice(&app);
            QString error;
            if (!pty->create(&error))
                fail(QStringLiteral("cannot create a pseudo-terminal: %1").arg(error));
            io = pty;
            announce(QStringLiteral("serial on %1").arg(pty->slaveName()));
        } else {
            auto *port = new QSerialPort(positional.first(), &app);
            if (!port->open(QIODevice::ReadWrite))
                fail(QStringLiteral("cannot open %1: %2").arg(positional.first(), port->errorString()));
            port->setBaudRate(number(parser, baud, 1, 4000000));
            port->setDataBits(QSerialPort::Data8);
            port->setParity(QSerialPort::NoParity);
            port->setStopBits(QSerialPort::OneStop);
            port->setFlowControl(QSerialPort::NoFlowControl);
            // Read ahead only a little, so that input the server holds back stays in the kernel.
            port->setReadBufferSize(LineServer::MaxUnsent);
            io = port;
            announce(QStringLiteral("serial on %1").arg(positional.first()));
        }
        if (faults.hangUp)
            log(QStringLiteral("note: --hang-up has no effect on a serial line"));
        LineServer *server = nullptr;
        if (replaying) {
            auto *replayer = new Replayer(io, &replayBook, replaySpeed, log, &app);
            replayer->setCanHangUp(false);
            server = replayer;
        } else {
            server = new Responder(io, &book, deviceAddress, faults, log, &app);
        }
        if (pty)
            server->onRequest = [pty] { pty->discardUnread(); };
    }

    if (parser.isSet(listen) || !parser.isSet(serial)) {
        QHostAddress host;
        quint16 port = 0;
        const QString where = parser.isSet(listen) ? parser.value(listen) : QStringLiteral("127.0.0.1:10001");
        parseListen(where, &host, &port);
        auto *listener = new TcpListener(&app);
        QString error;
        if (!listener->listen(host, port, acceptDelayMs, &error))
            fail(QStringLiteral("cannot listen on %1: %2").arg(where, error));
        QObject::connect(
            listener, &TcpListener::clientConnected, &app,
            [&book, &replayBook, replaying, replaySpeed, deviceAddress, faults, log, idleSeconds](QTcpSocket *socket) {
                const auto make = [&](QTcpSocket *client) -> LineServer * {
                    if (replaying)
                        return new Replayer(client, &replayBook, replaySpeed, log, client);
                    return new Responder(client, &book, deviceAddress, faults, log, client);
                };
                serveClient(socket, make, log, idleSeconds);
            });
        QObject::connect(listener, &TcpListener::acceptHeld, &app,
                         [log](const QString &reason) { log(QStringLiteral("hold accept (%1)").arg(reason)); });
        QObject::connect(listener, &TcpListener::acceptResumed, &app, [log] { log(QStringLiteral("resume accept")); });
        announce(QStringLiteral("listening on %1").arg(listener->endpoint()));
    }

    return app.exec();
}
