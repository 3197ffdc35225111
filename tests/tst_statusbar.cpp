// The status bar reads whole: every failure text, in English and in Russian, beside the failure count and the
// live control, either shown whole or cut in the middle with "…" (whole in its tooltip), keeping its end, and no
// widget painted over another.
#include "exchangeerror.h"
#include "livebutton.h"
#include "operatorwindow.h"
#include "peer.h"
#include "protocol.h"
#include "translation.h"

#include <QFontInfo>
#include <QLabel>
#include <QMetaEnum>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

class TestStatusBar : public QObject
{
    Q_OBJECT

    // A window with the widest controls beside the message: a two-digit failure count with its time, live view
    // on at 0.2 s. Shown, with text as its message.
    static void widest(OperatorWindow &w, const QString &text)
    {
        auto *freshness = w.window.findChild<QLabel *>(QStringLiteral("freshness"));
        auto *live = w.window.findChild<LiveButton *>(QStringLiteral("liveButton"));
        freshness->setText(QCoreApplication::translate("MainWindow", "%n failed \u00b7 %1", nullptr, 12)
                               .arg(QStringLiteral("12:03:04")));
        freshness->show();
        {
            // Shown on, but with no exchange behind it that would put its own message up.
            const QSignalBlocker quiet(live);
            live->setChecked(true);
        }
        live->setInterval(200);
        w.message->setMessage(text);
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        QCoreApplication::sendPostedEvents();
    }

    // Whole, or cut at characters with "…": what it shows are pieces of the text in their order; never wider than
    // the room it has.
    static void shownWhole(const StatusMessage *message, const QString &text)
    {
        const QString shown = message->shownText();
        const QStringList pieces = shown.split(QChar(0x2026));
        bool inOrder = true;
        int from = 0;
        for (const QString &piece : pieces) {
            const int at = text.indexOf(piece, from);
            inOrder = inOrder && at >= 0;
            from = at + piece.size();
        }
        QVERIFY2(shown == text || (pieces.size() > 1 && inOrder), qPrintable(shown));
        QVERIFY(message->fontMetrics().horizontalAdvance(shown) <= message->contentsRect().width());
        QCOMPARE(message->toolTip(), text);
    }

    static void install(QTranslator &translator, const QString &language)
    {
        if (language == QLatin1String("ru")) {
            QVERIFY(loadTranslation(translator, QStringLiteral(":/i18n/"), {QStringLiteral("ru-RU")}));
            QCoreApplication::installTranslator(&translator);
        }
    }

private slots:
    // The widths measured are those of a named font: the window's "Courier New" is Liberation Mono (its metrics)
    // or DejaVu Sans Mono, as tests/fonts.conf has it.
    void initTestCase()
    {
        OperatorWindow w;
        const QString family = QFontInfo(w.window.font()).family();
        if (family != QLatin1String("Liberation Mono") && family != QLatin1String("DejaVu Sans Mono"))
            QSKIP(qPrintable(
                QStringLiteral("the window's font is %1: scripts/setup installs Liberation Mono").arg(family)));
    }

