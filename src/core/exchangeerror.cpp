#include "exchangeerror.h"

QString ExchangeError::message() const
{
    switch (kind) {
    case None:
        return QString();
    case NoReply:
        return tr("No reply from the device");
    case BadChecksum:
        return tr("The reply failed its checksum");
    case ConnectionClosed:
        return tr("Connection closed by %1 without a reply").arg(where);
    case NoSuchPort:
        return tr("Cannot open %1: No such port").arg(where);
    case PortAccessDenied:
#ifdef Q_OS_LINUX
        return tr("Cannot open %1: Permission denied (is the user in the dialout group?)").arg(where);
#else
        return tr("Cannot open %1: Permission denied").arg(where);
#endif
    case PortBusy:
        return tr("Cannot open %1: the port is in use by another program").arg(where);
    case PortOpenFailed:
        return tr("Cannot open %1: %2").arg(where, detail);
    case ConnectionRefused:
        return tr("Connection refused by %1").arg(where);
    case HostNotFound:
        return tr("Host not found: %1").arg(where);
    case ConnectTimeout:
        return tr("No connection to %1 in time").arg(where);
    case ConnectFailed:
        return tr("Cannot connect to %1: %2").arg(where, detail);
    }
    return QString();
}

QString ExchangeError::kindName() const
{
    static const char *const names[] = {
        "None",     "NoReply",        "BadChecksum",       "ConnectionClosed", "NoSuchPort",     "PortAccessDenied",
        "PortBusy", "PortOpenFailed", "ConnectionRefused", "HostNotFound",     "ConnectTimeout", "ConnectFailed"};
    return QString::fromLatin1(names[kind]);
}
