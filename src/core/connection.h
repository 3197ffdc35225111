#pragma once

#include "units.h"

#include <QSerialPort>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// The connection string the operator types, e.g. "dev=127.0.0.1:10001;adr=127": pure parsing, no I/O.
namespace Connection {

// The first serial port of the platform, used when the string names no device.
QString defaultDevice();

// The longest first-reply budget: a day. Longer ones are cut to it.
constexpr int MaxTimeoutMs = Units::DayMs;

struct Settings {
    QString dev = defaultDevice();
    int baud = 9600;
    int adr = 0;
    // The serial framing and the first-reply budget. The defaults are what every string meant before these keys
    // existed: 8 data bits, no parity, one stop bit, 6 s.
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    int timeout = 6000;
};

// Applies the items of text ("key=value" separated by ";") from left to right over start.
// Unknown keys and items without "=" are ignored; numbers that do not convert give 0. A framing or timeout value
// that is not one the key takes leaves the key as it was.
Settings parse(const QString &text, Settings start = Settings());

// What parse() and the link will quietly do with text that the operator may not mean: unknown keys, items
// without "=", numbers that become 0, an address or a port cut to its low bits, a baud rate the port refuses or
// that no standard line uses, framing values that are ignored, a negative timeout, and characters that cannot
// be seen or that change how the text shows (a line break, a bidi control such as a right-to-left override, a
// zero-width character, another control character). One translated line per finding, in item order, with such
// characters shown as visible() shows them; empty when the string says exactly what it does.
QStringList warnings(const QString &text);

// text with every character that would break a one-line message or change how it reads shown as a visible mark:
// a line break (CR LF counts as one) as "↵", a bidi control (U+202A–U+202E, U+2066–U+2069, U+200E, U+200F,
// U+061C), a zero-width character (U+200B–U+200D, U+2060, U+FEFF) or another control character as its code,
// "<U+202E>". Text without any of them comes back as it is.
QString visible(const QString &text);

// text with its device set to dev: the value of the item that decides the device (the last "dev=") is replaced,
// every other item stays; without a "dev=" item, one is put in front.
QString withDevice(const QString &text, const QString &dev);

// text asking address adr: every "adr=" item is taken out and "adr=ADR" put at the end; empty items go.
QString withAddress(const QString &text, int adr);

// "host:port" as the tool, its warnings and the stand-in device read it. An IPv6 address goes in brackets,
// "[::1]:10001"; otherwise the text is split at every ":", so "host:7:8" is host "host" and port "7", with pieces
// left over, and an unbracketed IPv6 address falls apart.
struct HostPort {
    QString host;             // without the brackets
    QString portText;         // the port as written, not yet a number
    bool hasPort = false;     // a ":" after the host (or after the "]") gives a port
    bool bracketed = false;   // "[address]"
    bool extraPieces = false; // more than host and port: further ":" pieces, or text between "]" and ":"
};
// nullopt when text is no "host:port" at all: no ":" in it and no leading "[" (a serial port's name).
std::optional<HostPort> splitHostPort(const QString &text);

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

// The string the window shows at its first start and the command-line tool uses when given none: the stand-in
// device on this machine.
inline QString defaultString()
{
    return QStringLiteral("dev=127.0.0.1:10001;adr=127");
}

} // namespace Connection
