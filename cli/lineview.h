#pragma once

#include "devicehealth.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// What quilvex-cli --addresses writes about a line of devices: the overview table, its rows, the records of lost
// and back, and the exit status of a round. Pure: health in, bytes out. Everything that came from the device or
// the command line is marked (Connection::visible, the page's "?"), so nothing of it can act on the terminal.
namespace Cli {

// "1,5,7-9": addresses from 0 to 255, each once and in order; nullopt-like false for anything else (an empty
// item, a range the wrong way round, a sign, a blank).
bool parseAddressList(const QString &text, QList<int> *addresses);
// Whether a connection string names an address itself ("adr=5" as an item of its own).
bool namesAddress(const QString &connection);

// How long ago: "0.4 s", "12 s", "3 min", "2 h"; "-" for a negative time (never).
QString ageText(qint64 ms);

// A page's first line as the table shows it: its text without colour, control characters as "?".
QString firstLine(const QByteArray &frame);

// One device's row of the table, within 80 columns: address, state, age of its last page, the last exchange's
// latency, its pages, its failures, and the page's first line (a device without a page: its last failure).
QString lineRow(const DeviceHealth &health, const QDateTime &now);
// The column heads above the rows.
QString lineRowHead();

// What the table shows above and below its rows.
struct LineView {
    QString connection;  // the line's string, as given
    int intervalMs = -1; // -1: one round
    qint64 roundMs = -1; // how long the last round took; -1: none yet
    QDateTime now;
    QList<DeviceHealth> devices;
    QStringList events; // the last lost and back, newest last
};
// The whole table: a title line, the heads, a row per device and the events, each line within 80 columns.
QByteArray lineTable(const LineView &view);

// A lost or back as the operator reads it: "adr=5 lost (no page for 3.0 s)", "adr=5 back (after 12 s)".
QString lineEvent(bool lost, int address, qint64 goneMs);
// The same as a JSON record: {"time", "event": "lost" or "back", "address", "gone_ms"}.
QByteArray lineEventJson(bool lost, int address, qint64 goneMs, const QDateTime &time);
// A failed exchange of the line as JSON: the single address's failure record with the address asked.
QByteArray lineFailureJson(int address, const QString &message, int status, const QDateTime &time);

// The exit status for an exchange with address: 0 for a page of its own, the failure's status as for one address,
// and 1 (no reply of its own) for a page that names another address.
int lineStatus(int address, const ExchangeResult &result);
// The worst of several statuses: 4 (could not open) before 3 (a bad reply) before 1 (no reply) before 0.
int worstStatus(const QList<int> &statuses);

} // namespace Cli