    void failureTexts_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("kind");
        const QMetaEnum kinds = QMetaEnum::fromType<ExchangeError::Kind>();
        for (const QString &language : {QStringLiteral("en"), QStringLiteral("ru")}) {
            for (int i = 0; i < kinds.keyCount(); ++i) {
                if (kinds.value(i) == ExchangeError::None)
                    continue;
                QTest::addRow("%s %s", qPrintable(language), kinds.key(i)) << language << kinds.value(i);
            }
        }
    }

    void failureTexts()
    {
        QFETCH(QString, language);
        QFETCH(int, kind);
        QTranslator translator;
        install(translator, language);
        // A long port name and Qt's own text: as long as these messages get.
        const ExchangeError error(ExchangeError::Kind(kind), QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R-if00"),
                                  QStringLiteral("Resource temporarily unavailable"), 115200);
        const QString text = error.message();
        QVERIFY(!text.isEmpty());

        OperatorWindow w;
        auto *freshness = w.window.findChild<QLabel *>(QStringLiteral("freshness"));
        auto *live = w.window.findChild<LiveButton *>(QStringLiteral("liveButton"));
        widest(w, text);
        QVERIFY(live->text().contains(QLatin1String("0")));

        const QRect message = w.message->geometry();
        for (const QWidget *other : {static_cast<QWidget *>(freshness), static_cast<QWidget *>(live)}) {
            QVERIFY(other->isVisible());
            QVERIFY2(!message.intersects(other->geometry()),
                     qPrintable(QStringLiteral("%1 over %2").arg(text, other->objectName())));
        }
        QVERIFY(freshness->geometry().right() < live->geometry().left() ||
                live->geometry().right() < freshness->geometry().left());
        QVERIFY(w.window.statusBar()->rect().contains(live->geometry()));

        shownWhole(w.message, text);
        QCoreApplication::removeTranslator(&translator);
    }

    void keepsItsPoint_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("kind"); // ExchangeError::None: the header note
        QTest::addColumn<QString>("where");
        for (const QString &language : {QStringLiteral("en"), QStringLiteral("ru")}) {
            auto row = [&](const char *name, ExchangeError::Kind kind, const QString &where) {
                QTest::addRow("%s %s", qPrintable(language), name) << language << int(kind) << where;
            };
            row("header note", ExchangeError::None, QString());
            row("connection refused", ExchangeError::ConnectionRefused, QStringLiteral("127.0.0.1:10001"));
            row("connection refused, IPv6", ExchangeError::ConnectionRefused, QStringLiteral("[::1]:10001"));
            row("no connection in time", ExchangeError::ConnectTimeout, QStringLiteral("10.0.0.5:4001"));
            row("no such port", ExchangeError::NoSuchPort, QStringLiteral("/dev/ttyUSB0"));
            row("permission denied, a port name wider than the room", ExchangeError::PortAccessDenied,
                QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0"));
        }
    }

    // Where it is cut, a message keeps what it says and then what it is about, in either language's word order:
    // the address of the header note (its end); around the host and port of a refusal or the port that did not
    // open, its own words (the verb before, the reason after) whole, and the name in the room left: a path its
    // end, a host and port their start and end. Beside the label as it has given way ("12 failed").
    void keepsItsPoint()
    {
        QFETCH(QString, language);
        QFETCH(int, kind);
        QFETCH(QString, where);
        QTranslator translator;
        install(translator, language);
        OperatorWindow w;
        QString text;
        if (kind == ExchangeError::None) {
            text =
                Protocol::headerNote(Protocol::requestFrame(127, Protocol::NextPage), Protocol::replyFrame("x", 0x05));
            widest(w, text);
        } else {
            // As the window shows a failure: with the port or host it is about.
            text = ExchangeError(ExchangeError::Kind(kind), where).message();
            widest(w, QString());
            w.window.findChild<QLabel *>(QStringLiteral("freshness"))
                ->setText(QCoreApplication::translate("MainWindow", "%n failed", nullptr, 12));
            QCoreApplication::sendPostedEvents();
            w.message->setMessage(text, where);
        }
        QVERIFY(!text.isEmpty());
        shownWhole(w.message, text);
        const QString shown = w.message->shownText();
        if (kind == ExchangeError::None) {
            QVERIFY2(shown != text, qPrintable(text)); // it was cut: the check below checks something
            QVERIFY2(shown.endsWith(text.right(9)), qPrintable(shown));
        } else if (shown != text) {
            const int at = text.lastIndexOf(where);
            const QString before = text.left(at);
            const QString after = text.mid(at + where.size());
            const QString words = before + QChar(0x2026) + after;
            if (w.message->fontMetrics().horizontalAdvance(words) > w.message->contentsRect().width()) {
                // Not even its own words fit beside a "…": they are cut at their end.
                QVERIFY2(shown.endsWith(QChar(0x2026)) && words.startsWith(shown.chopped(1)), qPrintable(shown));
                QCoreApplication::removeTranslator(&translator);
                return;
            }
            QVERIFY2(shown.startsWith(before) && shown.endsWith(after), qPrintable(shown));
            const QString name = shown.mid(before.size(), shown.size() - before.size() - after.size());
            const QStringList pieces = name.split(QChar(0x2026));
            QCOMPARE(pieces.size(), 2); // the name is what was cut
            if (where.contains(QLatin1Char('/')))
                QVERIFY2(pieces.at(0).isEmpty() && where.endsWith(pieces.at(1)), qPrintable(shown));
            else
                QVERIFY2(where.startsWith(pieces.at(0)) && where.endsWith(pieces.at(1)), qPrintable(shown));
        }
        QCoreApplication::removeTranslator(&translator);
    }

    void labelGivesWayFirst_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << QStringLiteral("en");
        QTest::newRow("ru") << QStringLiteral("ru");
    }

    // The message's own words go before the label beside it: with a page of another string on the display, the
    // wait for the reply reads whole, "Waiting for the reply… 1 s", and the label gives up its time, then its
    // words, down to its mark ("other string"), whole in its tooltip; the bar stays one line.
    void labelGivesWayFirst()
    {
        QFETCH(QString, language);
        QTranslator translator;
        install(translator, language);
        const auto tr = [](const char *text) { return QCoreApplication::translate("MainWindow", text); };
        auto good = ScriptedPeer::tcp({{0, Protocol::replyFrame("good", 0x7F, Protocol::SubRefresh)}});
        auto silent = ScriptedPeer::tcp({});
        OperatorWindow w;
        auto *freshness = w.window.findChild<QLabel *>(QStringLiteral("freshness"));
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        const int barHeight = w.window.statusBar()->height();
        w.conn->setText(QStringLiteral("dev=%1;adr=127").arg(good->device()));
        w.press(3);
        QVERIFY(w.waitForPage(QStringLiteral("good")));
        QVERIFY(w.waitForExchangeEnd());
        w.conn->setText(QStringLiteral("dev=%1;adr=127;timeout=20000").arg(silent->device()));
        const QString whole = freshness->text();
        QVERIFY2(whole.startsWith(tr("Page of another string")), qPrintable(whole));

        w.press(3);
        const QString waiting = tr("Waiting for the reply\u2026 %1 s").arg(1);
        QVERIFY(w.waitForStatus(waiting));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(w.message->shownText(), waiting);
        QVERIFY2(freshness->text() == tr("Page of another string") || freshness->text() == tr("other string"),
                 qPrintable(freshness->text()));
        QVERIFY2(freshness->toolTip().startsWith(whole), qPrintable(freshness->toolTip()));
        QCOMPARE(w.window.statusBar()->height(), barHeight);
        w.window.cancel();
        QVERIFY(w.waitForExchangeEnd());
        silent->finish();
        QCoreApplication::removeTranslator(&translator);
    }

    void recordingMarkLeavesTheRoom_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("plainMark"); // the mark as it was: plain text, no dot
        QTest::newRow("en") << QStringLiteral("en") << QStringLiteral("REC 0");
        QTest::newRow("ru") << QStringLiteral("ru") << QStringLiteral("\u0417\u0410\u041f 0");
    }

    // The red "● REC 0" takes no room from a message that needs it: beside a long message it is no wider than the
    // plain "REC 0" was, and whole beside a short one.
    void recordingMarkLeavesTheRoom()
    {
        QFETCH(QString, language);
        QFETCH(QString, plainMark);
        QTranslator translator;
        install(translator, language);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        OperatorWindow w;
        widest(w, QString());
        auto *mark = w.window.findChild<QLabel *>(QStringLiteral("recording"));
        QVERIFY(w.window.startRecording(dir.filePath(QStringLiteral("r.jsonl"))));
        QVERIFY(mark->isVisible());
        const QString whole = QCoreApplication::translate("MainWindow", "\u25cf REC %1").arg(0);

        // A long message through the window, as it shows one: a recording that can't start beside the running one.
        const QString missing = dir.filePath(QStringLiteral("no-such-folder/") + QString(40, QLatin1Char('x')));
        QVERIFY(!w.window.startRecording(missing));
        QVERIFY(w.window.isRecording());
        QCoreApplication::sendPostedEvents();
        QVERIFY(w.message->shownText() != w.status()); // cut: it needs all the room there is
        QLabel plain(w.window.statusBar());
        plain.setText(plainMark);
        mark->ensurePolished();
        QVERIFY2(mark->sizeHint().width() <= plain.sizeHint().width(), qPrintable(QStringLiteral("%1: %2 px, %3: %4 px")
                                                                                      .arg(mark->text())
                                                                                      .arg(mark->sizeHint().width())
                                                                                      .arg(plainMark)
                                                                                      .arg(plain.sizeHint().width())));
        QVERIFY(mark->text().startsWith(QChar(0x25cf)));
        QVERIFY(mark->text().endsWith(QLatin1String(" 0")));

        // A message that fits (no failures to count): the mark is whole again.
        w.window.findChild<QLabel *>(QStringLiteral("freshness"))->hide();
        w.window.stopRecording();
        const QString current = QDir::currentPath();
        const auto back = qScopeGuard([&] { QDir::setCurrent(current); });
        QVERIFY(QDir::setCurrent(dir.path()));
        QVERIFY(w.window.startRecording(QStringLiteral("r.jsonl")));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(w.message->shownText(), w.status());
        QCOMPARE(mark->text(), whole);
        QCoreApplication::removeTranslator(&translator);
    }
};

QTEST_MAIN(TestStatusBar)
#include "tst_statusbar.moc"
