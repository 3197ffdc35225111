#pragma once

#include "pagehistory.h"
#include "pagesaver.h"

#include <QObject>
#include <QPoint>

class ExchangeController;
class PageDisplay;
class QAction;
class QMenu;
class QTextBrowser;
class QWidget;

// What the operator does with the page shown, beside asking for the next one: save it (Ctrl+S), copy it whole
// (Ctrl+C with nothing selected), and look back through the pages of this run (Alt+Left, Alt+Right), also from
// the display's context menu. Every page from the device passes through arrived(); while the operator looks back,
// a live refresh's page is kept but not shown (the page looked at stays), and a page the operator asked for returns
// to the newest.
class PageActions : public QObject
{
    Q_OBJECT

public:
    // The keys act anywhere in window; the display's context menu gets the actions.
    PageActions(ExchangeController &controller, QTextBrowser *browser, PageDisplay *display, QWidget *window);

    // The frame of a page from the device (header, text, CRC), from the controller's exchange that just ended, and
    // its HTML for the display's fallback; only the frame is kept. True when it is shown; false while the operator
    // looks back at an earlier page.
    bool arrived(const QByteArray &frame, const QString &html);

    const PageHistory &history() const { return mHistory; }
    // While looking back, which page is shown: "3 back of 100 · 14:02:11" (steps from the newest and how many were
    // kept, as when the operator last stepped, and when it came), or "Oldest of 100 · 14:02:11" once it is the
    // oldest kept; else empty. Brief: "3 back", "Oldest", for when the message needs the room.
    QString positionText(bool brief = false) const;

    // Saves the page shown to a file, in the format its suffix names, else in fallback; the status bar says how
    // it went. False when there is no page or it could not be written.
    bool saveTo(const QString &fileName, PageSaver::Format fallback);
    // Asks for a file and saves there the page shown when asked.
    void save();
    // The whole page shown onto the clipboard, as text and HTML.
    void copyPage();
    // Ctrl+C: the selection, when the display has one, else the whole page.
    void copy();
    void back();
    void forward();

    // The display's context menu at pos (viewport coordinates): the display's own items, then these actions and
    // any added with addToMenu. The caller owns it.
    QMenu *createContextMenu(const QPoint &pos);
    // Another control that belongs in the display's context menu.
    void addToMenu(QAction *action);

signals:
    // For the status bar: what a save did, and the file it is about, as the text names it.
    void message(const QString &text, const QString &file);
    // Looking back began, ended, or positionText() may say something else.
    void lookBackChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool write(const QString &fileName, PageSaver::Format fallback, const PageHistory::Page &page,
               const QImage &picture);
    void showCurrent();
    void stepped();
    void updateActions();

    ExchangeController &mController;
    QTextBrowser *mBrowser;
    PageDisplay *mDisplay;
    QWidget *mWindow;
    PageHistory mHistory;
    bool mLiveExchange = false; // the running (or last) exchange is a live refresh

    QAction *mSave;
    QAction *mCopyPage;
    QAction *mBack;
    QAction *mForward;
    QList<QAction *> mMenuActions;

    // The save dialog's folder and filter, kept for the run.
    QString mSaveFolder;
    int mSaveFilter = 0;
};
