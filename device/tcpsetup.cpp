#include "tcpsetup.h"

#include "connection.h"
#include "deviceoptions.h"
#include "replayer.h"
#include "responder.h"
#include "tcplistener.h"
#include "textrules.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <functional>

namespace {

// "HOST:PORT", with the host in brackets for IPv6 ("[::1]:10001"), read as the tool reads its dev=, but strictly:
// an IP address, a port from 0 to 65535 and nothing more. "localhost" means 127.0.0.1.
void parseListen(const QString &text, QHostAddress *address, quint16 *port)
{
    const std::optional<Connection::HostPort> hp = Connection::splitHostPort(text);
    const std::optional<qint64> value = hp ? TextRules::digitsNumber(hp->portText, 0, 65535) : std::nullopt;
    if (!hp || !hp->hasPort || hp->extraPieces || !value ||
        !address->setAddress(hp->host == QLatin1String("localhost") ? QStringLiteral("127.0.0.1") : hp->host))
        fail(QStringLiteral("--listen takes HOST:PORT with an IP address, e.g. 127.0.0.1:10001 or [::1]:10001"));
    *port = quint16(*value);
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

} // namespace

void serveTcp(const DeviceOptions &options, Stations *stations, ReplayBook *replayBook, const LineServer::Log &log,
              QObject *parent)
{
    QHostAddress host;
    quint16 port = 0;
    parseListen(options.listen, &host, &port);
    auto *listener = new TcpListener(parent);
    QString error;
    if (!listener->listen(host, port, options.acceptDelayMs, &error))
        fail(QStringLiteral("cannot listen on %1: %2").arg(options.listen, error));
    QObject::connect(listener, &TcpListener::clientConnected, parent,
                     [stations, replayBook, options, log](QTcpSocket *socket) {
                         const auto make = [&](QTcpSocket *client) -> LineServer * {
                             if (options.replaying)
                                 return new Replayer(client, replayBook, options.replaySpeed, log, client);
                             return new Responder(client, stations, options.faults, log, client);
                         };
                         serveClient(socket, make, log, options.idleSeconds);
                     });
    QObject::connect(listener, &TcpListener::acceptHeld, parent,
                     [log](const QString &reason) { log(QStringLiteral("hold accept (%1)").arg(reason)); });
    QObject::connect(listener, &TcpListener::acceptResumed, parent, [log] { log(QStringLiteral("resume accept")); });
    announce(QStringLiteral("listening on %1").arg(listener->endpoint()));
}
