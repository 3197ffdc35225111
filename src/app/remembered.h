#pragma once

#include <QString>
#include <QStringList>

// What the window keeps between starts, in QSettings (organisation "Quilvex", application "quilvex"; on Linux
// $XDG_CONFIG_HOME/Quilvex/quilvex.conf): the last connection strings and the live-view interval. Nothing else
// about the device is stored.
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

} // namespace Remembered
