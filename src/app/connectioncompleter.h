#pragma once

#include "portlist.h"

#include <QObject>

class QCompleter;
class QLineEdit;
class QStandardItemModel;

// The list under the connection field: the remembered strings and the serial ports present now, read afresh each
// time it opens. It opens on Down and right after "dev=" is typed; choosing an entry puts it in the field, Delete
// on a remembered entry forgets it.
class ConnectionCompleter : public QObject
{
    Q_OBJECT

public:
    explicit ConnectionCompleter(QLineEdit *field);

    // Opens the list now, unless there is nothing to offer.
    void open();

signals:
    // A remembered entry was removed; ok is false when the settings could not be written.
    void forgotten(bool ok);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Puts mEntries into the list; remembered tells which of them Delete can forget.
    void fill(const QStringList &remembered);

    QVector<PortList::Entry> mEntries;
    QLineEdit *mField;
    QStandardItemModel *mModel;
    QCompleter *mCompleter;
};
