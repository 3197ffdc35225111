#include "remembered.h"

#include <QSettings>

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

} // namespace

QStringList add(QStringList list, const QString &conn)
{
    list.removeAll(QString());
    if (!conn.isEmpty()) {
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

void rememberConnection(const QString &conn)
{
    const QStringList before = connections();
    const QStringList after = add(before, conn);
    if (after != before)
        store().setValue(connectionsKey, after);
}

int liveInterval(int fallback)
{
    bool ok = false;
    const int ms = store().value(intervalKey).toInt(&ok);
    return ok && ms > 0 ? ms : fallback;
}

void setLiveInterval(int ms)
{
    store().setValue(intervalKey, ms);
}

} // namespace Remembered
