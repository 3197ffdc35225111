#include "pageactions.h"

#include "exchangecontroller.h"
#include "pagedisplay.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QStandardPaths>
#include <QTextBrowser>

namespace {

// The save dialog's filters, in the order of PageSaver::Format.
const PageSaver::Format filterFormats[] = {PageSaver::Format::Html, PageSaver::Format::Text, PageSaver::Format::Png};

} // namespace

PageActions::PageActions(ExchangeController &controller, QTextBrowser *browser, PageDisplay *display, QWidget *window)
    : QObject(window), mController(controller), mBrowser(browser), mDisplay(display), mWindow(window)
{
    setObjectName(QStringLiteral("pageActions"));
    connect(&controller, &ExchangeController::started, this,
            [this](int, const QString &, bool live) { mLiveExchange = live; });

    const auto action = [this](const QString &name, const QString &text, const QKeySequence &key,
                               void (PageActions::*slot)()) {
        auto *a = new QAction(text, mWindow);
        a->setObjectName(name);
        a->setShortcut(key);
        a->setShortcutContext(Qt::WindowShortcut);
        connect(a, &QAction::triggered, this, slot);
        // Added to the window, so the key works wherever the focus is in it.
        mWindow->addAction(a);
        mMenuActions.append(a);
        return a;
    };
    mSave = action(QStringLiteral("savePage"), tr("Save\u2026"), QKeySequence::Save, &PageActions::save);
    // Ctrl+C belongs to the selection first (copy()); the menu's item always takes the whole page.
    mCopyPage = action(QStringLiteral("copyPage"), tr("Copy page"), QKeySequence(), &PageActions::copyPage);
    mBack = action(QStringLiteral("pageBack"), tr("Back"), QKeySequence(Qt::ALT | Qt::Key_Left), &PageActions::back);
    mForward = action(QStringLiteral("pageForward"), tr("Forward"), QKeySequence(Qt::ALT | Qt::Key_Right),
                      &PageActions::forward);
    connect(new QShortcut(QKeySequence::Copy, mWindow), &QShortcut::activated, this, &PageActions::copy);

    // A line edit takes Ctrl+C for itself even with nothing selected, when it has nothing to copy.
    for (QLineEdit *field : mWindow->findChildren<QLineEdit *>())
        field->installEventFilter(this);

    mBrowser->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(mBrowser, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        QMenu *menu = createContextMenu(pos);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(mBrowser->viewport()->mapToGlobal(pos));
    });
    updateActions();
}

bool PageActions::arrived(const QByteArray &frame, const QString &html)
{
    // A page the operator asked for returns to the newest; a live refresh does not pull the operator forward.
    const bool follow = !mLiveExchange;
    const bool wasLookingBack = mHistory.isLookingBack();
    const bool shown = mHistory.add({frame, QDateTime::currentDateTime(), mController.connection()}, follow);
    if (shown)
        mDisplay->show(frame, html);
    updateActions();
    if (wasLookingBack)
        emit lookBackChanged(); // ended, or the page looked at is now the oldest
    return shown;
}

QString PageActions::positionText(bool brief) const
{
    if (!mHistory.isLookingBack())
        return QString();
    if (brief)
        return mHistory.isOldest() ? tr("Oldest") : tr("%1 back").arg(mHistory.stepsBack());
    const QString time = mHistory.current().time.toString(QStringLiteral("HH:mm:ss"));
    if (mHistory.isOldest())
        return tr("Oldest of %1 \u00b7 %2").arg(mHistory.keptWhenStepped()).arg(time);
    return tr("%1 back of %2 \u00b7 %3").arg(mHistory.stepsBack()).arg(mHistory.keptWhenStepped()).arg(time);
}

bool PageActions::saveTo(const QString &fileName, PageSaver::Format fallback)
{
    if (mHistory.isEmpty())
        return false;
    // The picture is what the display shows now, which is the page shown.
    return write(fileName, fallback, mHistory.current(), mBrowser->grab().toImage());
}

