#pragma once

#include "openedline.h"

#include <QSerialPort>
#include <QString>

// Opening a serial port with the line settings of the connection string, and telling why a port did not open or
// was lost.
namespace SerialLine {

struct Settings {
    QString where;    // the device as the string names it, for messages
    QString portName; // as QSerialPort takes it
    qint32 baud = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
};

// Opens the port and sets the line up. Bytes that waited on the line belong to nobody's request and are
// dropped. budgetMs bounds what a stuck Windows driver may hold the thread for.
OpenedLine open(const Settings &settings, int budgetMs);

// Whether the port reports that the line is gone or unusable (read, write or resource error); false for null.
bool lost(const QSerialPort *port);
// Why, for a port that lost() says is gone.
ExchangeError lostError(const QSerialPort &port, const QString &where);

} // namespace SerialLine
