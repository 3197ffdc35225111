#include "connection.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <iterator>
#include <optional>

namespace Connection {

namespace {

std::optional<QSerialPort::Parity> parityOf(const QString &value)
{
    const QString v = value.toLower();
    if (v == QLatin1String("none") || v == QLatin1String("n"))
        return QSerialPort::NoParity;
    if (v == QLatin1String("even") || v == QLatin1String("e"))
        return QSerialPort::EvenParity;
    if (v == QLatin1String("odd") || v == QLatin1String("o"))
        return QSerialPort::OddParity;
    if (v == QLatin1String("mark") || v == QLatin1String("m"))
        return QSerialPort::MarkParity;
    if (v == QLatin1String("space") || v == QLatin1String("s"))
        return QSerialPort::SpaceParity;
    return std::nullopt;
}

std::optional<QSerialPort::StopBits> stopBitsOf(const QString &value)
{
    if (value == QLatin1String("1"))
        return QSerialPort::OneStop;
    if (value == QLatin1String("2"))
        return QSerialPort::TwoStop;
    return std::nullopt;
}

std::optional<QSerialPort::DataBits> dataBitsOf(const QString &value)
{
    bool ok = false;
    const int n = value.toInt(&ok, 10);
    if (!ok || n < 5 || n > 8)
        return std::nullopt;
    return QSerialPort::DataBits(n);
}

std::optional<int> timeoutOf(const QString &value)
{
    bool ok = false;
    const int ms = value.toInt(&ok, 10);
    if (!ok || ms < 0)
        return std::nullopt; // a negative budget would never run out
    return ms;
}

const QStringList &knownKeys()
{
    static const QStringList keys = {QStringLiteral("dev"),    QStringLiteral("baud"), QStringLiteral("adr"),
                                     QStringLiteral("parity"), QStringLiteral("stop"), QStringLiteral("data"),
                                     QStringLiteral("timeout")};
    return keys;
}

// The speeds serial lines and their adapters use; anything else is more likely a typing slip.
bool standardBaud(int baud)
{
    static const int rates[] = {50,      75,      110,     134,     150,     200,     300,     600,    1200,
                                1800,    2400,    4800,    9600,    14400,   19200,   28800,   38400,  56000,
                                57600,   115200,  128000,  230400,  256000,  460800,  500000,  576000, 921600,
                                1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};
    return std::find(std::begin(rates), std::end(rates), baud) != std::end(rates);
}

void deviceWarnings(const QString &value, QStringList &out)
{
    if (value.isEmpty()) {
        out << QCoreApplication::translate("Connection", "dev is empty: there is no port to open");
        return;
    }
    QString portText;
    bool hasPort = false;
    if (value.startsWith(QLatin1Char('['))) {
        const int close = value.indexOf(QLatin1Char(']'));
        const QStringList rest = close < 0 ? QStringList() : value.mid(close + 1).split(QLatin1Char(':'));
        hasPort = rest.size() >= 2;
        if (hasPort)
            portText = rest.at(1);
        else
            out << QCoreApplication::translate("Connection", "%1 has no port after the address: connects to port 0")
                       .arg(value);
    } else {
        const QStringList pieces = value.split(QLatin1Char(':'));
        if (pieces.size() < 2)
            return; // a serial port
        hasPort = true;
        portText = pieces.at(1);
        if (pieces.size() > 2)
            out << QCoreApplication::translate(
                       "Connection", "%1: only host:port is used; an IPv6 address goes in brackets, e.g. [::1]:10001")
                       .arg(value);
    }
    if (!hasPort)
        return;
    bool ok = false;
    const int port = portText.toInt(&ok, 10);
    if (!ok)
        out << QCoreApplication::translate("Connection", "port \"%1\" is not a number: connects to port 0")
                   .arg(portText);
    else if (port < 0 || port > 65535)
        out << QCoreApplication::translate(
                   "Connection", "port %1 is outside 0-65535: only its low 16 bits count, so it connects to %2")
                   .arg(port)
                   .arg(port & 0xFFFF);
}

} // namespace

QString defaultDevice()
{
#ifdef Q_OS_WIN
    return QStringLiteral("\\\\.\\COM1");
#else
    return QStringLiteral("/dev/ttyS0");
#endif
}

Settings parse(const QString &text, Settings start)
{
    Settings s = std::move(start);
    const QStringList items = text.split(QLatin1Char(';'));
    for (const QString &item : items) {
        const QStringList pieces = item.split(QLatin1Char('='));
        if (pieces.size() < 2)
            continue;
        const QString &key = pieces.at(0);
        const QString &value = pieces.at(1);
        if (key == QLatin1String("dev"))
            s.dev = value;
        else if (key == QLatin1String("baud"))
            s.baud = value.toInt(nullptr, 10);
        else if (key == QLatin1String("adr"))
            s.adr = value.toInt(nullptr, 10);
        else if (key == QLatin1String("parity"))
            s.parity = parityOf(value).value_or(s.parity);
        else if (key == QLatin1String("stop"))
            s.stopBits = stopBitsOf(value).value_or(s.stopBits);
        else if (key == QLatin1String("data"))
            s.dataBits = dataBitsOf(value).value_or(s.dataBits);
        else if (key == QLatin1String("timeout"))
            s.timeout = timeoutOf(value).value_or(s.timeout);
    }
    return s;
}

QStringList warnings(const QString &text)
{
    QStringList out;
    const QStringList items = text.split(QLatin1Char(';'));
    for (const QString &item : items) {
        if (item.isEmpty())
            continue;
        const QStringList pieces = item.split(QLatin1Char('='));
        if (pieces.size() < 2) {
            out << QCoreApplication::translate("Connection", "\"%1\" has no \"=\" and is ignored").arg(item);
            continue;
        }
        const QString &key = pieces.at(0);
        const QString &value = pieces.at(1);
        if (pieces.size() > 2)
            out << QCoreApplication::translate("Connection", "%1: the text from the second \"=\" on is ignored")
                       .arg(item);

        if (!knownKeys().contains(key)) {
            const QString near = key.trimmed().toLower();
            if (knownKeys().contains(near))
                out << QCoreApplication::translate("Connection",
                                                   "\"%1\" is not a key: keys are lower case, without blanks (%2)")
                           .arg(key, near);
            else
                out << QCoreApplication::translate("Connection", "unknown key \"%1\" is ignored").arg(key);
            continue;
        }

        bool ok = false;
        if (key == QLatin1String("dev")) {
            deviceWarnings(value, out);
        } else if (key == QLatin1String("baud")) {
            const int baud = value.toInt(&ok, 10);
            if (!ok)
                out << QCoreApplication::translate(
                           "Connection",
                           "baud \"%1\" is not a number: taken as 0, which leaves the line at its old speed")
                           .arg(value);
            else if (baud <= 0)
                out << QCoreApplication::translate("Connection",
                                                   "baud %1: the port refuses it and the line stays at its old speed")
                           .arg(baud);
            else if (!standardBaud(baud))
                out << QCoreApplication::translate("Connection", "baud %1 is not a speed that standard lines use")
                           .arg(baud);
        } else if (key == QLatin1String("adr")) {
            const int adr = value.toInt(&ok, 10);
            if (!ok)
                out << QCoreApplication::translate("Connection", "adr \"%1\" is not a number: address 0 is used")
                           .arg(value);
            else if (adr < 0 || adr > 255)
                out << QCoreApplication::translate(
                           "Connection", "adr %1 is outside 0-255: only its low 8 bits are sent, so it talks to %2")
                           .arg(adr)
                           .arg(adr & 0xFF);
        } else if (key == QLatin1String("parity")) {
            if (!parityOf(value))
                out << QCoreApplication::translate("Connection",
                                                   "parity \"%1\" is not none, even, odd, mark or space: ignored")
                           .arg(value);
        } else if (key == QLatin1String("stop")) {
            if (!stopBitsOf(value))
                out << QCoreApplication::translate("Connection", "stop \"%1\" is not 1 or 2: ignored").arg(value);
        } else if (key == QLatin1String("data")) {
            if (!dataBitsOf(value))
                out << QCoreApplication::translate("Connection", "data \"%1\" is not 5, 6, 7 or 8: ignored").arg(value);
        } else if (key == QLatin1String("timeout")) {
            if (!timeoutOf(value))
                out << QCoreApplication::translate("Connection",
                                                   "timeout \"%1\" is not a number of milliseconds: ignored")
                           .arg(value);
        }
    }
    return out;
}

QString withDevice(const QString &text, const QString &dev)
{
    QStringList items = text.split(QLatin1Char(';'));
    for (int i = items.size() - 1; i >= 0; --i) {
        if (items.at(i).split(QLatin1Char('=')).constFirst() == QLatin1String("dev") &&
            items.at(i).contains(QLatin1Char('='))) {
            items[i] = QStringLiteral("dev=") + dev;
            return items.join(QLatin1Char(';'));
        }
    }
    const QString item = QStringLiteral("dev=") + dev;
    return text.isEmpty() ? item : item + QLatin1Char(';') + text;
}

static quint16 portNumber(const QString &text)
{
    // Cut to the low 16 bits, so 99999 becomes 34463 and a piece that is no number gives 0.
    return quint16(text.toInt(nullptr, 10) & 0xFFFF);
}

Target target(const QString &dev)
{
    Target t;
    if (dev.startsWith(QLatin1Char('['))) {
        // "[::1]:10001": an IPv6 address cannot be split at ":", so brackets enclose it.
        const int close = dev.indexOf(QLatin1Char(']'));
        t.kind = Target::Tcp;
        t.host = dev.mid(1, close < 0 ? -1 : close - 1);
        if (close >= 0) {
            const QStringList rest = dev.mid(close + 1).split(QLatin1Char(':'));
            if (rest.size() >= 2)
                t.port = portNumber(rest.at(1));
        }
        return t;
    }

    const QStringList pieces = dev.split(QLatin1Char(':'));
    if (pieces.size() < 2) {
        t.portName = dev;
        return t;
    }
    t.kind = Target::Tcp;
    t.host = pieces.at(0);
    t.port = portNumber(pieces.at(1));
    return t;
}

} // namespace Connection
