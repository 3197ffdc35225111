#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// What the window keeps between starts, in QSettings (organisation "Quilvex", application "quilvex"; on Linux
// $XDG_CONFIG_HOME/Quilvex/quilvex.conf): the last connection strings, the live-view interval, and for each line
// the line view has shown its addresses and the names given to its devices. Nothing else about the devices is
// stored.
namespace Remembered {

constexpr int MaxConnections = 10;
// A longer string is not kept: no operator types one, and the field would cut it anyway.
constexpr int MaxConnectionLength = 4096;

// list with conn in front and no other copy of it, cut to MaxConnections. Empty strings and strings longer than
// MaxConnectionLength are not kept.
QStringList add(QStringList list, const QString &conn);

// The remembered strings, most recent first.
QStringList connections();
// Puts conn in front of the remembered strings; writes only when that changes them. False when the settings
// could not be written.
bool rememberConnection(const QString &conn);
// Removes conn from the remembered strings. False when the settings could not be written.
bool forgetConnection(const QString &conn);

// The live-view interval in ms: the stored one when it is a number from minimum to maximum, else fallback. A
// stored value that is not such a number (hand-edited, from another version) goes into unusable, as it is
// written, for the operator to hear of; unusable is left empty when nothing or a good number is stored.
int liveInterval(int fallback, int minimum, int maximum, QString *unusable = nullptr);
// False when the settings could not be written.
bool setLiveInterval(int ms);

// A line's addresses as the operator typed them ("1, 5, 7-9"), by the line's key (LineKey::of); empty when none
// are stored.
QString lineAddresses(const QString &lineKey);
// False when the settings could not be written.
bool setLineAddresses(const QString &lineKey, const QString &addresses);
// The names given to a line's devices, by address; at most MaxNameLength characters each.
constexpr int MaxNameLength = 64;
QMap<int, QString> lineNames(const QString &lineKey);
// An empty name forgets the address's name. False when the settings could not be written.
bool setLineName(const QString &lineKey, int address, const QString &name);

} // namespace Remembered
