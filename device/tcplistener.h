#pragma once

#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QTcpServer>
#include <QTimer>
#include <QVector>

class QTcpSocket;

// The device's TCP side: hands out each client connection, and can keep every client waiting in its connecting
// state for a while (the --accept-delay fault).
//
// The kernel completes TCP handshakes before accept(), so accepting late would not delay the client. Instead
// the listener uses a backlog of 0 and keeps its accept queue full with a connection of its own (a filler):
// the kernel then drops the client's SYN and the client stays in SYN_SENT, retrying. The listener watches
// /proc/net/tcp and /proc/net/tcp6 for a socket in SYN_SENT towards its port; once it has seen one for the
// delay, it takes the filler off the queue, and the client gets in at its next SYN retry. After each client
// connection the queue is filled again. This works for clients on the same host, which is what the fault is for.
class TcpListener : public QObject
{
    Q_OBJECT

public:
    explicit TcpListener(QObject *parent = nullptr);
    ~TcpListener() override;

    bool listen(const QHostAddress &address, quint16 port, int acceptDelayMs, QString *error);
    // "127.0.0.1:10001", or "[::1]:10001" for IPv6: what goes after "dev=" in the connection string.
    QString endpoint() const;
    quint16 port() const { return mPort; }

signals:
    // A client connected; the socket is the receiver's to keep and delete.
    void clientConnected(QTcpSocket *socket);

private:
    void takeConnections();
    void arm();
    void watch();
    void release();
    void closeFillers();
    bool clientWaiting() const;

    QTcpServer mServer;
    QHostAddress mAddress;
    quint16 mPort = 0;
    int mAcceptDelayMs = 0;
    QVector<int> mFillers;      // our own client descriptors that hold the accept queue full
    QSet<quint16> mFillerPorts; // their local ports, to know them when accepted and in /proc
    QTimer mWatch;              // polls for a waiting client while armed
    QTimer mRelease;            // lets the waiting client in
    QTimer mRearm;              // fills the queue again if no client came after a release
};
