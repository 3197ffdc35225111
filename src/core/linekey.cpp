#include "linekey.h"

#include "connection.h"
#include "textrules.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>

namespace LineKey {

QString of(const QString &connection)
{
    return ofDevice(Connection::parse(connection).dev);
}

QString ofDevice(const QString &dev)
{
    if (dev.isEmpty())
        return QString();
    const Connection::Target target = Connection::target(dev);
    if (target.kind == Connection::Target::Tcp) {
        QString host = target.host.toLower();
        const QHostAddress address(host);
        if (!address.isNull())
            host = address.toString();
        return QStringLiteral("tcp:") + TextRules::endpoint(host, target.port);
    }
    QString name = target.portName;
    // Windows' own spelling of a port's device, which its short name stands for.
    if (name.startsWith(QLatin1String("\\\\.\\")))
        name = name.mid(4);
    static const QRegularExpression com(QStringLiteral("^com\\d+$"), QRegularExpression::CaseInsensitiveOption);
    if (com.match(name).hasMatch())
        return QStringLiteral("serial:") + name.toUpper();
#ifdef Q_OS_WIN
    return QStringLiteral("serial:") + name.toUpper();
#else
    // The serial port opens a bare name in /dev, as the link does.
    if (!name.startsWith(QLatin1Char('/')))
        name = QStringLiteral("/dev/") + name;
    const QString canonical = QFileInfo(name).canonicalFilePath();
    return QStringLiteral("serial:") + (canonical.isEmpty() ? name : canonical);
#endif
}

} // namespace LineKey
