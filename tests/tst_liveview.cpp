// Live view, cancel and progress as the window shows them: the real window (offscreen) against the real
// quilvex-device process. The pace and the press rule themselves are the exchange controller's, tested without a
// window in tst_exchangecontroller.
#include "devicefixture.h"
#include "operatorwindow.h"
#include "peer.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QRegularExpression>
#include <QToolButton>
#include <QtTest>

namespace {

// Every connection the device saw was closed before the next one came. For refreshes, which are an interval
// apart; back-to-back connections may be logged in either order.
bool noOverlap(const DeviceFixture &device)
{
    int open = 0;
    for (const QString &line : device.log()) {
        if (line.startsWith(QLatin1String("connect ")) && ++open > 1)
            return false;
        if (line.startsWith(QLatin1String("disconnect ")))
            --open;
    }
    return true;
}

const QString refresh = QStringLiteral("7f 42 00 70 b8");
const QString next = QStringLiteral("7f 42 01 b1 78");

} // namespace

class TestLiveView : public QObject
{
    Q_OBJECT

private:
    static QLabel *freshness(OperatorWindow &w) { return w.window.findChild<QLabel *>(QStringLiteral("freshness")); }
    static QToolButton *liveButton(OperatorWindow &w)
    {
        return w.window.findChild<QToolButton *>(QStringLiteral("liveButton"));
    }

private slots:
    void init()
    {
        // Each test starts from the tool's defaults, not from what the last one left.
        QSettings(QStringLiteral("Quilvex"), QStringLiteral("quilvex")).clear();
    }

