/*
 * Sorts the outcome of an exchange into failures to open the line and failures after it was open,
 * and turns an outcome into one translated sentence for the operator. Both methods only read the
 * object: kind picks the branch, and where, detail and value fill the text as that kind needs
 * them. The two helpers in the unnamed namespace word the refused settings whose number would mean
 * little to a reader. No call order is needed, and the text is built anew at each call.
 */
#include "exchangeerror.h"

#include <QSerialPort>

// The switch names each kind and has no default, so a compiler that checks enum switches can point
// out a new kind left unsorted. Until it is given a case, such a kind falls through to the last
// return and counts as a line that did open.
bool ExchangeError::openFailed() const
{
    switch (kind) {
    case None:
    case NoReply:
    case BadChecksum:
    case ConnectionClosed:
    case WriteFailed:
    case PortLost:
    case EchoOnly:
    case StillComing:
    case ReplyTooLong:
        return false;
    case NoSuchPort:
    case PortAccessDenied:
    case PortBusy:
    case PortOpenFailed:
    case ConnectionRefused:
    case HostNotFound:
    case ConnectTimeout:
    case ConnectFailed:
    // For the five refused settings the port itself did open, yet they count as a failed opening:
    // the line could not be set up as asked.
    case BaudRefused:
    case DataBitsRefused:
    case ParityRefused:
    case StopBitsRefused:
    case FlowControlRefused:
    // These two fail before there is anything to open, since the string names no device or no
    // host.
    case NoDevice:
    case NoHost:
    case OpenTooLong:
    case DriverStuck: // the port can't be used until its driver lets go
        return true;
    }
    return false;
}

namespace {

// Each parity has a whole sentence of its own, so a translator can inflect it freely instead of
// fitting a word into a frame. With where "COM3" and parity 2 (EvenParity) the text starts "Cannot
// set COM3 to even parity".
QString parityRefused(const QString &where, int parity, const QString &detail)
{
    // The setting arrives as a plain int because value serves several kinds; a number that is none
    // of the listed parities gets the general sentence at the end.
    switch (QSerialPort::Parity(parity)) {
    case QSerialPort::NoParity:
        return ExchangeError::tr("Cannot set %1 to no parity: %2").arg(where, detail);
    case QSerialPort::EvenParity:
        return ExchangeError::tr("Cannot set %1 to even parity: %2").arg(where, detail);
    case QSerialPort::OddParity:
        return ExchangeError::tr("Cannot set %1 to odd parity: %2").arg(where, detail);
    case QSerialPort::MarkParity:
        return ExchangeError::tr("Cannot set %1 to mark parity: %2").arg(where, detail);
    case QSerialPort::SpaceParity:
        return ExchangeError::tr("Cannot set %1 to space parity: %2").arg(where, detail);
    default:
        break;
    }
    return ExchangeError::tr("Cannot set the parity of %1: %2").arg(where, detail);
}

QString stopBitsRefused(const QString &where, int stopBits, const QString &detail)
{
    switch (QSerialPort::StopBits(stopBits)) {
    case QSerialPort::OneStop:
        return ExchangeError::tr("Cannot set %1 to one stop bit: %2").arg(where, detail);
    case QSerialPort::TwoStop:
        return ExchangeError::tr("Cannot set %1 to two stop bits: %2").arg(where, detail);
    // One and a half stop bits (3 in Qt) lands here too, so its text does not say which setting
    // was refused.
    default:
        break;
    }
    return ExchangeError::tr("Cannot set the stop bits of %1: %2").arg(where, detail);
}

} // namespace

QString ExchangeError::message() const
{
    switch (kind) {
    case None:
        return QString();
    case NoReply:
        return tr("No reply from the device");
    case EchoOnly:
        // A device's empty page is byte for byte the request, so the bytes can't tell the two apart: the window
        // shows the empty page with this note, and everything that judges the device's health counts a failure.
        return tr("The reply was only the request's own bytes: an empty page, or the echo of a silent device");
    case StillComing:
        return tr("Reply still coming after %1 ms").arg(value);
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
    case BaudRefused:
        // The number is made a string first so that all three go into one arg call, which replaces
        // in a single pass: a "%1" inside Qt's error text stays as it is.
        return tr("Cannot set %1 to %2 baud: %3").arg(where, QString::number(value), detail);
    case DataBitsRefused:
        return tr("Cannot set %1 to %2 data bits: %3").arg(where, QString::number(value), detail);
    case ParityRefused:
        return parityRefused(where, value, detail);
    case StopBitsRefused:
        return stopBitsRefused(where, value, detail);
    case FlowControlRefused:
        return tr("Cannot turn flow control off on %1: %2").arg(where, detail);
    case WriteFailed:
        return tr("Cannot write to %1: %2").arg(where, detail);
    case PortLost:
        // Qt has no text of its own for a line that hung up: its read just ends.
        return detail.isEmpty() ? tr("Lost %1: the line hung up").arg(where) : tr("Lost %1: %2").arg(where, detail);
    case NoDevice:
        return tr("No device given");
    case NoHost:
        return tr("No host given: %1").arg(where);
    case OpenTooLong:
        return tr("Opening %1 took longer than %2 ms").arg(where).arg(value);
    case ReplyTooLong:
        // The limit is part of the translated text and does not come from value, so a change of
        // the limit has to be made here as well.
        return tr("The reply is longer than 16,383 bytes");
    case DriverStuck:
        // Milliseconds are rounded up to whole seconds: 2500 gives 3499 / 1000 = 3, 3000 stays 3,
        // and 1 gives 1 rather than 0.
        return tr("The port %1 does not respond (its driver did not return within %2 s)")
            .arg(where)
            .arg((value + 999) / 1000);
    }
    // Reached only by a kind without a case above; its empty text looks like None's although
    // isError() is true.
    return QString();
}
