#include "remembered.h"

#include <QSettings>

#include <algorithm>

namespace Remembered {

namespace {

const QString connectionsKey = QStringLiteral("connections");
const QString intervalKey = QStringLiteral("live/interval");

QSettings store()
{
    // Named here rather than taken from the application object, so tests and tools that link the window read
    // and write the same file as the tool.
    return QSettings(QStringLiteral("Quilvex"), QStringLiteral("quilvex"));
}

// Writes value under key and says whether it reached the file.
bool write(const QString &key, const QVariant &value)
{
    QSettings settings = store();
    settings.setValue(key, value);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

} // namespace

QStringList add(QStringList list, const QString &conn)
{
    list.removeAll(QString());
    list.erase(
        std::remove_if(list.begin(), list.end(), [](const QString &s) { return s.size() > MaxConnectionLength; }),
        list.end());
    if (!conn.isEmpty() && conn.size() <= MaxConnectionLength) {
        list.removeAll(conn);
        list.prepend(conn);
    }
    while (list.size() > MaxConnections)
        list.removeLast();
    return list;
}

QStringList connections()
{
    return add(store().value(connectionsKey).toStringList(), QString());
}

bool rememberConnection(const QString &conn)
{
    const QStringList before = connections();
    const QStringList after = add(before, conn);
    return after == before || write(connectionsKey, after);
}

bool forgetConnection(const QString &conn)
{
    QStringList list = connections();
    return list.removeAll(conn) == 0 || write(connectionsKey, list);
}

int liveInterval(int fallback, int minimum, int maximum, QString *unusable)
{
    const QVariant value = store().value(intervalKey);
    if (!value.isValid())
        return fallback;
    bool ok = false;
    // As a 64-bit number, so that a value beyond any int is told as it is, not as what it wraps to. Neither
    // bound is a good guess for a value outside them: the nearest to 0 floods a device, the other stops live
    // view for a day.
    const qlonglong ms = value.toLongLong(&ok);
    if (ok && ms >= minimum && ms <= maximum)
        return int(ms);
    if (unusable)
        *unusable = value.toString();
    return fallback;
}

bool setLiveInterval(int ms)
{
    return write(intervalKey, ms);
}

} // namespace Remembered