    // The live button and F6 turn live view on and off; while on, refreshes come and the freshness label says when
    // the page last came.
    void liveButtonAndKey()
    {
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false)));
        OperatorWindow w;
        w.conn->setText(QStringLiteral("dev=%1;adr=127").arg(device.dev()));
        w.window.setLiveInterval(200);
        w.window.show();
        QApplication::setActiveWindow(&w.window);
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QElapsedTimer clock;
        clock.start();
        RequestClock requests(device, clock);
        liveButton(w)->click();
        QVERIFY(w.window.isLive());
        QVERIFY(requests.waitFor(3, 15000));
        QVERIFY(requests.mFrames.count(refresh) == requests.mFrames.size());
        QVERIFY(QTest::qWaitFor([&] { return !w.page().trimmed().isEmpty(); }, 10000));
        QVERIFY(freshness(w)->text().startsWith(QStringLiteral("Updated ")));

        QTest::keyClick(&w.window, Qt::Key_F6);
        QVERIFY(!w.window.isLive());
        QVERIFY(!liveButton(w)->isChecked());
        QTest::keyClick(&w.window, Qt::Key_F6);
        QVERIFY(w.window.isLive());
        QVERIFY(liveButton(w)->isChecked());
        requests.poll();
        const int before = requests.mTimes.size();
        QVERIFY(requests.waitFor(before + 2, 15000));
        QVERIFY(noOverlap(device));
    }

    void liveControlShowsItsState_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("stored"); // the interval in the settings file, 0: none
        QTest::addColumn<QString>("text");
        QTest::newRow("--live, as the command line turns it on")
            << QStringLiteral("setLive") << 0 << QStringLiteral("Live 1 s");
        QTest::newRow("--live with a stored interval")
            << QStringLiteral("setLive") << 500 << QStringLiteral("Live 0.5 s");
        QTest::newRow("F6") << QStringLiteral("F6") << 2000 << QStringLiteral("Live 2 s");
        QTest::newRow("a click") << QStringLiteral("click") << 0 << QStringLiteral("Live 1 s");
    }

    // However live view is turned on, its control says so at once: its interval, in bold; and "Live", plain,
    // once it is off again.
    void liveControlShowsItsState()
    {
        QFETCH(QString, how);
        QFETCH(int, stored);
        QFETCH(QString, text);
        if (stored > 0)
            QSettings(QStringLiteral("Quilvex"), QStringLiteral("quilvex"))
                .setValue(QStringLiteral("live/interval"), stored);
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false)));
        OperatorWindow w;
        w.conn->setText(QStringLiteral("dev=%1;adr=127").arg(device.dev()));
        QToolButton *live = liveButton(w);
        QCOMPARE(live->text(), QStringLiteral("Live"));
        QVERIFY(!live->font().bold());
        w.window.show();
        QApplication::setActiveWindow(&w.window);
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        if (how == QLatin1String("setLive"))
            w.window.setLive(true);
        else if (how == QLatin1String("F6"))
            QTest::keyClick(&w.window, Qt::Key_F6);
        else
            QTest::mouseClick(live, Qt::LeftButton, {}, QPoint(5, live->height() / 2));
        QVERIFY(w.window.isLive());
        QVERIFY(live->isChecked());
        QCOMPARE(live->text(), text);
        QVERIFY(live->font().bold());

        w.window.setLive(false);
        QVERIFY(!live->isChecked());
        QCOMPARE(live->text(), QStringLiteral("Live"));
        QVERIFY(!live->font().bold());
    }

    // A silent spell: the page stays but greyed, the status bar says why and counts the failures; when the device
    // answers again the page is fresh and the count is gone.
    void silentSpell()
    {
        DeviceFixture good;
        QVERIFY(good.start(DeviceFixture::lineArgs(false)));
        DeviceFixture silent;
        QVERIFY(silent.start(DeviceFixture::lineArgs(false) + QStringList{QStringLiteral("--silent")}));
        const int interval = 200;
        OperatorWindow w;
        w.window.setLiveInterval(interval);
        w.conn->setText(QStringLiteral("dev=%1;adr=127").arg(good.dev()));
        w.window.setLive(true);
        QVERIFY(QTest::qWaitFor([&] { return !w.page().trimmed().isEmpty(); }, 10000));
        const QString page = w.page();
        QVERIFY(!w.display->graphicsEffect());

        // timeout=200: 200 ms of silence end each exchange.
        QElapsedTimer clock;
        clock.start();
        RequestClock silentRequests(silent, clock);
        w.conn->setText(QStringLiteral("dev=%1;adr=127;timeout=200").arg(silent.dev()));
        QVERIFY(silentRequests.waitFor(5, 15000));
        QVERIFY(w.waitForStatus(QStringLiteral("No reply from the device")));
        QVERIFY(w.display->graphicsEffect()); // the last good page, greyed
        QVERIFY(!w.page().isEmpty());
        const QRegularExpression failed(QStringLiteral("^(\\d+) failed \u00b7 \\d\\d:\\d\\d:\\d\\d$"));
        const QRegularExpressionMatch m = failed.match(freshness(w)->text());
        QVERIFY2(m.hasMatch(), qPrintable(freshness(w)->text()));
        QVERIFY(m.captured(1).toInt() >= 4);

        // The device answers again: the pace stays, the page is fresh and the count is gone.
        RequestClock goodRequests(good, clock);
        goodRequests.poll();
        const int before = goodRequests.mTimes.size();
        w.conn->setText(QStringLiteral("dev=%1;adr=127").arg(good.dev()));
        QVERIFY(goodRequests.waitFor(before + 2, 15000));
        QVERIFY(QTest::qWaitFor([&] { return !w.display->graphicsEffect(); }, 5000));
        QVERIFY(freshness(w)->text().startsWith(QStringLiteral("Updated ")));
        QVERIFY(answeredInTurn(good));
        QVERIFY(noOverlap(silent));
        Q_UNUSED(page);
    }

    // Esc against a device that drips its reply for minutes: the status bar shows the bytes so far, then
    // "Cancelled"; no "ir=" line, and the next press goes out at once.
    void escDuringDrip()
    {
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false) +
                             QStringList{QStringLiteral("--oversize"), QStringLiteral("100000"),
                                         QStringLiteral("--drip"), QStringLiteral("20")}));
        OperatorWindow w;
        w.conn->setText(QStringLiteral("dev=%1;adr=127").arg(device.dev()));
        w.window.show();
        QApplication::setActiveWindow(&w.window);
        QVERIFY(QTest::qWaitForWindowActive(&w.window));

        QElapsedTimer clock;
        QVector<qint64> shown;
        QVector<int> counts;
        QStringList texts;
        QStringList allTexts;
        const QRegularExpression progress(QStringLiteral("^Receiving\u2026 (\\d+) bytes$"));
        connect(w.message, &StatusMessage::messageChanged, this, [&](const QString &text) {
            allTexts << text;
            const QRegularExpressionMatch m = progress.match(text);
            if (m.hasMatch()) {
                shown << clock.elapsed();
                counts << m.captured(1).toInt();
                texts << text;
            }
        });

        // Only the exchange's own lines are captured; the checks come after, so their messages reach the log.
        QString printed;
        bool progressed = false;
        bool cancelled = false;
        bool ended = false;
        {
            StdoutCapture out;
            clock.start();
            w.press(3);
            // Shown and then refreshed twice (about a second of dripping).
            progressed = QTest::qWaitFor([&] { return shown.size() >= 3; }, 15000);
            QTest::keyClick(&w.window, Qt::Key_Escape);
            cancelled = w.waitForStatus(QStringLiteral("Cancelled"), 3000);
            ended = w.waitForExchangeEnd();
            printed = QString::fromLatin1(out.text());
        }
        QVERIFY2(progressed, qPrintable(w.status()));
        for (int i = 1; i < counts.size(); ++i)
            QVERIFY2(counts[i] > counts[i - 1], qPrintable(texts.join(QLatin1Char('|'))));
        QVERIFY(cancelled);
        QVERIFY(ended);
        QVERIFY(w.page().trimmed().isEmpty());
        QCOMPARE(printed, QStringLiteral("run\n"));

        // The next press starts at once: the device reads a second request.
        w.press(2);
        QVERIFY(device.waitForLog(QStringLiteral("rx ") + next, false, 3000));
        QVERIFY2(w.status().startsWith(QStringLiteral("Connecting to ")) ||
                     w.status().startsWith(QStringLiteral("Waiting")) ||
                     w.status().startsWith(QStringLiteral("Receiving")) || w.status().isEmpty(),
                 qPrintable(w.status()));
        // Nothing of the cancelled exchange came late (a progress, a failure): "Cancelled" stood until the press.
        const int at = allTexts.lastIndexOf(QStringLiteral("Cancelled"));
        QVERIFY2(at >= 0 && at + 1 < allTexts.size(), qPrintable(allTexts.join(QLatin1Char('|'))));
        QVERIFY2(allTexts.at(at + 1).startsWith(QStringLiteral("Connecting to ")),
                 qPrintable(allTexts.join(QLatin1Char('|'))));
    }
};

QTEST_MAIN(TestLiveView)
#include "tst_liveview.moc"
