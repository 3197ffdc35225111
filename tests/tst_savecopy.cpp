// Saving and copying the page, and looking back through the pages of this run: the real window (offscreen)
// against the real quilvex-device process, and the real quilvex-cli for what the text and the HTML must be.
#include "devicefixture.h"
#include "mythread.h"
#include "operatorwindow.h"
#include "pageactions.h"
#include "smalldisk.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <QtTest>

#include <functional>

#include <sys/stat.h>

namespace {

// What quilvex-cli prints for the device's current page, without colour.
QByteArray cliPage(const DeviceFixture &device, const QString &format)
{
    QProcess cli;
    cli.start(QStringLiteral(QUILVEX_CLI_BIN),
              {QStringLiteral("-c"), QStringLiteral("dev=%1;adr=127").arg(device.dev()), QStringLiteral("--format"),
               format, QStringLiteral("--color"), QStringLiteral("never")});
    if (!cli.waitForFinished(30000) || cli.exitCode() != 0)
        return QByteArray();
    return cli.readAllStandardOutput();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QRegularExpression
    positionPattern(QStringLiteral("^(\\d+ back|Oldest) of (\\d+) \u00b7 (\\d\\d:\\d\\d:\\d\\d)$"));

} // namespace

class TestSaveCopy : public QObject
{
    Q_OBJECT

    // The window against a device started with args, shown and active (window-wide keys need an active window).
    struct Stand {
        DeviceFixture device;
        OperatorWindow w;
        PageActions *actions = nullptr;

        bool start(const QStringList &args)
        {
            if (!device.start(DeviceFixture::lineArgs(false) + args + QStringList{QStringLiteral("--quiet")}))
                return false;
            w.conn->setText(QStringLiteral("dev=%1;adr=127").arg(device.dev()));
            actions = w.window.findChild<PageActions *>(QStringLiteral("pageActions"));
            w.window.show();
            QApplication::setActiveWindow(&w.window);
            return actions && QTest::qWaitForWindowActive(&w.window);
        }
        // Presses F5 and waits for a page other than the one shown.
        bool refresh()
        {
            const QString before = w.page();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
            return QTest::qWaitFor([&] { return !w.page().trimmed().isEmpty() && w.page() != before; }, 15000) &&
                   w.waitForExchangeEnd();
        }
        void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
        {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
        }
        QAction *action(const char *name) const { return w.window.findChild<QAction *>(QLatin1String(name)); }
        // Where looking back stands, beside the message; empty at the newest page.
        QString position() const
        {
            const auto *label = w.window.findChild<QLabel *>(QStringLiteral("lookBack"));
            // The label itself may show it shortened ("3 back") while a message needs the room.
            return label && !label->isHidden() ? actions->positionText() : QString();
        }
    };

    QTemporaryDir mDir;

private slots:
    void initTestCase()
    {
        QVERIFY(mDir.isValid());
        QSettings(QStringLiteral("Quilvex"), QStringLiteral("quilvex")).clear();
    }

    void saveAs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("fallback");
        QTest::addColumn<QString>("is"); // html, text or png
        QTest::newRow("html") << "page.html" << int(PageSaver::Format::Text) << "html";
        QTest::newRow("htm, upper case") << "PAGE.HTM" << int(PageSaver::Format::Png) << "html";
        QTest::newRow("txt") << "page.txt" << int(PageSaver::Format::Html) << "text";
        QTest::newRow("png") << "page.png" << int(PageSaver::Format::Text) << "png";
        QTest::newRow("other suffix: the filter's") << "page.log" << int(PageSaver::Format::Text) << "text";
        QTest::newRow("no suffix: the filter's") << "page" << int(PageSaver::Format::Html) << "html";
    }

    // The file's type picks what is written: the page's own HTML (MyThread::toHtml of its frame, as quilvex-cli
    // prints it), the CLI's text output, or the display's picture.
    void saveAs()
    {
        QFETCH(QString, name);
        QFETCH(int, fallback);
        QFETCH(QString, is);
        Stand s;
        // The same text on every exchange, so the CLI's exchange gets the page the window shows.
        QVERIFY(s.start({QStringLiteral("--frozen")}));
        QVERIFY(!s.action("savePage")->isEnabled());
        QVERIFY(s.refresh());
        QVERIFY(s.action("savePage")->isEnabled());

        const QString path = mDir.filePath(name);
        QVERIFY(s.actions->saveTo(path, PageSaver::Format(fallback)));
        QCOMPARE(s.w.status(), QStringLiteral("Saved %1").arg(path));
        const QByteArray saved = readFile(path);
        QVERIFY(!saved.isEmpty());
        if (is == QLatin1String("html")) {
            const QByteArray frame = s.actions->history().current().frame;
            QCOMPARE(saved, MyThread::toHtml(frame.constData(), frame.size()).toUtf8());
            QCOMPARE(saved + '\n', cliPage(s.device, QStringLiteral("html")));
        } else if (is == QLatin1String("text")) {
            QCOMPARE(saved, cliPage(s.device, QStringLiteral("text")));
            QVERIFY(QString::fromUtf8(saved).contains(QStringLiteral("\u0421\u0422\u0410\u041d\u0426\u0418\u042f 7")));
        } else {
            QImage picture;
            QVERIFY(picture.loadFromData(saved, "PNG"));
            const QImage shown = s.w.display->grab().toImage();
            QCOMPARE(picture.size(), shown.size());
            QCOMPARE(picture.convertToFormat(QImage::Format_RGB32), shown.convertToFormat(QImage::Format_RGB32));
        }
        QFile::remove(path);
    }

