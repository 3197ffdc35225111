#include "serialline.h"

#include "serialguard.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <termios.h>
#include <unistd.h>
#endif

namespace SerialLine {

namespace {

// Every setting is tried, so the line is as near to the string as the port allows; the first one refused is the
// one reported. The port stays open: the link closes it when it goes.
ExchangeError applyLineSettings(QSerialPort &port, const Settings &s)
{
    ExchangeError error;
    const auto refused = [&](ExchangeError::Kind kind, int value) {
        if (!error.isError())
            error = ExchangeError(kind, s.where, port.errorString(), value);
        port.clearError();
    };
    if (!port.setBaudRate(s.baud, QSerialPort::AllDirections))
        refused(ExchangeError::BaudRefused, s.baud);
    if (!port.setFlowControl(QSerialPort::NoFlowControl))
        refused(ExchangeError::FlowControlRefused, QSerialPort::NoFlowControl);
    if (!port.setParity(s.parity))
        refused(ExchangeError::ParityRefused, s.parity);
    if (!port.setDataBits(s.dataBits))
        refused(ExchangeError::DataBitsRefused, s.dataBits);
    if (!port.setStopBits(s.stopBits))
        refused(ExchangeError::StopBitsRefused, s.stopBits);
#ifdef CMSPAR
    // Qt sets CMSPAR for mark and space parity but never clears it, so a line a program left at mark or space
    // would stay there under "even" or "odd".
    if (s.parity != QSerialPort::MarkParity && s.parity != QSerialPort::SpaceParity) {
        termios tio{};
        if (::tcgetattr(int(port.handle()), &tio) == 0 && (tio.c_cflag & CMSPAR)) {
            tio.c_cflag &= ~tcflag_t(CMSPAR);
            ::tcsetattr(int(port.handle()), TCSANOW, &tio);
        }
    }
#endif
    return error;
}

#ifdef Q_OS_UNIX
QByteArray portPath(const QSerialPort &port)
{
    const QString name = port.portName();
    return QFile::encodeName(name.startsWith(QLatin1Char('/')) ? name : QStringLiteral("/dev/") + name);
}

// Qt names what goes wrong before the port's own file is opened (its lock file can't be made for a name that is
// too long, say) as a permission error or in the system's words: the file itself says whether it is there.
bool portMissing(const QSerialPort &port)
{
    return ::access(portPath(port).constData(), F_OK) != 0 && errno != EACCES;
}
#endif

// Qt reports a port held by another program (its lock file, or TIOCEXCL) as a permission error too; the file's
// own access bits tell the two apart.
ExchangeError::Kind permissionKind(const QSerialPort &port)
{
#ifdef Q_OS_UNIX
    if (::access(portPath(port).constData(), R_OK | W_OK) == 0)
        return ExchangeError::PortBusy;
#else
    Q_UNUSED(port)
#endif
#ifdef Q_OS_WIN
    // Windows has no access rights on a COM port: it reports a port another program holds as access denied.
    return ExchangeError::PortBusy;
#else
    return ExchangeError::PortAccessDenied;
#endif
}

ExchangeError openError(const QSerialPort &port, const QString &where)
{
    const QString detail = port.errorString();
#ifdef Q_OS_UNIX
    if (portMissing(port))
        return ExchangeError(ExchangeError::NoSuchPort, where, detail);
#endif
    switch (port.error()) {
    case QSerialPort::DeviceNotFoundError:
        return ExchangeError(ExchangeError::NoSuchPort, where, detail);
    case QSerialPort::PermissionError:
        return ExchangeError(permissionKind(port), where, detail);
    case QSerialPort::OpenError:
        return ExchangeError(ExchangeError::PortBusy, where, detail);
    default:
        return ExchangeError(ExchangeError::PortOpenFailed, where, detail);
    }
}

} // namespace

OpenedLine open(const Settings &settings, int budgetMs)
{
    OpenedLine line;
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(settings.portName);
    {
        // A Windows driver can hold the thread in CreateFile or a settings call for as long as it likes: the
        // watchdog ends such a call when the open's own budget (a floor of its own, so a small timeout= limits
        // the wait for the reply and not the driver) is spent.
        const int openBudget = SerialGuard::openBudgetMs(budgetMs);
        bool tooLong = false;
        {
            SerialGuard::Watchdog watchdog(openBudget);
            const SerialGuard::DriverCall call(settings.where, openBudget);
            if (port->open(QIODevice::ReadWrite)) {
                watchdog.cancelIoOf(*port);
                line.error = applyLineSettings(*port, settings);
                SerialGuard::setShortTimeouts(*port, openBudget); // a write on a stopped line gives up
            }
            tooLong = watchdog.fired();
        }
        if (tooLong) {
            line.error = ExchangeError(ExchangeError::OpenTooLong, settings.where, QString(), openBudget);
            if (port->isOpen())
                SerialGuard::closeGuarded(*port); // its settings are half made
        }
    }
    if (!port->isOpen() && !line.error.isError())
        line.error = openError(*port, settings.where);
    else if (port->isOpen())
        port->clear(QSerialPort::Input); // whatever waited on the line belongs to nobody's request
    line.device = std::move(port);
    return line;
}

bool lost(const QSerialPort *port)
{
    if (!port)
        return false;
    switch (port->error()) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
        return true;
    default:
        return false;
    }
}

ExchangeError lostError(const QSerialPort &port, const QString &where)
{
    switch (port.error()) {
    case QSerialPort::ResourceError:
        return ExchangeError(ExchangeError::PortLost, where, port.errorString());
    case QSerialPort::ReadError:
        // On Linux a line that hangs up (a pseudo-terminal's other end closed, an adapter gone) reads as the end
        // of its data, and Qt reports a read error whose text is whatever errno held before: not worth showing.
        return ExchangeError(ExchangeError::PortLost, where);
    case QSerialPort::WriteError:
        return ExchangeError(ExchangeError::WriteFailed, where, port.errorString());
    default:
        return ExchangeError();
    }
}

} // namespace SerialLine
