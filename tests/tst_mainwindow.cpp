#include "connection.h"
#include "devicefixture.h"
#include "operatorwindow.h"
#include "peer.h"
#include "translation.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolButton>
#include <QTranslator>
#include <QtTest>

#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using Chunks = QVector<ScriptedPeer::Chunk>;

// Points the window's connection field at a scripted peer with address 127.
void point(OperatorWindow &w, const ScriptedPeer &peer)
{
    w.conn->setText(QStringLiteral("dev=%1;adr=127").arg(peer.device()));
}

const QByteArray frames[4] = {
    {}, QByteArray::fromHex("7F4202F179"), QByteArray::fromHex("7F4201B178"), QByteArray::fromHex("7F420070B8")};

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

    // The settings of this run: a fresh directory, so what the tool stores can be read back from its file.
    QTemporaryDir mConfig;

    static QSettings settings() { return QSettings(QStringLiteral("Quilvex"), QStringLiteral("quilvex")); }

private slots:
    void initTestCase()
    {
        QVERIFY(mConfig.isValid());
        // Before the first QSettings of the process, which fixes the directory for its whole life.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(mConfig.path()));
    }

    void init() { settings().clear(); }

    void form()
    {
        OperatorWindow w;
        QCOMPARE(w.window.windowTitle(), QStringLiteral("Quilvex"));
        QCOMPARE(w.window.objectName(), QStringLiteral("MainWindow"));
        QCOMPARE(w.conn->text(), QStringLiteral("dev=127.0.0.1:10001;adr=127"));
        QCOMPARE(w.dw->text(), QStringLiteral("<"));
        QCOMPARE(w.up->text(), QStringLiteral(">"));
        QCOMPARE(w.ud->text(), QStringLiteral("<>"));
        QCOMPARE(w.dw->toolTip(), QStringLiteral("Previous page (PgUp)"));
        QCOMPARE(w.up->toolTip(), QStringLiteral("Next page (PgDn)"));
        QCOMPARE(w.ud->toolTip(), QStringLiteral("Refresh (F5)"));

        QCOMPARE(w.display->geometry(), QRect(10, 40, 261, 171));
        QCOMPARE(w.dw->geometry(), QRect(280, 130, 91, 25));
        QCOMPARE(w.up->geometry(), QRect(380, 130, 91, 25));
        QCOMPARE(w.ud->geometry(), QRect(280, 160, 191, 25));
        QCOMPARE(w.conn->geometry(), QRect(10, 10, 461, 25));
        QCOMPARE(w.window.menuWidget(), nullptr);

        const QFont windowFont = w.window.font();
        QCOMPARE(windowFont.family(), QStringLiteral("Courier New"));
        QCOMPARE(windowFont.pointSize(), 10);
        // The form's weight 75 is QFont::Bold, whose value is 75 in Qt 5 and 700 in Qt 6.
        QCOMPARE(int(windowFont.weight()), int(QFont::Bold));
        for (const QWidget *widget : {static_cast<QWidget *>(w.ud), static_cast<QWidget *>(w.window.statusBar())}) {
            QCOMPARE(widget->font().family(), windowFont.family());
            QCOMPARE(widget->font().pointSize(), 10);
            QCOMPARE(int(widget->font().weight()), int(QFont::Bold));
        }
        const QFont displayFont = w.display->font();
        QCOMPARE(displayFont.family(), QStringLiteral("Courier New"));
        QCOMPARE(displayFont.pointSize(), 14);
        QCOMPARE(int(displayFont.weight()), int(QFont::Bold));
        QVERIFY(!displayFont.italic() && !displayFont.underline());
        QCOMPARE(w.window.sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
        QCOMPARE(w.window.sizePolicy().verticalPolicy(), QSizePolicy::Ignored);

        QVERIFY(w.page().trimmed().isEmpty());
        QVERIFY(w.display->isReadOnly());
        // The first start says what to press.
        QCOMPARE(w.status(), QStringLiteral("Press F5 or <> to ask the device for its page"));
    }

    void fixedSize()
    {
        OperatorWindow w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        QCOMPARE(w.window.minimumSize(), QSize(480, 250));
        QCOMPARE(w.window.maximumSize(), QSize(480, 250));
        for (const QSize attempt : {QSize(800, 600), QSize(100, 100)}) {
            w.window.resize(attempt);
            QCOMPARE(w.window.size(), QSize(480, 250));
        }
    }

    // Typing a string and pressing Enter works from the start: focus begins in the connection field.
    void focusStartsInTheConnectionField()
    {
        OperatorWindow w;
        w.window.show();
        w.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.conn));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(";baud=19200"));
        QCOMPARE(w.conn->text(), QStringLiteral("dev=127.0.0.1:10001;adr=127;baud=19200"));
    }

    void buttons_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("<") << 1;
        QTest::newRow(">") << 2;
        QTest::newRow("<>") << 3;
    }

    // Each button sends its frame with the field's current text, and the page replaces the display.
    void buttons()
    {
        QFETCH(int, mode);
        auto peer = ScriptedPeer::tcp({{0, replyFrame("Page\n\xCF\xF3\xEC\xEF", 0x7F, frames[mode].at(2))}});
        OperatorWindow w;
        point(w, *peer);
        w.press(mode);
        QVERIFY(w.waitForPage(QStringLiteral("Page\n\u041f\u0443\u043c\u043f")));
        QVERIFY(w.status().isEmpty());
        QCOMPARE(peer->finish().toHex(), frames[mode].toHex());
    }

    // A second page replaces the first; nothing is appended.
    void secondPageReplacesFirst()
    {
        OperatorWindow w;
        auto first = ScriptedPeer::tcp({{0, replyFrame("one")}});
        point(w, *first);
        w.press(2);
        QVERIFY(w.waitForPage(QStringLiteral("one")));
        first->finish();
        auto second = ScriptedPeer::tcp({{0, replyFrame("two")}});
        point(w, *second);
        w.press(2);
        QVERIFY(w.waitForPage(QStringLiteral("two")));
    }

    // A page whose header names another address is shown, and the status bar says so.
    void headerMismatchShown()
    {
        OperatorWindow w;
        auto peer = ScriptedPeer::tcp({{0, replyFrame("other", 0x05)}});
        point(w, *peer);
        w.press(2);
        QVERIFY(w.waitForPage(QStringLiteral("other")));
        QCOMPARE(w.status(), QStringLiteral("The reply's header names address 5"));
    }

    // The page belongs to the string it came from: another string in the field greys it and says so, and going
    // back to the string un-marks it.
    void staleWhenTheStringChanges()
    {
        OperatorWindow w;
        auto peer = ScriptedPeer::tcp({{0, replyFrame("mine")}});
        point(w, *peer);
        const QString pageString = w.conn->text();
        w.press(3);
        QVERIFY(w.waitForPage(QStringLiteral("mine")));
        auto *freshness = w.window.findChild<QLabel *>(QStringLiteral("freshness"));
        // A page: no failures, and its time ("Updated 12:03:04", or the time alone beside the header's long note).
        QVERIFY2(!freshness->text().contains(QLatin1String("failed")) &&
                     freshness->text().contains(QRegularExpression(QStringLiteral("\\d\\d:\\d\\d:\\d\\d$"))),
                 qPrintable(freshness->text()));
        QVERIFY(!w.display->graphicsEffect());

        w.conn->setText(pageString + QStringLiteral(";baud=19200"));
        QVERIFY(w.display->graphicsEffect());
        QVERIFY2(freshness->text().startsWith(QStringLiteral("Page of another string")), qPrintable(freshness->text()));
        QCOMPARE(w.page(), QStringLiteral("mine"));

        w.conn->setText(pageString);
        QVERIFY(!w.display->graphicsEffect());
        // A page: no failures, and its time ("Updated 12:03:04", or the time alone beside the header's long note).
        QVERIFY2(!freshness->text().contains(QLatin1String("failed")) &&
                     freshness->text().contains(QRegularExpression(QStringLiteral("\\d\\d:\\d\\d:\\d\\d$"))),
                 qPrintable(freshness->text()));
    }

    // An exchange shows from its first instant: what it connects to, then how long it has waited, and a busy
    // cursor on the display until it ends; Enter in the field is a refresh.
    void busyFromTheFirstInstant()
    {
        OperatorWindow w;
        auto peer = ScriptedPeer::tcp({{1500, replyFrame("late", 0x7F, Protocol::SubRefresh)}});
        point(w, *peer);
        w.conn->setFocus();
        QTest::keyClick(w.conn, Qt::Key_Return);
        QVERIFY(w.waitForStatus(QStringLiteral("Connecting to %1\u2026").arg(peer->device()), 1000));
        QCOMPARE(w.display->viewport()->cursor().shape(), Qt::BusyCursor);
        QVERIFY(w.waitForStatus(QStringLiteral("Waiting for the reply\u2026 1 s"), 5000));
        QVERIFY(w.waitForPage(QStringLiteral("late")));
        QVERIFY(w.status().isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return w.display->viewport()->cursor().shape() != Qt::BusyCursor; }, 5000));
        QCOMPARE(peer->finish().toHex(), frames[3].toHex());
    }

    // The request's own bytes alone are the device's empty page: it replaces the page shown, and the note says it
    // may be a silent device's echo; the freshness label counts a failure and keeps the last good page's time.
    void echoAloneShowsTheEmptyPage()
    {
        OperatorWindow w;
        auto first = ScriptedPeer::tcp({{0, replyFrame("before")}});
        point(w, *first);
        w.press(2);
        QVERIFY(w.waitForPage(QStringLiteral("before")));
        QVERIFY(w.waitForExchangeEnd());
        first->finish();
        auto *freshness = w.window.findChild<QLabel *>(QStringLiteral("freshness"));
        const QString updated = freshness->text();
        QVERIFY(updated.startsWith(QStringLiteral("Updated ")));

        auto echo = ScriptedPeer::tcp({{0, frames[2]}});
        w.conn->setText(QStringLiteral("dev=%1;adr=127;timeout=300").arg(echo->device()));
        w.press(2);
        QVERIFY(w.waitForStatus(QStringLiteral(
            "The reply was only the request's own bytes: an empty page, or the echo of a silent device")));
        QVERIFY(w.waitForExchangeEnd());
        QCOMPARE(w.page(), QString());
        QCOMPARE(freshness->text(), QStringLiteral("1 failed \u00b7 ") + updated.mid(8));
        QCOMPARE(echo->finish().toHex(), frames[2].toHex());
    }

    // A press while the operator's exchange runs is ignored: the status bar says so for a moment, over the message
    // it keeps, and no second request ever goes out; the page comes as if the press had not been made.
    void pressWhileBusyIgnored()
    {
        OperatorWindow w;
        auto peer = ScriptedPeer::tcp({{2000, replyFrame("slow")}});
        point(w, *peer);
        w.press(2);
        QVERIFY(QTest::qWaitFor([&] { return peer->received().size() == Protocol::RequestSize; }, 10000));
        const QString held = w.status();
        w.press(2);
        QCOMPARE(w.window.statusBar()->currentMessage(), QStringLiteral("Busy: the press was not sent"));
        QCOMPARE(w.status(), held);
        QVERIFY(w.waitForPage(QStringLiteral("slow")));
        QVERIFY(w.waitForExchangeEnd());
        QVERIFY(w.window.statusBar()->currentMessage().isEmpty()); // the result takes the bar back
        QCOMPARE(peer->finish().toHex(), frames[2].toHex());
    }

    void busyTextsInOrder_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("heldMs"); // the least time before the connection can be made
        const QStringList late{QStringLiteral("--delay"), QStringLiteral("1500")};
        QTest::newRow("TCP, the accept held 1 s")
            << DeviceFixture::lineArgs(false) + late +
                   QStringList{QStringLiteral("--accept-delay"), QStringLiteral("1000")}
            << 1000;
        QTest::newRow("TCP") << DeviceFixture::lineArgs(false) + late << 0;
        QTest::newRow("pseudo-terminal") << DeviceFixture::lineArgs(true) + late << 0;
    }

    // "Connecting to" stays until the connection is made, however long that takes; only then does the wait for
    // the reply count its seconds, from 1, until the page comes.
    void busyTextsInOrder()
    {
        QFETCH(QStringList, args);
        QFETCH(int, heldMs);
        DeviceFixture device;
        QVERIFY(device.start(args));
        OperatorWindow w;
        w.conn->setText(QStringLiteral("dev=%1;adr=127;timeout=15000").arg(device.dev()));
        QElapsedTimer clock;
        QStringList texts;
        qint64 firstWait = -1;
        qint64 firstSecond = -1;
        bool connectedFirst = false;
        connect(w.message, &StatusMessage::messageChanged, this, [&](const QString &text) {
            if (text.startsWith(QStringLiteral("Waiting for the reply\u2026 ")) && firstSecond < 0) {
                firstSecond = clock.elapsed();
                // The device has had its client for a second by now, and its log has been read: over TCP it says
                // so; a serial line is open from the start.
                connectedFirst =
                    !device.serialPath().isEmpty() || !device.logLines(QStringLiteral("connect ")).isEmpty();
            }
            if (text.startsWith(QLatin1String("Waiting")) && firstWait < 0)
                firstWait = clock.elapsed();
            texts << text;
        });
        clock.start();
        w.press(3);
        QVERIFY(QTest::qWaitFor([&] { return !w.page().trimmed().isEmpty(); }, 20000));
        QVERIFY(w.waitForExchangeEnd());

        const QString connecting = QStringLiteral("Connecting to %1\u2026").arg(device.dev());
        QVERIFY2(texts.size() >= 3, qPrintable(texts.join(QLatin1Char('|'))));
        QCOMPARE(texts.constFirst(), connecting);
        // The connection made: the wait for the reply, at once; then its seconds, 1, 2, ..., and once the reply is
        // coming its bytes, until the page clears the message.
        QCOMPARE(texts.at(1), QStringLiteral("Waiting for the reply\u2026"));
        int i = 2;
        for (; i < texts.size() - 1 && texts.at(i).startsWith(QLatin1String("Waiting")); ++i)
            QCOMPARE(texts.at(i), QStringLiteral("Waiting for the reply\u2026 %1 s").arg(i - 1));
        QVERIFY2(i > 2, qPrintable(texts.join(QLatin1Char('|'))));
        for (; i < texts.size() - 1; ++i)
            QVERIFY2(texts.at(i).startsWith(QStringLiteral("Receiving\u2026 ")),
                     qPrintable(texts.join(QLatin1Char('|'))));
        QVERIFY(texts.constLast().isEmpty());
        QVERIFY(connectedFirst);
        // The wait starts with the connection, which the device held back for heldMs at least, and its first second
        // is counted from there.
        QVERIFY2(firstWait >= heldMs, qPrintable(QString::number(firstWait)));
        QVERIFY2(firstSecond >= firstWait + 900, qPrintable(QStringLiteral("%1 %2").arg(firstWait).arg(firstSecond)));
    }

    // A page already on its way when Esc is pressed is dropped: the page shown stays, and "Cancelled" is true.
    void pageAfterEscIsDropped()
    {
        OperatorWindow w;
        auto first = ScriptedPeer::tcp({{0, replyFrame("shown")}});
        point(w, *first);
        w.window.show();
        QApplication::setActiveWindow(&w.window);
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        w.press(3);
        QVERIFY(w.waitForPage(QStringLiteral("shown")));
        QVERIFY(w.waitForExchangeEnd());
        first->finish();

        auto second = ScriptedPeer::tcp({{0, replyFrame("too late")}});
        point(w, *second);
        w.press(3);
        // The exchange ends with its page while the window handles no events: its page and its end wait in the
        // window's queue when Esc comes.
        QElapsedTimer clock;
        clock.start();
        while ((second->received().size() < Protocol::RequestSize || w.workerRunning()) && clock.elapsed() < 10000)
            QThread::msleep(5);
        QVERIFY(!w.workerRunning());
        QVERIFY(w.window.controller().isBusy()); // its end waits in the queue
        QCOMPARE(w.page(), QStringLiteral("shown"));
        QTest::keyClick(&w.window, Qt::Key_Escape);

        QVERIFY(w.waitForStatus(QStringLiteral("Cancelled")));
        QVERIFY(w.waitForExchangeEnd());
        QCoreApplication::processEvents();
        QCOMPARE(w.page(), QStringLiteral("shown"));
        QCOMPARE(w.status(), QStringLiteral("Cancelled"));
        QVERIFY(w.display->viewport()->cursor().shape() != Qt::BusyCursor);
        // The request did go out: the page was the device's answer, and it was dropped.
        QCOMPARE(second->finish().toHex(), frames[3].toHex());
    }

    void invisibleCharacters_data()
    {
        QTest::addColumn<QString>("dev");
        QTest::addColumn<QString>("shown"); // the device as messages show it
        QTest::addColumn<QString>("warning");
        QTest::newRow("line break") << QStringLiteral("/dev/quilvex-no\nsuch-port")
                                    << QStringLiteral("/dev/quilvex-no\u21b5such-port")
                                    << QStringLiteral("a line break");
        QTest::newRow("CR LF") << QStringLiteral("/dev/quilvex-no\r\nsuch-port")
                               << QStringLiteral("/dev/quilvex-no\u21b5such-port") << QStringLiteral("a line break");
        QTest::newRow("right-to-left override")
            << QStringLiteral("/dev/quilvex-no\u202Esuch-port") << QStringLiteral("/dev/quilvex-no<U+202E>such-port")
            << QStringLiteral("a right-to-left override");
        QTest::newRow("zero-width space")
            << QStringLiteral("/dev/quilvex-no\u200Bsuch-port") << QStringLiteral("/dev/quilvex-no<U+200B>such-port")
            << QStringLiteral("a zero-width character");
    }

    // A string with a line break or a bidi control (pasted, or remembered): the field warns, and every message
    // about it stays one line, in its own order, with the character marked.
    void invisibleCharacters()
    {
        QFETCH(QString, dev);
        QFETCH(QString, shown);
        QFETCH(QString, warning);
        OperatorWindow w;
        auto *marker = w.window.findChild<QAction *>(QStringLiteral("connectionWarning"));
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        const int barHeight = w.window.statusBar()->height();
        const int messageHeight = w.message->height();

        w.conn->setText(QStringLiteral("dev=%1;adr=1").arg(dev));
        QVERIFY(marker->isVisible());
        QVERIFY2(marker->toolTip().contains(warning), qPrintable(marker->toolTip()));
        QVERIFY2(marker->toolTip().contains(shown), qPrintable(marker->toolTip()));
        QCOMPARE(marker->toolTip().count(QLatin1Char('\n')), 0); // one warning, on one line

        w.press(3);
        QVERIFY(w.waitForStatus(QStringLiteral("Cannot open %1: No such port").arg(dev)));
        QCoreApplication::sendPostedEvents();
        for (const QString &text : {w.message->shownText(), w.message->toolTip()}) {
            QVERIFY2(!text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')) &&
                         !text.contains(QChar(0x202E)) && !text.contains(QChar(0x200B)),
                     qPrintable(text));
        }
        QCOMPARE(w.message->toolTip(), QStringLiteral("Cannot open %1: No such port").arg(shown));
        QCOMPARE(w.window.statusBar()->height(), barHeight);
        QCOMPARE(w.message->height(), messageHeight);
        QVERIFY(w.window.statusBar()->geometry().bottom() < w.window.height());
    }

    // Where the message needs the room, the label beside it gives up its time first ("1 failed"), and the
    // message keeps its own words, its verb and its reason, whole, and what room is left goes to the end of the
    // port's path, its own name.
    void freshnessGivesWay()
    {
        OperatorWindow w;
        auto *freshness = w.window.findChild<QLabel *>(QStringLiteral("freshness"));
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        auto good = ScriptedPeer::tcp({{0, replyFrame("good")}});
        point(w, *good);
        w.press(3);
        QVERIFY(w.waitForPage(QStringLiteral("good")));
        QVERIFY(w.waitForExchangeEnd());
        good->finish();

        const QString port = QStringLiteral("/dev/quilvex-none-9");
        w.conn->setText(QStringLiteral("dev=%1;adr=127").arg(port));
        w.press(3);
        QVERIFY(w.waitForStatus(QStringLiteral("Cannot open %1: No such port").arg(port)));
        QVERIFY(w.waitForExchangeEnd());
        QCoreApplication::sendPostedEvents();
        QCOMPARE(freshness->text(), QStringLiteral("1 failed"));
        const QString shownText = w.message->shownText();
        const QString lead = QStringLiteral("Cannot open ");
        const QString reason = QStringLiteral(": No such port");
        QVERIFY2(shownText.startsWith(lead + QChar(0x2026)) && shownText.endsWith(reason), qPrintable(shownText));
        const QString shownPort = shownText.mid(lead.size() + 1, shownText.size() - lead.size() - 1 - reason.size());
        QVERIFY2(shownPort.size() >= 8 && port.endsWith(shownPort), qPrintable(shownText));
        QVERIFY(w.message->fontMetrics().horizontalAdvance(shownText) <= w.message->contentsRect().width());

        // A short message leaves the label its time again.
        auto silent = ScriptedPeer::tcp({});
        point(w, *silent);
        w.press(3);
        QVERIFY(QTest::qWaitFor([&] { return silent->received().size() == Protocol::RequestSize; }, 10000));
        w.window.cancel();
        QVERIFY(w.waitForStatus(QStringLiteral("Cancelled")));
        QVERIFY(w.waitForExchangeEnd());
        QVERIFY2(freshness->text().startsWith(QStringLiteral("1 failed \u00b7 ")), qPrintable(freshness->text()));
        silent->finish();

        auto again = ScriptedPeer::tcp({{0, replyFrame("again")}});
        point(w, *again);
        w.press(3);
        QVERIFY(w.waitForPage(QStringLiteral("again")));
        // A page: no failures, and its time ("Updated 12:03:04", or the time alone beside the header's long note).
        QVERIFY2(!freshness->text().contains(QLatin1String("failed")) &&
                     freshness->text().contains(QRegularExpression(QStringLiteral("\\d\\d:\\d\\d:\\d\\d$"))),
                 qPrintable(freshness->text()));
    }

    void failureKeepsPage_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("status");
        QByteArray bad = replyFrame("broken");
        bad[3] = 'B';
        QTest::newRow("no port") << QByteArray()
                                 << QStringLiteral("Cannot open /dev/quilvex-no-such-port: No such port");
        QTest::newRow("bad checksum") << bad << QStringLiteral("The reply failed its checksum");
    }

    // A failed exchange keeps the previous page and says so in the status bar until the next press.
    void failureKeepsPage()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, status);
        OperatorWindow w;
        auto good = ScriptedPeer::tcp({{0, replyFrame("good")}});
        point(w, *good);
        w.press(3);
        QVERIFY(w.waitForPage(QStringLiteral("good")));
        good->finish();

        auto failing = ScriptedPeer::tcp({{0, reply}});
        point(w, *failing);
        if (reply.isEmpty())
            w.conn->setText(w.conn->text() + QStringLiteral(";dev=/dev/quilvex-no-such-port"));
        w.press(3);
        QVERIFY(w.waitForStatus(status));
        QCOMPARE(w.page(), QStringLiteral("good"));
        failing->finish();

        // The next press says at once what it does; its success leaves the status bar empty.
        auto again = ScriptedPeer::tcp({{300, replyFrame("fresh", 0x7F, Protocol::SubRefresh)}});
        point(w, *again);
        w.press(3);
        QCOMPARE(w.status(), QStringLiteral("Connecting to %1\u2026").arg(again->device()));
        QVERIFY(w.waitForPage(QStringLiteral("fresh")));
        QVERIFY(w.status().isEmpty());
    }

    void shortcuts_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("mode");
        QTest::newRow("PgUp presses <") << int(Qt::Key_PageUp) << 1;
        QTest::newRow("PgDn presses >") << int(Qt::Key_PageDown) << 2;
        QTest::newRow("F5 presses <>") << int(Qt::Key_F5) << 3;
    }

    // The keys work window-wide, also while the connection field has the focus.
    void shortcuts()
    {
        QFETCH(int, key);
        QFETCH(int, mode);
        auto peer = ScriptedPeer::tcp({{0, replyFrame("keyed")}});
        OperatorWindow w;
        point(w, *peer);
        w.window.show();
        QApplication::setActiveWindow(&w.window);
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        w.conn->setFocus();
        QTest::keyClick(w.conn, Qt::Key(key));
        QVERIFY(w.waitForPage(QStringLiteral("keyed")));
        QCOMPARE(peer->finish().toHex(), frames[mode].toHex());
        QCOMPARE(w.conn->text(), QStringLiteral("dev=%1;adr=127").arg(peer->device()));
    }

    // Closing during a long silent wait cuts the exchange short: the window goes within a few slices.
    void closeDuringSilentWait()
    {
        auto peer = ScriptedPeer::tcp({});
        auto *w = new OperatorWindow;
        // Ten minutes' budget: only the cut ends the wait before the test's own time runs out.
        w->conn->setText(QStringLiteral("dev=%1;adr=127;timeout=600000").arg(peer->device()));
        w->press(3);
        // Once the request is out, the exchange waits for a reply that never comes.
        QVERIFY(QTest::qWaitFor([&] { return peer->received().size() == Protocol::RequestSize; }, 10000));
        delete w;
        QCoreApplication::processEvents(); // no queued page may reach the destroyed window
    }

    // The string of the last page is in the field at the next start; the last 10 distinct strings that gave a page
    // are kept, most recent first, in $XDG_CONFIG_HOME/Quilvex/quilvex.conf. A string that failed is not kept,
    // and Delete on an entry of the list forgets it.
    void rememberedConnections()
    {
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false)));
        const QString file = mConfig.filePath(QStringLiteral("Quilvex/quilvex.conf"));
        // Strings that differ, all answered by the same device.
        auto conn = [&](int i) { return QStringLiteral("dev=%1;adr=127;timeout=%2").arg(device.dev()).arg(3000 + i); };
        {
            OperatorWindow w;
            QCOMPARE(w.conn->text(), QStringLiteral("dev=127.0.0.1:10001;adr=127"));
            for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 5}) {
                w.conn->setText(conn(i));
                w.press(2);
                QVERIFY(QTest::qWaitFor(
                    [&] { return settings().value(QStringLiteral("connections")).toStringList().value(0) == conn(i); },
                    10000));
            }
            // Failed and mistyped strings are not remembered, and neither is a string only typed.
            w.conn->setText(QStringLiteral("dev=/dev/quilvex-no-such-port;adr=1"));
            w.press(2);
            QVERIFY(w.waitForStatus(QStringLiteral("Cannot open /dev/quilvex-no-such-port: No such port")));
            w.conn->setText(QStringLiteral("adr=99"));
        }
        QVERIFY(QFile::exists(file));
        QFile conf(file);
        QVERIFY(conf.open(QIODevice::ReadOnly));
        QVERIFY(!conf.readAll().contains("quilvex-no-such-port"));
        const QStringList expected{conn(5), conn(11), conn(10), conn(9), conn(8),
                                   conn(7), conn(6),  conn(4),  conn(3), conn(2)};
        QCOMPARE(settings().value(QStringLiteral("connections")).toStringList(), expected);
        QCOMPARE(settings().allKeys(), QStringList{QStringLiteral("connections")}); // nothing else about the device

        OperatorWindow next;
        QCOMPARE(next.conn->text(), conn(5));

        // Delete on the second entry of the list forgets that string.
        next.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&next.window));
        next.conn->setFocus();
        QTest::keyClick(next.conn, Qt::Key_Down);
        auto *completer = next.window.findChild<QCompleter *>(QStringLiteral("connectionCompleter"));
        QVERIFY(completer && completer->popup()->isVisible());
        QAbstractItemView *popup = completer->popup();
        popup->setCurrentIndex(popup->model()->index(1, 0));
        QCOMPARE(popup->currentIndex().data(Qt::UserRole).toString(), conn(11));
        QTest::keyClick(popup, Qt::Key_Delete);
        QCOMPARE(settings().value(QStringLiteral("connections")).toStringList(),
                 QStringList(expected).mid(0, 1) + expected.mid(2));
        QCOMPARE(popup->model()->rowCount(), completer->completionModel()->rowCount());
        QVERIFY(!popup->model()->index(1, 0).data(Qt::UserRole).toString().contains(QLatin1String("timeout=3011")));
    }

    // The interval chosen from the Live control's menu is kept for the next start; live view itself starts off.
    void liveIntervalRemembered()
    {
        {
            OperatorWindow w;
            auto *live = w.window.findChild<QToolButton *>(QStringLiteral("liveButton"));
            QVERIFY(live && live->isCheckable() && live->menu());
            QCOMPARE(live->text(), QStringLiteral("Live"));
            // On, it says so with its interval.
            {
                const QSignalBlocker quiet(live);
                live->setChecked(true);
            }
            w.window.setLiveInterval(1000);
            QCOMPARE(live->text(), QStringLiteral("Live 1 s"));
            QVERIFY(live->font().bold());
            {
                const QSignalBlocker quiet(live);
                live->setChecked(false);
            }
            w.window.setLiveInterval(1000);
            QCOMPARE(live->text(), QStringLiteral("Live"));
            QCOMPARE(w.window.liveInterval(), 1000);
            QStringList offered;
            QAction *half = nullptr;
            for (QAction *action : live->menu()->actions()) {
                offered << action->text();
                if (action->data().toInt() == 500)
                    half = action;
                QCOMPARE(action->isChecked(), action->data().toInt() == 1000);
            }
            QCOMPARE(offered, (QStringList{QStringLiteral("Every 0.2 s"), QStringLiteral("Every 0.5 s"),
                                           QStringLiteral("Every 1 s"), QStringLiteral("Every 2 s"),
                                           QStringLiteral("Every 5 s"), QStringLiteral("Every 10 s")}));
            QVERIFY(half);
            half->trigger();
            QCOMPARE(w.window.liveInterval(), 500);
        }
        QCOMPARE(settings().value(QStringLiteral("live/interval")).toInt(), 500);
        OperatorWindow next;
        QCOMPARE(next.window.liveInterval(), 500);
        QVERIFY(!next.window.isLive());
    }

    // Live intervals never come closer than 100 ms, whether from the command line, the menu or the settings file.
    void liveIntervalClamped_data()
    {
        QTest::addColumn<qint64>("asked");
        QTest::addColumn<int>("used");
        QTest::newRow("1 ms") << qint64(1) << 100;
        QTest::newRow("0") << qint64(0) << 100;
        QTest::newRow("negative") << qint64(-500) << 100;
        QTest::newRow("100 ms") << qint64(100) << 100;
        QTest::newRow("24 h") << qint64(86400000) << 86400000;
        QTest::newRow("24 h and 1 ms") << qint64(86400001) << 86400000;
        QTest::newRow("2^31-1") << qint64(2147483647) << 86400000;
        QTest::newRow("2^40, stored only") << qint64(1099511627776) << 86400000;
    }

    // ... and no further apart than 24 h: the control never reads "Live 2.14748e+06 s".
    void liveIntervalClamped()
    {
        QFETCH(qint64, asked);
        QFETCH(int, used);
        if (asked <= std::numeric_limits<int>::max()) {
            OperatorWindow w;
            w.window.setLiveInterval(int(asked));
            QCOMPARE(w.window.liveInterval(), used);
            auto *live = w.window.findChild<QToolButton *>(QStringLiteral("liveButton"));
            const auto actions = live->menu()->actions();
            const auto checked =
                std::find_if(actions.begin(), actions.end(), [](QAction *a) { return a->isChecked(); });
            QVERIFY(checked != actions.end());
            QCOMPARE((*checked)->data().toInt(), used);
            QVERIFY2(!(*checked)->text().contains(QLatin1String("e+")), qPrintable((*checked)->text()));
        }
        // A stored value outside the bounds is no guess at either of them: the default, 1 s, said once.
        settings().setValue(QStringLiteral("live/interval"), asked);
        settings().sync();
        OperatorWindow next;
        const bool within = asked >= 100 && asked <= 86400000;
        QCOMPARE(next.window.liveInterval(), within ? int(asked) : 1000);
        const QString said = next.window.findChild<QLabel *>(QStringLiteral("statusMessage"))->toolTip();
        QCOMPARE(said.contains(QStringLiteral("1 s is used")), !within);
        if (!within)
            QVERIFY2(said.contains(QString::number(asked)), qPrintable(said));
    }

    // A settings file that can't be written loses nothing silently: the status bar says so, once.
    void unwritableSettings()
    {
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Its folder would have to be made inside a file: no user, root included, can write there.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, blocker.fileName());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, blocker.fileName());
        auto restore = qScopeGuard([this] {
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, mConfig.path());
            QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, mConfig.path());
        });
        OperatorWindow w;
        auto peer = ScriptedPeer::tcp({{0, replyFrame("page")}});
        point(w, *peer);
        w.press(2);
        QVERIFY(w.waitForPage(QStringLiteral("page")));
        QVERIFY2(w.status().startsWith(QStringLiteral("Settings cannot be saved in ")), qPrintable(w.status()));
        // Said once: the next page clears it and it does not come back.
        auto again = ScriptedPeer::tcp({{0, replyFrame("again")}});
        point(w, *again);
        w.press(2);
        QVERIFY(w.waitForPage(QStringLiteral("again")));
        QVERIFY(w.status().isEmpty());
    }

    // While typing, the field warns with a marker and its tooltip; a press puts the warning in the status bar.
    void warnings()
    {
        OperatorWindow w;
        auto *marker = w.window.findChild<QAction *>(QStringLiteral("connectionWarning"));
        QVERIFY(marker);
        // The icon the field shows for the marker, as the operator sees it.
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        const auto buttons = w.conn->findChildren<QToolButton *>();
        QCOMPARE(buttons.size(), 1);
        QToolButton *icon = buttons.constFirst();
        QVERIFY(!marker->isVisible());
        QVERIFY(!icon->isVisibleTo(w.conn));
        QVERIFY(w.conn->toolTip().isEmpty());

        w.conn->clear();
        QTest::keyClicks(w.conn, QStringLiteral("dev=/dev/quilvex-no-such-port;adr=300"));
        const QString talksTo44 =
            QStringLiteral("adr 300 is outside 0-255: only its low 8 bits are sent, so it talks to 44");
        QVERIFY(marker->isVisible());
        QVERIFY(icon->isVisibleTo(w.conn));
        QCOMPARE(marker->toolTip(), talksTo44);
        QCOMPARE(w.conn->toolTip(), talksTo44);

        w.press(1);
        QCOMPARE(w.status(), talksTo44);
        QVERIFY(w.waitForStatus(QStringLiteral("Cannot open /dev/quilvex-no-such-port: No such port")));
        // Whole in the bar's tooltip too, for when the controls beside it leave too little room.
        QCOMPARE(w.message->toolTip(), w.status());

        QTest::keyClick(w.conn, Qt::Key_Backspace); // adr=30
        QVERIFY(!marker->isVisible());
        QVERIFY(!icon->isVisibleTo(w.conn));
        QVERIFY(w.conn->toolTip().isEmpty());
        QTest::keyClicks(w.conn, QStringLiteral(";Baud=9600;x"));
        QCOMPARE(w.conn->toolTip().split(QLatin1Char('\n')).size(), 2);
    }

    // Down opens the completions: the remembered strings and every serial port present now, each with the
    // string's other items; choosing one puts it into the field. Typing "dev=" opens them too.
    void completions()
    {
        const QString a = QStringLiteral("dev=127.0.0.1:10001;adr=7;parity=E");
        const QString b = QStringLiteral("dev=/dev/ttyUSB9;adr=5");
        settings().setValue(QStringLiteral("connections"), QStringList{a, b});
        OperatorWindow w;
        QCOMPARE(w.conn->text(), a);
        auto *completer = w.window.findChild<QCompleter *>(QStringLiteral("connectionCompleter"));
        QVERIFY(completer);
        w.window.show();
        QApplication::setActiveWindow(&w.window);
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        w.conn->setFocus();

        QTest::keyClick(w.conn, Qt::Key_Down);
        QVERIFY(completer->popup()->isVisible());
        QStringList offered;
        for (int row = 0; row < completer->completionModel()->rowCount(); ++row)
            offered << completer->completionModel()->index(row, 0).data(Qt::UserRole).toString();
        QCOMPARE(offered.mid(0, 2), (QStringList{a, b}));
        const auto ports = QSerialPortInfo::availablePorts();
        for (const QSerialPortInfo &port : ports)
            QVERIFY2(offered.contains(Connection::withDevice(a, port.systemLocation())),
                     qPrintable(offered.join(QLatin1Char('|'))));
        QCOMPARE(offered.size(), QSet<QString>(offered.begin(), offered.end()).size());

        completer->popup()->setCurrentIndex(completer->completionModel()->index(1, 0));
        QTest::keyClick(completer->popup(), Qt::Key_Return);
        QCOMPARE(w.conn->text(), b);
        QVERIFY(!completer->popup()->isVisible());

        w.conn->clear();
        QTest::keyClicks(w.conn, QStringLiteral("adr=3;dev="));
        QVERIFY(completer->popup()->isVisible());
        // Typing on closes the list and goes into the field.
        QTest::keyClicks(completer->popup(), QStringLiteral("/dev/x"));
        QVERIFY(!completer->popup()->isVisible());
        QCOMPARE(w.conn->text(), QStringLiteral("adr=3;dev=/dev/x"));
    }

    void progressText_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("few") << 57 << QStringLiteral("Receiving\u2026 57 bytes");
        QTest::newRow("grouped") << 2048 << QStringLiteral("Receiving\u2026 2,048 bytes");
        QTest::newRow("the most a reply can be") << 16383 << QStringLiteral("Receiving\u2026 16,383 bytes");
    }

    // The progress text groups the digits, also in the C locale (where Qt would not).
    void progressText()
    {
        QFETCH(int, bytes);
        QFETCH(QString, text);
        QCOMPARE(MainWindow::progressText(bytes), text);
    }

    void translation_data()
    {
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QString>("title");
        QTest::newRow("exact match") << QStringList{QStringLiteral("de-DE")} << true << QStringLiteral("Quilvex (de)");
        QTest::newRow("language without territory file")
            << QStringList{QStringLiteral("de-AT")} << true << QStringLiteral("Quilvex (de)");
        QTest::newRow("first match wins")
            << QStringList{QStringLiteral("fr-FR"), QStringLiteral("de-DE")} << true << QStringLiteral("Quilvex (de)");
        QTest::newRow("no match") << QStringList{QStringLiteral("fr-FR"), QStringLiteral("en-US")} << false
                                  << QStringLiteral("Quilvex");
    }

    // A translation found for the interface languages is used for the window's texts, as main() does it.
    void translation()
    {
        QFETCH(QStringList, languages);
        QFETCH(bool, loaded);
        QFETCH(QString, title);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile ts(dir.filePath(QStringLiteral("quilvex_de.ts")));
        QVERIFY(ts.open(QIODevice::WriteOnly));
        ts.write("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\" language=\"de\">\n"
                 "<context><name>MainWindow</name>\n"
                 "<message><source>Quilvex</source><translation>Quilvex (de)</translation></message>\n"
                 "<message><source>No reply from the device</source><translation>Keine Antwort</translation>"
                 "</message>\n</context>\n</TS>\n");
        ts.close();
        QProcess lrelease;
        lrelease.start(QStringLiteral(QUILVEX_LRELEASE), {ts.fileName()});
        QVERIFY(lrelease.waitForFinished(30000));
        QCOMPARE(lrelease.exitCode(), 0);

        QTranslator translator;
        QCOMPARE(loadTranslation(translator, dir.path() + QLatin1Char('/'), languages), loaded);
        if (loaded)
            QCoreApplication::installTranslator(&translator);
        OperatorWindow w;
        QCOMPARE(w.window.windowTitle(), title);
        QCOMPARE(w.up->text(), QStringLiteral(">"));
        QCoreApplication::removeTranslator(&translator);
    }

    void recordOnlyIntoAFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("pipe") << "pipe";
        QTest::newRow("device") << "device";
        QTest::newRow("socket") << "socket";
        QTest::newRow("folder") << "folder";
    }

    // Only a regular file (or none yet) is recorded into: a pipe, a device, a socket or a folder is refused at once
    // with the reason. A pipe without a reader would hold the window up in open(): a watchdog opens its reading
    // end after a while, so a window that waited is caught rather than hung.
    void recordOnlyIntoAFile()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString path = dir.filePath(QStringLiteral("target"));
        const QByteArray name = QFile::encodeName(path);
        int listener = -1;
        const auto closeListener = qScopeGuard([&] {
            if (listener >= 0)
                ::close(listener);
        });
        if (kind == QLatin1String("pipe")) {
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        } else if (kind == QLatin1String("device")) {
            path = QStringLiteral("/dev/null");
        } else if (kind == QLatin1String("socket")) {
            listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            QVERIFY(size_t(name.size()) < sizeof(address.sun_path));
            qstrcpy(address.sun_path, name.constData());
            QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        } else {
            QVERIFY(QDir().mkpath(path));
        }

        std::mutex mutex;
        std::condition_variable returned;
        bool done = false;
        bool rescued = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(mutex);
            if (returned.wait_for(lock, std::chrono::seconds(5), [&] { return done; }) || kind != QLatin1String("pipe"))
                return;
            rescued = true;
            const int reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK);
            returned.wait(lock, [&] { return done; });
            if (reader >= 0)
                ::close(reader);
        });
        OperatorWindow w;
        auto *mark = w.window.findChild<QLabel *>(QStringLiteral("recording"));
        const bool started = w.window.startRecording(path);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        returned.notify_all();
        watchdog.join();
        QVERIFY2(!rescued, "the window waited in open() for the pipe's reader");
        QVERIFY(!started);
        QVERIFY(!w.window.isRecording());
        QCOMPARE(w.status(), QStringLiteral("Cannot record to %1: not a regular file").arg(path));
        QVERIFY(mark->isHidden());
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir(path).isEmpty());
    }

    void recordingName()
    {
        QCOMPARE(MainWindow::recordingName(QStringLiteral("/home/op/Documents"),
                                           QDateTime(QDate(2026, 12, 17), QTime(14, 2, 59))),
                 QStringLiteral("/home/op/Documents/quilvex-2026-12-17-1402.jsonl"));
    }

    // F9 offers a new dated file in the documents folder, then in the folder last used; it says where it records
    // and, once stopped, how many exchanges the file got. The red mark counts them meanwhile and names the file in
    // its tooltip.
    void recordWithF9()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString documents = dir.filePath(QStringLiteral("documents"));
        const QString chosen = dir.filePath(QStringLiteral("chosen"));
        QVERIFY(QDir().mkpath(documents) && QDir().mkpath(chosen));
        {
            QFile dirs(QFile::decodeName(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/user-dirs.dirs"));
            QVERIFY(dirs.open(QIODevice::WriteOnly));
            dirs.write("XDG_DOCUMENTS_DIR=\"" + QFile::encodeName(documents) + "\"\n");
        }
        const auto forget = qScopeGuard(
            [] { QFile::remove(QFile::decodeName(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/user-dirs.dirs")); });
        QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), documents);

        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false) + QStringList{QStringLiteral("--quiet")}));
        OperatorWindow w;
        w.conn->setText(QStringLiteral("dev=%1;adr=127").arg(device.dev()));
        auto *mark = w.window.findChild<QLabel *>(QStringLiteral("recording"));
        w.window.show();
        QApplication::setActiveWindow(&w.window);
        QVERIFY(QTest::qWaitForWindowActive(&w.window));

        // The dialog's offer, and the name typed into it (empty: cancelled).
        const auto f9 = [&](const QString &typed) {
            QString offered;
            whenDialogUp([&](QFileDialog *dialog) {
                offered = dialog->selectedFiles().value(0);
                if (typed.isEmpty()) {
                    dialog->reject();
                    return;
                }
                auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                field->setText(typed);
                QTest::keyClick(field, Qt::Key_Return);
            });
            QTest::keyClick(&w.window, Qt::Key_F9);
            // The window's keys again, once the dialog has gone.
            QApplication::setActiveWindow(&w.window);
            return QTest::qWaitForWindowActive(&w.window) ? offered : QStringLiteral("not active");
        };
        const QRegularExpression dated(QStringLiteral("^quilvex-\\d{4}-\\d\\d-\\d\\d-\\d{4}\\.jsonl$"));
        const QDateTime before = QDateTime::currentDateTime();
        const QString file = QDir(chosen).filePath(QStringLiteral("night.jsonl"));
        const QString offered = f9(file);
        const QDateTime after = QDateTime::currentDateTime();
        QVERIFY2(offered == MainWindow::recordingName(documents, before) ||
                     offered == MainWindow::recordingName(documents, after),
                 qPrintable(offered));
        QVERIFY(w.window.isRecording());
        QCOMPARE(w.status(), QStringLiteral("Recording to %1").arg(file));
        QVERIFY(mark->isVisible());
        QVERIFY(mark->toolTip().contains(file));

        QTest::keyClick(&w.window, Qt::Key_F5);
        QVERIFY2(QTest::qWaitFor([&] { return mark->text() == QStringLiteral("\u25cf REC 1"); }, 15000),
                 qPrintable(mark->text()));
        QVERIFY(w.waitForExchangeEnd());
        QTest::keyClick(&w.window, Qt::Key_F9); // while recording: stops, no dialog
        QVERIFY(!w.window.isRecording());
        QCOMPARE(w.status(), QStringLiteral("Recording stopped: 1 exchange in %1").arg(file));
        QVERIFY(mark->isHidden());
        QFile recorded(file);
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        QCOMPARE(recorded.readAll().count('\n'), 2); // the first line and the exchange

        // Again: a new dated name, in the folder last used; cancelled, nothing starts.
        const QString again = f9(QString());
        QCOMPARE(QFileInfo(again).absolutePath(), chosen);
        QVERIFY2(dated.match(QFileInfo(again).fileName()).hasMatch(), qPrintable(again));
        QVERIFY(!w.window.isRecording());
        QVERIFY(!w.window.findChild<QAction *>(QStringLiteral("record"))->isChecked());
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
