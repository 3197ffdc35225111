#include "connectioncompleter.h"

#include "portlist.h"
#include "remembered.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStandardItemModel>

namespace {

constexpr int RememberedRole = Qt::UserRole + 1;

} // namespace

ConnectionCompleter::ConnectionCompleter(QLineEdit *field)
    : QObject(field), mField(field), mModel(new QStandardItemModel(this)), mCompleter(new QCompleter(mModel, this))
{
    mCompleter->setObjectName(QStringLiteral("connectionCompleter"));
    mCompleter->setWidget(field);
    mCompleter->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    mCompleter->setCompletionRole(Qt::UserRole);
    connect(mCompleter, qOverload<const QModelIndex &>(&QCompleter::activated), this,
            [this](const QModelIndex &index) { mField->setText(index.data(Qt::UserRole).toString()); });
    field->installEventFilter(this);
    mCompleter->popup()->installEventFilter(this);
    connect(field, &QLineEdit::textEdited, this, [this](const QString &text) {
        // Offered right after "dev=" is typed; typing on closes the list again, so it never stands in the way.
        if (text.endsWith(QLatin1String("dev=")))
            open();
        else if (mCompleter->popup()->isVisible())
            mCompleter->popup()->hide();
    });
}

void ConnectionCompleter::open()
{
    const QStringList remembered = Remembered::connections();
    const QVector<PortList::Entry> entries = PortList::entries(mField->text(), remembered, PortList::available());
    mModel->clear();
    for (const PortList::Entry &entry : entries) {
        auto *item =
            new QStandardItem(entry.label.isEmpty() ? entry.text : entry.text + QStringLiteral("  ") + entry.label);
        item->setData(entry.text, Qt::UserRole);
        item->setToolTip(entry.label);
        item->setData(remembered.contains(entry.text), RememberedRole);
        mModel->appendRow(item);
    }
    if (mModel->rowCount() == 0)
        return;
    mCompleter->setCompletionPrefix(QString());
    mCompleter->complete();
}

bool ConnectionCompleter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == mCompleter->popup() && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete) {
        const QModelIndex index = mCompleter->popup()->currentIndex();
        // Only what was remembered can be forgotten; a port that is present stays on offer.
        if (index.isValid() && index.data(RememberedRole).toBool()) {
            const bool ok = Remembered::forgetConnection(index.data(Qt::UserRole).toString());
            mCompleter->completionModel()->removeRow(index.row());
            mModel->removeRow(index.row());
            emit forgotten(ok);
        }
        return true;
    }
    if (watched == mField && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Down && !mCompleter->popup()->isVisible()) {
        open();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
