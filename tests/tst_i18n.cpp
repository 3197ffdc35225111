// The Russian translation: embedded where start-up looks for it, complete, and in the window's texts under a
// Russian locale, together with Qt's own Russian.
#include "operatorwindow.h"
#include "translation.h"

#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTranslator>
#include <QtTest>

class TestI18n : public QObject
{
    Q_OBJECT

    QTranslator mTranslator;
    QTranslator mQtTranslator;

private slots:
    void initTestCase()
    {
        QVERIFY(QFile::exists(QStringLiteral(":/i18n/quilvex_ru.qm")));
        // As start-up does it, for a user whose interface language is Russian.
        const QStringList languages{QStringLiteral("ru-RU")};
        QVERIFY(loadTranslation(mTranslator, QStringLiteral(":/i18n/"), languages));
        QVERIFY(loadQtTranslation(mQtTranslator, languages));
        QCoreApplication::installTranslator(&mTranslator);
        QCoreApplication::installTranslator(&mQtTranslator);
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        QSettings(QStringLiteral("Quilvex"), QStringLiteral("quilvex")).clear();
    }

    void cleanupTestCase()
    {
        QCoreApplication::removeTranslator(&mTranslator);
        QCoreApplication::removeTranslator(&mQtTranslator);
        QLocale::setDefault(QLocale::c());
    }

    void windowTexts()
    {
        OperatorWindow w;
        QCOMPARE(w.window.windowTitle(), QStringLiteral("Quilvex"));
        QCOMPARE(w.dw->text(), QStringLiteral("<"));
        QCOMPARE(w.dw->toolTip(), QStringLiteral("Предыдущая страница (PgUp)"));
        QCOMPARE(w.up->toolTip(), QStringLiteral("Следующая страница (PgDn)"));
        QCOMPARE(w.ud->toolTip(), QStringLiteral("Обновить (F5)"));
        auto *live = w.window.findChild<QToolButton *>(QStringLiteral("liveButton"));
        QCOMPARE(live->text(), QStringLiteral("Опрос"));
        QVERIFY(live->toolTip().startsWith(QStringLiteral("Опрос: обновлять страницу")));
        // The interval in the locale's own form: a decimal comma.
        QCOMPARE(live->menu()->actions().constFirst()->text(), QStringLiteral("Каждые 0,2 с"));
    }

    // The status bar's texts: the failure (context ExchangeError), the warning on press (context Connection) and
    // the failure count with its plural forms.
    void statusTexts()
    {
        OperatorWindow w;
        auto *freshness = w.window.findChild<QLabel *>(QStringLiteral("freshness"));
        w.conn->setText(QStringLiteral("dev=/dev/quilvex-no-such-port;adr=300"));
        const QString warning =
            QStringLiteral("adr 300 вне 0–255: передаются только младшие 8 бит, запрос уйдёт адресу 44");
        QCOMPARE(w.conn->toolTip(), warning);
        w.press(3);
        QCOMPARE(w.status(), warning);
        const QString failure = QStringLiteral("Не удаётся открыть /dev/quilvex-no-such-port: нет такого порта");
        QVERIFY(w.waitForStatus(failure));
        QVERIFY(QTest::qWaitFor([&] { return freshness->text() == QStringLiteral("1 сбой"); }, 5000));
        w.press(3); // runs after the first has ended, if that is not over yet
        QVERIFY(QTest::qWaitFor([&] { return freshness->text() == QStringLiteral("2 сбоя"); }, 5000));
    }

    // The progress text with the plural forms and the locale's digit grouping.
    void progressText()
    {
        const QString grouped = QLocale().toString(2048);
        QVERIFY(grouped != QLatin1String("2048"));
        QCOMPARE(MainWindow::progressText(2048), QStringLiteral("Приём… %1 байт").arg(grouped));
        QCOMPARE(MainWindow::progressText(3), QStringLiteral("Приём… 3 байта"));
        QCOMPARE(MainWindow::progressText(21), QStringLiteral("Приём… 21 байт"));
    }

    // Qt's own texts come in Russian too.
    void qtTexts() { QVERIFY(QCoreApplication::translate("QLineEdit", "&Copy") != QLatin1String("&Copy")); }

    // Every text of the sources has a finished Russian translation: lupdate over the sources finds nothing new
    // and nothing unfinished.
    void complete()
    {
        QFile ts(QStringLiteral(QUILVEX_SOURCE_DIR "/resources/i18n/quilvex_ru.ts"));
        QVERIFY(ts.open(QIODevice::ReadOnly));
        const QByteArray text = ts.readAll();
        QVERIFY(!text.contains("type=\"unfinished\""));
        QVERIFY(!text.contains("type=\"vanished\"") && !text.contains("type=\"obsolete\""));

        if (QStringLiteral(QUILVEX_LUPDATE).isEmpty())
            QSKIP("lupdate not found (scripts/setup installs qttools5-dev-tools)");
        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("quilvex_ru.ts"));
        QVERIFY(QFile::copy(ts.fileName(), copy));
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
        QProcess lupdate;
        lupdate.start(QStringLiteral(QUILVEX_LUPDATE),
                      {QStringLiteral("-no-obsolete"), QStringLiteral("-locations"), QStringLiteral("none"),
                       QStringLiteral(QUILVEX_SOURCE_DIR "/src"), QStringLiteral("-ts"), copy});
        QVERIFY(lupdate.waitForFinished(60000));
        QCOMPARE(lupdate.exitCode(), 0);
        QFile updated(copy);
        QVERIFY(updated.open(QIODevice::ReadOnly));
        const QByteArray after = updated.readAll();
        QVERIFY2(!after.contains("type=\"unfinished\""), "a text in src/ has no Russian translation");
        QCOMPARE(after.count("<message"), text.count("<message"));
    }
};

QTEST_MAIN(TestI18n)
#include "tst_i18n.moc"
