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

// A line's group: its key made safe as one level of keys (a key holds "/", which QSettings reads as levels).
QString lineGroup(const QString &lineKey)
{
    return QStringLiteral("lines/") + QString::fromLatin1(lineKey.toUtf8().toPercentEncoding());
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

QString lineAddresses(const QString &lineKey)
{
    return store().value(lineGroup(lineKey) + QStringLiteral("/addresses")).toString().left(MaxConnectionLength);
}

bool setLineAddresses(const QString &lineKey, const QString &addresses)
{
    return lineAddresses(lineKey) == addresses ||
           write(lineGroup(lineKey) + QStringLiteral("/addresses"), addresses.left(MaxConnectionLength));
}

QMap<int, QString> lineNames(const QString &lineKey)
{
    QSettings settings = store();
    settings.beginGroup(lineGroup(lineKey) + QStringLiteral("/names"));
    QMap<int, QString> names;
    const QStringList keys = settings.childKeys();
    for (const QString &key : keys) {
        bool ok = false;
        const int address = key.toInt(&ok);
        const QString name = settings.value(key).toString().left(MaxNameLength);
        if (ok && address >= 0 && address <= 255 && !name.isEmpty())
            names.insert(address, name);
    }
    return names;
}

bool setLineName(const QString &lineKey, int address, const QString &name)
{
    QSettings settings = store();
    const QString key = lineGroup(lineKey) + QStringLiteral("/names/%1").arg(address);
    if (name.isEmpty())
        settings.remove(key);
    else
        settings.setValue(key, name.left(MaxNameLength));
    settings.sync();
    return settings.status() == QSettings::NoError;
}

} // namespace Remembered
