#pragma once

#include <QCoreApplication>
#include <QMetaType>
#include <QString>

// Why an exchange gave no page, with enough detail to tell the operator what to do about it.
class ExchangeError
{
    Q_DECLARE_TR_FUNCTIONS(ExchangeError)

public:
    enum Kind {
        None,
        NoReply,          // the line was open and stayed silent
        BadChecksum,      // a reply came but failed its CRC, or was too short to be one
        ConnectionClosed, // the peer closed the connection before it replied
        NoSuchPort,
        PortAccessDenied, // the user may not open the port (on Linux: not in the dialout group)
        PortBusy,         // another program holds the port
        PortOpenFailed,   // any other reason the port did not open
        ConnectionRefused,
        HostNotFound,
        ConnectTimeout, // the connection was not made within the first-reply budget
        ConnectFailed,  // any other reason the connection was not made
    };

    ExchangeError() = default;
    ExchangeError(Kind kind, const QString &where = QString(), const QString &detail = QString())
        : kind(kind), where(where), detail(detail)
    {}

    // The port or the connection could not be opened at all (as opposed to a device that did not answer).
    bool openFailed() const { return kind >= NoSuchPort; }
    bool isError() const { return kind != None; }

    // One line for the operator, translated.
    QString message() const;
    // The kind's name, for logs and scripts ("NoReply", "PortAccessDenied", ...).
    QString kindName() const;

    Kind kind = None;
    QString where;  // the port name, "host:port" or the host
    QString detail; // Qt's own error text, where there was one
};

Q_DECLARE_METATYPE(ExchangeError)
