// The status bar reads whole: every failure text, in English and in Russian, beside the failure count and the
// live control, either shown whole or cut with "…" (whole in its tooltip), and no widget painted over another.
#include "exchangeerror.h"
#include "livebutton.h"
#include "operatorwindow.h"
#include "translation.h"

#include <QFontInfo>
#include <QLabel>
#include <QMetaEnum>
#include <QTranslator>
#include <QtTest>

class TestStatusBar : public QObject
{
    Q_OBJECT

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
        if (language == QLatin1String("ru")) {
            QVERIFY(loadTranslation(translator, QStringLiteral(":/i18n/"), {QStringLiteral("ru-RU")}));
            QCoreApplication::installTranslator(&translator);
        }
        // A long port name and Qt's own text: as long as these messages get.
        const ExchangeError error(ExchangeError::Kind(kind), QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R-if00"),
                                  QStringLiteral("Resource temporarily unavailable"), 115200);
        const QString text = error.message();
        QVERIFY(!text.isEmpty());

        OperatorWindow w;
        auto *freshness = w.window.findChild<QLabel *>(QStringLiteral("freshness"));
        auto *live = w.window.findChild<LiveButton *>(QStringLiteral("liveButton"));
        // The widest the controls beside the message get: a two-digit failure count with its time, live view on.
        freshness->setText(QCoreApplication::translate("MainWindow", "%n failed \u00b7 %1", nullptr, 12)
                               .arg(QStringLiteral("12:03:04")));
        freshness->show();
        {
            // Shown on, but with no exchange behind it that would put its own message up.
            const QSignalBlocker quiet(live);
            live->setChecked(true);
        }
        live->setInterval(200);
        QVERIFY(live->text().contains(QLatin1String("0")));
        w.message->setMessage(text);
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        QCoreApplication::sendPostedEvents();

        const QRect message = w.message->geometry();
        for (const QWidget *other : {static_cast<QWidget *>(freshness), static_cast<QWidget *>(live)}) {
            QVERIFY(other->isVisible());
            QVERIFY2(!message.intersects(other->geometry()),
                     qPrintable(QStringLiteral("%1 over %2").arg(text, other->objectName())));
        }
        QVERIFY(freshness->geometry().right() < live->geometry().left() ||
                live->geometry().right() < freshness->geometry().left());
        QVERIFY(w.window.statusBar()->rect().contains(live->geometry()));

        // Whole, or cut at a character with "…", and never wider than the room it has.
        const QString shown = w.message->shownText();
        QVERIFY2(shown == text || (shown.endsWith(QChar(0x2026)) && text.startsWith(shown.chopped(1))),
                 qPrintable(shown));
        QVERIFY(w.message->fontMetrics().horizontalAdvance(shown) <= w.message->contentsRect().width());
        QCOMPARE(w.message->toolTip(), text);
        QCoreApplication::removeTranslator(&translator);
    }
};

QTEST_MAIN(TestStatusBar)
#include "tst_statusbar.moc"
