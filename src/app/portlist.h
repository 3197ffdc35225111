#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// What the connection field offers: the remembered strings and the serial ports present now.
namespace PortList {

// A serial port as the list shows it: the path that goes after "dev=" and what is known about it.
struct Port {
    QString path;
    QString label;
    bool operator==(const Port &o) const { return path == o.path && label == o.label; }
};

// One completion: the whole connection string it puts into the field, the text shown beside it, and whether a
// port present now gives that string (a remembered string may be one too).
struct Entry {
    QString text;
    QString label;
    bool port = false;
    bool operator==(const Entry &o) const { return text == o.text && label == o.label && port == o.port; }
};

// A stable name for a port (Linux: /dev/serial/by-id/...) and the device it points to.
struct Link {
    QString path;
    QString target;
};

// "FT232R USB UART, FTDI, S/N A1B2C3, 0403:6001": the non-empty facts joined; hasIds says vid and pid are known.
QString describe(const QString &description, const QString &manufacturer, const QString &serialNumber, bool hasIds,
                 quint16 vid, quint16 pid);

// The ports with each link placed right after the port it points to (or at the end, when that port is not
// listed), labelled with its target; a path already listed is not repeated.
QVector<Port> merge(const QVector<Port> &ports, const QVector<Link> &links);

// The completions: the remembered strings first (most recent first), then the current string with each port in
// place of its device, keeping its other items. No string appears twice: a port's string that is remembered too
// stays in the remembered place, marked as a port, with the port's label.
QVector<Entry> entries(const QString &current, const QStringList &remembered, const QVector<Port> &ports);

// The completions after Delete on entries[row] has forgotten its remembered string: the entry goes, unless a
// present port gives it, which stays on offer.
QVector<Entry> forget(QVector<Entry> entries, int row);

// The serial ports present now, read afresh: QSerialPortInfo, plus /dev/serial/by-id on Linux.
QVector<Port> available();

} // namespace PortList
