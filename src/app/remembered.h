#pragma once

#include <QString>
#include <QStringList>

// What the window keeps between starts, in QSettings (organisation "Quilvex", application "quilvex"; on Linux
// $XDG_CONFIG_HOME/Quilvex/quilvex.conf): the last connection strings and the live-view interval. Nothing else
// about the device is stored.
namespace Remembered {

constexpr int MaxConnections = 10;

// list with conn in front and no other copy of it, cut to MaxConnections. Empty strings are not kept.
QStringList add(QStringList list, const QString &conn);

// The remembered strings, most recent first.
QStringList connections();
// Puts conn in front of the remembered strings; writes only when that changes them.
void rememberConnection(const QString &conn);

// The live-view interval in ms, or fallback when none is stored.
int liveInterval(int fallback);
void setLiveInterval(int ms);

} // namespace Remembered
