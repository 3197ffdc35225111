#pragma once

#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QVector>

class QSocketNotifier;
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
//
// The listener accepts on its own descriptor rather than through QTcpServer, whose socket engine keeps the first
// error it ever saw (the "no more clients" at the end of each batch) and so never tells that accept() failed
// for want of descriptors: it would spin on the failing accept() or stop accepting for good. When accept() fails
// for want of resources (EMFILE, ENFILE, ENOBUFS, ENOMEM), the listener says so once, stops watching the queue,
// and tries again every RetryMs and as soon as one of its clients has gone; the clients in the kernel's queue
// get in once descriptors are free again.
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
    // accept() failed for the reason given; the listener retries. Said once until a client gets in again.
    void acceptHeld(const QString &reason);
    // A client got in after acceptHeld().
    void acceptResumed();

private:
    void takeConnections();
    void setAccepting(bool on);
    void retryAccept();
    void arm();
    void watch();
    void release();
    void closeFillers();
    bool clientWaiting() const;

    int mFd = -1;                         // the listening socket
    QSocketNotifier *mNotifier = nullptr; // on while the listener takes clients and accept() works
    QHostAddress mAddress;
    quint16 mPort = 0;
    int mAcceptDelayMs = 0;
    QVector<int> mFillers;      // our own client descriptors that hold the accept queue full
    QSet<quint16> mFillerPorts; // their local ports, to know them when accepted and in /proc
    QTimer mWatch;              // polls for a waiting client while armed
    QTimer mRelease;            // lets the waiting client in
    QTimer mRearm;              // fills the queue again if no client came after a release
    QTimer mRetry;              // tries accept() again after it failed for want of resources
    bool mAccepting = true;     // false while --accept-delay keeps the queue closed
    bool mHeld = false;         // accept() failed for want of resources and no client has got in since
};
