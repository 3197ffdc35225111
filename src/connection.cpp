/*
 * Reads the operator's connection string into settings, and a device text into a serial port name
 * or a TCP host and port. parse() keeps the device as plain text; target() is the separate step
 * that decides what such a text names. Neither reports an error: input that does not fit is
 * skipped, or ends as 0.
 */
#include "connection.h"

#include <QStringList>

namespace Connection {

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
        // Keys must match exactly, so "Dev" or " dev" sets nothing, and "dev=a=b" sets dev to "a".
        const QString &key = pieces.at(0);
        const QString &value = pieces.at(1);
        if (key == QLatin1String("dev"))
            s.dev = value;
        else if (key == QLatin1String("baud"))
            s.baud = value.toInt(nullptr, 10);
        else if (key == QLatin1String("adr"))
            s.adr = value.toInt(nullptr, 10);
        else if (key == QLatin1String("timeout"))
            s.timeout = value.toInt(nullptr, 10);
    }
    return s;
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
        // Without a "]" the length -1 takes all the rest: "[::1" gives host "::1" and leaves the
        // port at 0.
        t.host = dev.mid(1, close < 0 ? -1 : close - 1);
        if (close >= 0) {
            // ":10001" splits into "" and "10001", hence piece 1.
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