bool PageActions::write(const QString &fileName, PageSaver::Format fallback, const PageHistory::Page &page,
                        const QImage &picture)
{
    QString error;
    const QString shown = QDir::toNativeSeparators(fileName);
    if (!PageSaver::save(fileName, PageSaver::formatOf(fileName, fallback), page.frame, picture, &error)) {
        emit message(tr("Cannot save %1: %2").arg(shown, error), shown);
        return false;
    }
    emit message(tr("Saved %1").arg(shown), shown);
    return true;
}

void PageActions::save()
{
    if (mHistory.isEmpty())
        return;
    // The page and picture of the moment Ctrl+S was pressed: live view may show another while the dialog is open.
    const PageHistory::Page page = mHistory.current();
    const QImage picture = mBrowser->grab().toImage();
    const QStringList filters{tr("HTML page (*.html *.htm)"), tr("Text (*.txt)"), tr("Picture (*.png)")};
    if (mSaveFolder.isEmpty()) {
        mSaveFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (mSaveFolder.isEmpty())
            mSaveFolder = QDir::homePath();
    }
    QFileDialog dialog(mWindow, tr("Save the page"), mSaveFolder);
    dialog.setObjectName(QStringLiteral("saveDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filters.at(mSaveFilter));
    // A name typed without a suffix gets the chosen filter's.
    const auto filterIndex = [&filters](const QString &filter) { return qMax(0, int(filters.indexOf(filter))); };
    dialog.setDefaultSuffix(PageSaver::suffix(filterFormats[mSaveFilter]));
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString &filter) {
        dialog.setDefaultSuffix(PageSaver::suffix(filterFormats[filterIndex(filter)]));
    });
    const QString name = QStringLiteral("page-") + page.time.toString(QStringLiteral("yyyyMMdd-HHmmss")) +
                         QLatin1Char('.') + PageSaver::suffix(filterFormats[mSaveFilter]);
    dialog.selectFile(name);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString fileName = dialog.selectedFiles().constFirst();
    mSaveFilter = filterIndex(dialog.selectedNameFilter());
    mSaveFolder = QFileInfo(fileName).absolutePath();
    write(fileName, filterFormats[mSaveFilter], page, picture);
}

void PageActions::copyPage()
{
    if (mHistory.isEmpty())
        return;
    const PageHistory::Page &page = mHistory.current();
    QGuiApplication::clipboard()->setMimeData(PageSaver::mimeData(page.frame));
}

void PageActions::copy()
{
    if (mBrowser->textCursor().hasSelection())
        mDisplay->copy();
    else
        copyPage();
}

void PageActions::back()
{
    if (mHistory.back())
        stepped();
}

void PageActions::forward()
{
    if (mHistory.forward())
        stepped();
}

QMenu *PageActions::createContextMenu(const QPoint &pos)
{
    QMenu *menu = mDisplay->createContextMenu(pos);
    menu->addSeparator();
    menu->addActions(mMenuActions);
    return menu;
}

void PageActions::addToMenu(QAction *action)
{
    mMenuActions.append(action);
}

bool PageActions::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy)) {
        const auto *field = qobject_cast<QLineEdit *>(watched);
        // Not taken by the field: the window's Ctrl+C copies the page.
        if (field && !field->hasSelectedText()) {
            event->ignore();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void PageActions::showCurrent()
{
    const PageHistory::Page &page = mHistory.current();
    // Built from the frame without the rich-text parser; a page like the one shown costs nothing.
    mDisplay->show(page.frame, QString());
}

void PageActions::stepped()
{
    showCurrent();
    updateActions();
    emit lookBackChanged();
}

void PageActions::updateActions()
{
    mSave->setEnabled(!mHistory.isEmpty());
    mCopyPage->setEnabled(!mHistory.isEmpty());
    mBack->setEnabled(mHistory.canGoBack());
    mForward->setEnabled(mHistory.canGoForward());
}
