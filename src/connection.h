#pragma once

#include <QString>
#include <QtGlobal>

// The connection string the operator types, e.g. "dev=127.0.0.1:10001;adr=127": pure parsing, no I/O.
namespace Connection {

// The first serial port of the platform, used when the string names no device.
QString defaultDevice();

struct Settings {
    QString dev = defaultDevice();
    int baud = 9600;
    int adr = 0;
    int timeout = 6000; // ms to wait for the first reply byte, connecting included (key "timeout")
};

// Applies the items of text ("key=value" separated by ";") from left to right over start.
// Unknown keys and items without "=" are ignored; numbers that do not convert give 0.
Settings parse(const QString &text, Settings start = Settings());

// What a device text names: a serial port, or a TCP host and port.
struct Target {
    enum Kind { Serial, Tcp };
    Kind kind = Serial;
    QString portName; // Serial
    QString host;     // Tcp
    quint16 port = 0; // Tcp
};

// "COM3" or "/dev/ttyUSB0" is a serial port; "host:port" (split at every ":") and "[v6-address]:port" are TCP.
Target target(const QString &dev);

} // namespace Connection