    // Ctrl+S asks for the file; a name without a suffix gets the chosen type's, and the file has the user's
    // default permissions.
    void saveFromTheDialog()
    {
        Stand s;
        QVERIFY(s.start({QStringLiteral("--frozen")}));
        QVERIFY(s.refresh());
        const mode_t oldMask = umask(027);
        QString title;
        whenDialogUp([&](QFileDialog *dialog) {
            title = dialog->windowTitle();
            auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
            // From "HTML page" down to "Text", as the operator picks it.
            QTest::keyClick(types, Qt::Key_Down);
            dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))
                ->setText(mDir.filePath(QStringLiteral("mine")));
            // Enter in the name field, as the operator confirms it.
            QTest::keyClick(dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")), Qt::Key_Return);
        });
        s.key(Qt::Key_S, Qt::ControlModifier);
        umask(oldMask);
        QCOMPARE(title, QStringLiteral("Save the page"));
        const QString path = mDir.filePath(QStringLiteral("mine.txt"));
        QCOMPARE(s.w.status(), QStringLiteral("Saved %1").arg(path));
        QCOMPARE(readFile(path), cliPage(s.device, QStringLiteral("text")));
        struct stat st = {};
        QCOMPARE(stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0640));
    }

    // Ctrl+S saves the page shown when it was pressed, though live view shows newer ones while the dialog is open.
    void saveWhatWasShown()
    {
        Stand s;
        QVERIFY(s.start({}));
        QVERIFY(s.refresh());
        const QString pressed = s.w.page();
        s.w.window.setLiveInterval(ExchangeController::MinLiveInterval);
        s.w.window.setLive(true);
        bool newer = false;
        whenDialogUp([&](QFileDialog *dialog) {
            newer = QTest::qWaitFor([&] { return s.w.page() != pressed; }, 15000);
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            name->setText(mDir.filePath(QStringLiteral("pressed.txt")));
            QTest::keyClick(name, Qt::Key_Return);
        });
        s.key(Qt::Key_S, Qt::ControlModifier);
        s.w.window.setLive(false);
        QVERIFY(newer);
        QCOMPARE(QString::fromUtf8(readFile(mDir.filePath(QStringLiteral("pressed.txt")))),
                 pressed + QLatin1Char('\n'));
        QVERIFY(s.w.waitForExchangeEnd());
    }

    // A file that cannot be written is said in the status bar, with the reason; nothing is left behind.
    void saveFails()
    {
        Stand s;
        QVERIFY(s.start({QStringLiteral("--frozen")}));
        QVERIFY(s.refresh());
        const QString path = mDir.filePath(QStringLiteral("no-such-folder/page.txt"));
        QVERIFY(!s.actions->saveTo(path, PageSaver::Format::Text));
        const QString prefix = QStringLiteral("Cannot save %1: ").arg(path);
        QVERIFY2(s.w.status().startsWith(prefix) && s.w.status().size() > prefix.size(), qPrintable(s.w.status()));
        QVERIFY(!QFileInfo::exists(path));
    }

    void saveOnAFullDisk_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("html") << "page.html";
        QTest::newRow("text") << "page.txt";
        QTest::newRow("png") << "page.png";
    }

    // On a disk that is full, saving fails with the system's reason and the earlier file stays as it was: it is
    // replaced whole or not at all. A small tmpfs of its own is the full disk (mounting it needs root).
    void saveOnAFullDisk()
    {
        QFETCH(QString, name);
        const SmallDisk disk(mDir.filePath(QStringLiteral("full-") + name));
        if (!disk.isMounted())
            QSKIP("mounting a small tmpfs needs root");

        const QString path = disk.filePath(name);
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        QVERIFY(earlier.write("the earlier file") > 0);
        earlier.close();
        QVERIFY(disk.fill());

        Stand s;
        QVERIFY(s.start({QStringLiteral("--frozen")}));
        QVERIFY(s.refresh());
        QVERIFY(!s.actions->saveTo(path, PageSaver::Format::Text));
        QCOMPARE(s.w.status(), QStringLiteral("Cannot save %1: No space left on device").arg(path));
        QCOMPARE(readFile(path), QByteArray("the earlier file"));
        QCOMPARE(QDir(disk.folder()).entryList(QDir::Files | QDir::Hidden).size(), 2); // no temporary file left behind
    }

    void copy_data()
    {
        QTest::addColumn<QString>("focus"); // display or field
        QTest::newRow("display") << "display";
        QTest::newRow("connection field") << "field";
    }

    // Ctrl+C with nothing selected copies the whole page as text and HTML, from the frame: the largest page wraps
    // in the display, which puts line separators into its own text, and none of them is copied.
    void copy()
    {
        QFETCH(QString, focus);
        Stand s;
        QVERIFY(s.start({QStringLiteral("--largest-page"), QStringLiteral("--frozen")}));
        QVERIFY(s.refresh());
        QVERIFY2(s.w.display->document()->toRawText().contains(QChar(QChar::LineSeparator)),
                 "the page does not wrap in the display");
        QApplication::clipboard()->clear();
        QWidget *target = focus == QLatin1String("display") ? static_cast<QWidget *>(s.w.display) : s.w.conn;
        target->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return QApplication::focusWidget() == target; }, 5000));
        s.key(Qt::Key_C, Qt::ControlModifier);

        const QMimeData *copied = QApplication::clipboard()->mimeData();
        QVERIFY(copied && copied->hasText() && copied->hasHtml());
        QByteArray expected = cliPage(s.device, QStringLiteral("text"));
        QVERIFY(expected.endsWith('\n'));
        expected.chop(1); // the line break the CLI ends a page with; this page has none of its own
        QCOMPARE(copied->text().toUtf8(), expected);
        QVERIFY(!copied->text().contains(QChar(QChar::LineSeparator)));
        const QByteArray frame = s.actions->history().current().frame;
        QCOMPARE(copied->html(), MyThread::toHtml(frame.constData(), frame.size()));
    }

    // With something selected, Ctrl+C copies that, and the menu's "Copy page" still the whole page.
    void copySelection()
    {
        Stand s;
        QVERIFY(s.start({QStringLiteral("--frozen")}));
        QVERIFY(s.refresh());
        s.w.conn->setFocus();
        s.w.conn->setSelection(0, 4);
        s.key(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("dev="));

        s.w.display->setFocus();
        QTextCursor cursor(s.w.display->document());
        cursor.setPosition(0);
        cursor.setPosition(7, QTextCursor::KeepAnchor);
        s.w.display->setTextCursor(cursor);
        s.key(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("\u0421\u0422\u0410\u041d\u0426\u0418\u042f"));

        s.action("copyPage")->trigger();
        QCOMPARE(QApplication::clipboard()->text().toUtf8() + '\n', cliPage(s.device, QStringLiteral("text")));
    }

    // The display's context menu: its own items, then saving, copying, looking back and recording with their keys.
    void contextMenu()
    {
        Stand s;
        QVERIFY(s.start({QStringLiteral("--frozen")}));
        QVERIFY(s.refresh());
        QCOMPARE(s.w.display->contextMenuPolicy(), Qt::CustomContextMenu);
        std::unique_ptr<QMenu> menu(s.actions->createContextMenu(QPoint(5, 5)));
        QStringList items;
        for (const QAction *a : menu->actions()) {
            if (!a->isSeparator() && a->parent() == &s.w.window)
                items << a->text() + QLatin1Char('|') + a->shortcut().toString();
        }
        QCOMPARE(items,
                 QStringList({QStringLiteral("Save\u2026|Ctrl+S"), QStringLiteral("Copy page|"),
                              QStringLiteral("Back|Alt+Left"), QStringLiteral("Forward|Alt+Right"),
                              QStringLiteral("Record exchanges\u2026|F9"), QStringLiteral("Line view\u2026|Ctrl+L")}));
        // The display's own Copy stays in front of them.
        QVERIFY(menu->actions().size() > items.size() + 1);
    }

    // Alt+Left and Alt+Right step through the pages of this run; the status bar says where, and the newest page
    // ends it. Saving while looking back saves the page shown.
    void lookBack()
    {
        Stand s;
        QVERIFY(s.start({}));
        QStringList pages;
        QTime thirdFrom;
        QTime thirdTo;
        for (int i = 1; i <= 17; ++i) {
            if (i == 3)
                thirdFrom = QTime::currentTime();
            QVERIFY2(s.refresh(), qPrintable(QString::number(i)));
            if (i == 3)
                thirdTo = QTime::currentTime();
            pages << s.w.page();
        }
        QCOMPARE(s.actions->history().size(), 17);
        QVERIFY(s.w.status().isEmpty());
        QVERIFY(!s.action("pageForward")->isEnabled());

        for (int back = 1; back <= 3; ++back) {
            s.key(Qt::Key_Left, Qt::AltModifier);
            QCOMPARE(s.w.page(), pages.at(16 - back));
            const QRegularExpressionMatch m = positionPattern.match(s.position());
            QVERIFY2(m.hasMatch(), qPrintable(s.position()));
            QCOMPARE(m.captured(1), QStringLiteral("%1 back").arg(back));
            QCOMPARE(m.captured(2).toInt(), 17);
        }
        QVERIFY(s.action("pageForward")->isEnabled());
        const QString path = mDir.filePath(QStringLiteral("earlier.txt"));
        QVERIFY(s.actions->saveTo(path, PageSaver::Format::Text));
        QCOMPARE(QString::fromUtf8(readFile(path)), pages.at(13) + QLatin1Char('\n'));

        for (int i = 0; i < 3; ++i)
            s.key(Qt::Key_Right, Qt::AltModifier);
        QCOMPARE(s.w.page(), pages.at(16));
        QVERIFY(s.position().isEmpty());
        s.key(Qt::Key_Right, Qt::AltModifier);
        QCOMPARE(s.w.page(), pages.at(16));

        for (int i = 0; i < 14; ++i)
            s.key(Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(s.w.page(), pages.at(2));
        const QRegularExpressionMatch m = positionPattern.match(s.position());
        QVERIFY2(m.hasMatch(), qPrintable(s.position()));
        QCOMPARE(m.captured(0).section(QStringLiteral(" \u00b7 "), 0, 0), QStringLiteral("14 back of 17"));
        const QTime when = QTime::fromString(m.captured(3), QStringLiteral("HH:mm:ss"));
        QVERIFY2(when >= QTime(thirdFrom.hour(), thirdFrom.minute(), thirdFrom.second()) && when <= thirdTo,
                 qPrintable(m.captured(3)));
        // The oldest page ends it.
        s.key(Qt::Key_Left, Qt::AltModifier);
        s.key(Qt::Key_Left, Qt::AltModifier);
        s.key(Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(s.w.page(), pages.at(0));
        QVERIFY(s.position().startsWith(QStringLiteral("Oldest of 17 \u00b7 ")));
        QVERIFY(!s.action("pageBack")->isEnabled());
    }

    // Live view goes on while the operator looks back: its pages are kept, not shown, and stepping forward
    // reaches them. A page the operator asks for returns to the newest.
    void liveWhileLookingBack()
    {
        Stand s;
        QVERIFY(s.start({}));
        QVERIFY(s.refresh());
        QVERIFY(s.refresh());
        const QString first = s.w.page();
        s.key(Qt::Key_Left, Qt::AltModifier);
        const QString looked = s.w.page();
        QVERIFY(looked != first);
        s.w.window.setLiveInterval(ExchangeController::MinLiveInterval);
        s.w.window.setLive(true);
        QVERIFY(QTest::qWaitFor([&] { return s.actions->history().size() >= 5; }, 15000));
        s.w.window.setLive(false);
        QVERIFY(s.w.waitForExchangeEnd());
        QCOMPARE(s.w.page(), looked);
        const int kept = s.actions->history().size();
        // What the position says holds still: as it was at the step, two pages kept.
        QVERIFY2(s.position().startsWith(QStringLiteral("Oldest of 2 \u00b7 ")), qPrintable(s.position()));

        // Stepping forward reaches the pages that came meanwhile, each its own.
        QStringList seen{s.w.page()};
        for (int i = 1; i < kept; ++i) {
            s.key(Qt::Key_Right, Qt::AltModifier);
            QVERIFY(!seen.contains(s.w.page()));
            seen << s.w.page();
        }
        QVERIFY(s.position().isEmpty());

        s.key(Qt::Key_Left, Qt::AltModifier);
        s.key(Qt::Key_Left, Qt::AltModifier);
        QVERIFY(s.actions->history().isLookingBack());
        QVERIFY(s.refresh());
        QVERIFY(!s.actions->history().isLookingBack());
        QVERIFY(!seen.contains(s.w.page()));
        QVERIFY(s.position().isEmpty());
    }
};

QTEST_MAIN(TestSaveCopy)
#include "tst_savecopy.moc"
