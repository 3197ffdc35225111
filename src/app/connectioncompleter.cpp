/*
 * Offers connection strings in a popup under a line edit. open() takes a fresh snapshot into
 * mEntries and fill() turns it into model rows, row n being entry n, which deletion relies on.
 * Each row shows display text but carries the raw string in Qt::UserRole, and the raw string is
 * what reaches the field or is forgotten. One event filter serves both the field and the popup.
 */
#include "connectioncompleter.h"

#include "connection.h"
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
    // setWidget() only places the popup; unlike QLineEdit::setCompleter() it does not complete on
    // each key, so the list appears through open() alone.
    mCompleter->setWidget(field);
    mCompleter->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    mCompleter->setCompletionRole(Qt::UserRole);
    // setText() does not emit textEdited, so a chosen entry cannot open the list again.
    connect(mCompleter, qOverload<const QModelIndex &>(&QCompleter::activated), this,
            [this](const QModelIndex &index) { mField->setText(index.data(Qt::UserRole).toString()); });
    field->installEventFilter(this);
    // The filter installed last runs first, so Delete arrives here before the completer's own
    // filter on the popup.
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
    mEntries = PortList::entries(mField->text(), remembered, PortList::available());
    fill(remembered);
    if (mModel->rowCount() == 0)
        return;
    mCompleter->setCompletionPrefix(QString());
    mCompleter->complete();
}

void ConnectionCompleter::fill(const QStringList &remembered)
{
    mModel->clear();
    for (const PortList::Entry &entry : qAsConst(mEntries)) {
        // One line each, whatever a remembered string holds.
        const QString text = Connection::visible(entry.text);
        auto *item = new QStandardItem(entry.label.isEmpty() ? text : text + QStringLiteral("  ") + entry.label);
        item->setData(entry.text, Qt::UserRole);
        item->setToolTip(entry.label);
        item->setData(remembered.contains(entry.text), RememberedRole);
        mModel->appendRow(item);
    }
}

bool ConnectionCompleter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == mCompleter->popup() && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete) {
        const QModelIndex index = mCompleter->popup()->currentIndex();
        // Only what was remembered can be forgotten; a port that is present stays on offer.
        if (index.isValid() && index.data(RememberedRole).toBool()) {
            // Row and string are taken before fill(), which clears the model and leaves index
            // invalid.
            const int row = index.row();
            const bool ok = Remembered::forgetConnection(index.data(Qt::UserRole).toString());
            mEntries = PortList::forget(mEntries, row);
            fill(Remembered::connections());
            QAbstractItemView *popup = mCompleter->popup();
            // Refilling loses the selection. Deleting row 2 of 3 leaves two rows, and min(2, 1)
            // selects the new last one.
            if (mModel->rowCount() == 0)
                popup->hide();
            else
                popup->setCurrentIndex(mCompleter->completionModel()->index(qMin(row, mModel->rowCount() - 1), 0));
            emit forgotten(ok);
        }
        // Delete is swallowed even when nothing was forgotten; otherwise the completer would pass
        // it on to the field.
        return true;
    }
    if (watched == mField && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Down && !mCompleter->popup()->isVisible()) {
        open();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
