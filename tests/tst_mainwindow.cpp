#include "operatorwindow.h"
#include "peer.h"
#include "translation.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTranslator>
#include <QtTest>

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

private slots:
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
        QCOMPARE(windowFont.weight(), 75);
        for (const QWidget *widget : {static_cast<QWidget *>(w.ud), static_cast<QWidget *>(w.window.statusBar())}) {
            QCOMPARE(widget->font().family(), windowFont.family());
            QCOMPARE(widget->font().pointSize(), 10);
            QCOMPARE(widget->font().weight(), 75);
        }
        const QFont displayFont = w.display->font();
        QCOMPARE(displayFont.family(), QStringLiteral("Courier New"));
        QCOMPARE(displayFont.pointSize(), 14);
        QCOMPARE(displayFont.weight(), 75);
        QVERIFY(!displayFont.italic() && !displayFont.underline());
        QCOMPARE(w.window.sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
        QCOMPARE(w.window.sizePolicy().verticalPolicy(), QSizePolicy::Ignored);

        QVERIFY(w.page().trimmed().isEmpty());
        QVERIFY(w.display->isReadOnly());
        QVERIFY(w.status().isEmpty());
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
        auto peer = ScriptedPeer::tcp({{0, replyFrame("Page\n\xCF\xF3\xEC\xEF")}});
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

        // The next press clears the message at once; its success leaves the status bar empty.
        auto again = ScriptedPeer::tcp({{300, replyFrame("fresh")}});
        point(w, *again);
        w.press(3);
        QVERIFY(w.status().isEmpty());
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
        point(*w, *peer);
        w->press(3);
        // Once the request is out, the exchange waits for a reply that never comes.
        QVERIFY(QTest::qWaitFor([&] { return peer->received().size() == Protocol::RequestSize; }, 10000));
        QElapsedTimer clock;
        clock.start();
        delete w;
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        QCoreApplication::processEvents(); // no queued page may reach the destroyed window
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
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
