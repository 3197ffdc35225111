#pragma once

#include "openedline.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QString>
#include <QVector>

#include <memory>

class QTcpSocket;

// Connecting to a device over TCP: the host's name looked up (on a thread of its own), then each of its addresses
// tried in turn until one takes the connection. Started without waiting; the wait comes later, within the budget
// of the exchange's first reply.
class TcpConnector
{
public:
    // where is the device as the string names it, "host:port".
    explicit TcpConnector(const QString &where);
    ~TcpConnector();
    TcpConnector(const TcpConnector &) = delete;
    TcpConnector &operator=(const TcpConnector &) = delete;

    // Why the connection can't even be tried (no host, a name with no form a resolver takes); None otherwise.
    ExchangeError error() const { return mError; }

    // Waits until the connection is made, has failed on every address, the deadline passes or the thread is
    // asked to stop; hands back the connected socket, or why there is none. Called once.
    OpenedLine connect(const QDeadlineTimer &deadline);

private:
    struct Lookup;
    bool lookUp(const QDeadlineTimer &deadline);
    bool waitForConnection(const QDeadlineTimer &deadline);
    void tryNextAddress();
    ExchangeError connectError() const;
    QString endpoint() const;

    QString mWhere;
    QString mHost;
    quint16 mPort = 0;
    std::unique_ptr<QTcpSocket> mSocket;
    std::shared_ptr<Lookup> mLookup;  // while the name is being looked up
    QVector<QHostAddress> mAddresses; // still to try, in the resolver's order
    ExchangeError mError;
};
