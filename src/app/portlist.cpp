/*
 * Turns the serial ports found on the system into completions for a connection string. Ports are
 * read afresh with a one-line description each, and on Linux the stable names are gathered as
 * links and slotted in beside the ports they resolve to. That list is then combined with the
 * remembered strings, matching on the exact text. Nothing is kept between calls: each step takes
 * lists by value or reference and returns a new one.
 */
#include "portlist.h"

#include "connection.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSet>

namespace PortList {

QString describe(const QString &description, const QString &manufacturer, const QString &serialNumber, bool hasIds,
                 quint16 vid, quint16 pid)
{
    QStringList facts;
    // Facts are compared trimmed, so a manufacturer equal to the description is listed once.
    for (const QString &fact : {description, manufacturer})
        if (!fact.trimmed().isEmpty() && !facts.contains(fact.trimmed()))
            facts << fact.trimmed();
    if (!serialNumber.trimmed().isEmpty())
        facts << QStringLiteral("S/N ") + serialNumber.trimmed();
    // Padded to four hex digits: vid 1027 and pid 24577 give "0403:6001".
    if (hasIds)
        facts << QStringLiteral("%1:%2").arg(vid, 4, 16, QLatin1Char('0')).arg(pid, 4, 16, QLatin1Char('0'));
    return facts.join(QStringLiteral(", "));
}

QVector<Port> merge(const QVector<Port> &ports, const QVector<Link> &links)
{
    QVector<Port> out;
    QSet<QString> seen;
    auto add = [&](const Port &port) {
        if (!seen.contains(port.path)) {
            seen.insert(port.path);
            out << port;
        }
    };
    auto linkPort = [](const Link &link, const QString &targetLabel) {
        const QString label = QStringLiteral("\u2192 ") + link.target;
        return Port{link.path, targetLabel.isEmpty() ? label : label + QStringLiteral(", ") + targetLabel};
    };
    // Marks links already put beside their port, so that the last loop adds just those whose
    // target matched no port.
    QVector<bool> placed(links.size(), false);
    for (const Port &port : ports) {
        add(port);
        for (int i = 0; i < links.size(); ++i) {
            if (!placed[i] && links[i].target == port.path) {
                add(linkPort(links[i], port.label));
                placed[i] = true;
            }
        }
    }
    for (int i = 0; i < links.size(); ++i)
        if (!placed[i])
            add(linkPort(links[i], QString()));
    return out;
}

QVector<Entry> entries(const QString &current, const QStringList &remembered, const QVector<Port> &ports)
{
    QVector<Entry> out;
    QSet<QString> seen;
    for (const QString &text : remembered) {
        if (!text.isEmpty() && !seen.contains(text)) {
            seen.insert(text);
            out << Entry{text, QString()};
        }
    }
    for (const Port &port : ports) {
        const QString text = Connection::withDevice(current, port.path);
        if (!seen.contains(text)) {
            seen.insert(text);
            out << Entry{text, port.label, true};
            continue;
        }
        // The string is already listed. A remembered entry takes this port's label in place; one
        // already marked as a port keeps the label it got first.
        for (Entry &entry : out) {
            if (entry.text == text && !entry.port) {
                entry.port = true;
                entry.label = port.label;
            }
        }
    }
    return out;
}

QVector<Entry> forget(QVector<Entry> entries, int row)
{
    // A row outside the list changes nothing.
    if (row >= 0 && row < entries.size() && !entries.at(row).port)
        entries.remove(row);
    return entries;
}

QVector<Port> available()
{
    QVector<Port> ports;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        ports << Port{info.systemLocation(), describe(info.description(), info.manufacturer(), info.serialNumber(),
                                                      info.hasVendorIdentifier() && info.hasProductIdentifier(),
                                                      info.vendorIdentifier(), info.productIdentifier())};
    }
    QVector<Link> links;
#ifdef Q_OS_LINUX
    // Names that stay the same whichever order adapters are plugged in, so they are worth remembering.
    const QDir byId(QStringLiteral("/dev/serial/by-id"));
    // System is needed because these links lead to device nodes, which Files alone leaves out. A
    // missing directory gives an empty list.
    const auto names = byId.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        const QString path = byId.filePath(name);
        // Resolved to the real device path, since merge() compares it with the port's path as
        // plain text.
        links << Link{path, QFileInfo(path).canonicalFilePath()};
    }
#endif
    return merge(ports, links);
}

} // namespace PortList
