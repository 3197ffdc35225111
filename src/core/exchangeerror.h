#pragma once

#include <QCoreApplication>
#include <QMetaType>
#include <QObject>
#include <QString>

// Why an exchange gave no page, with enough detail to tell the operator what to do about it.
class ExchangeError
{
    Q_GADGET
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
        ConnectTimeout,     // the connection was not made within the first-reply budget
        ConnectFailed,      // any other reason the connection was not made
        BaudRefused,        // the port opened but refused a setting: value is the refused one
        DataBitsRefused,    //   QSerialPort::DataBits
        ParityRefused,      //   QSerialPort::Parity
        StopBitsRefused,    //   QSerialPort::StopBits
        FlowControlRefused, //   QSerialPort::FlowControl
        WriteFailed,        // the request could not be handed to the port or the connection
        PortLost,           // the port went away during the exchange (an adapter pulled out)
        NoDevice,           // the string names no device at all
        NoHost,             // "host:port" without the host
        EchoOnly,           // only the request heard back: a silent device on a two-wire line, or an empty page
        StillComing,        // cut short by a deadline while the reply was still coming: value is the deadline
        OpenTooLong,        // the port's driver took longer than value ms to open it and make its settings
        ReplyTooLong,       // more bytes came than a reply may have
        DriverStuck,        // a call into the port's driver did not return: value is the ms it was given
    };
    Q_ENUM(Kind)

    ExchangeError() = default;
    ExchangeError(Kind kind, const QString &where = QString(), const QString &detail = QString(), int value = 0)
        : kind(kind), where(where), detail(detail), value(value)
    {}

    // The port or the connection could not be opened at all (as opposed to a device that did not answer).
    bool openFailed() const;
    bool isError() const { return kind != None; }

    // One line for the operator, translated.
    QString message() const;

    Kind kind = None;
    QString where;  // the port name, "host:port" or the host
    QString detail; // Qt's own error text, where there was one
    int value = 0;  // the refused setting's value, for the *Refused kinds
};

Q_DECLARE_METATYPE(ExchangeError)
