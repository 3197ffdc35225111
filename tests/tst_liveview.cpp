// Live view, cancel and progress as the window shows them: the real window (offscreen) against the real
// quilvex-device process. The pace and the press rule themselves are the exchange controller's, tested without a
// window in tst_exchangecontroller.
#include "devicefixture.h"
#include "operatorwindow.h"
#include "peer.h"

#include "pageactions.h"
#include "smalldisk.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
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
    static QLabel *label(OperatorWindow &w, const char *name)
    {
        return w.window.findChild<QLabel *>(QLatin1String(name));
    }
    static PageActions *actions(OperatorWindow &w)
    {
        return w.window.findChild<PageActions *>(QStringLiteral("pageActions"));
    }
    // Shown and active, against device, live view at its quickest once it is turned on.
    static bool showAgainst(OperatorWindow &w, const DeviceFixture &device)
    {
        w.conn->setText(QStringLiteral("dev=%1;adr=127").arg(device.dev()));
        w.window.setLiveInterval(ExchangeController::MinLiveInterval);
        w.window.show();
        QApplication::setActiveWindow(&w.window);
        return QTest::qWaitForWindowActive(&w.window);
    }
    // F5, and the page it brings (the stand-in device's page changes with every refresh).
    static bool pressF5(OperatorWindow &w)
    {
        const QString before = w.page();
        QTest::keyClick(&w.window, Qt::Key_F5);
        return QTest::qWaitFor([&] { return !w.page().trimmed().isEmpty() && w.page() != before; }, 15000) &&
               w.waitForExchangeEnd();
    }
    // Live view on until n more exchanges have ended, then off and quiet.
    static bool liveFor(OperatorWindow &w, int n)
    {
        QSignalSpy ended(&w.window.controller(), &ExchangeController::ended);
        w.window.setLive(true);
        const bool enough = QTest::qWaitFor([&] { return ended.count() >= n; }, 60000);
        w.window.setLive(false);
        return w.waitForExchangeEnd() && enough;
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

    // Looking back holds still while live view goes on: the page looked at and what the status bar says of it stay
    // as they are for 150 live pages, past the 100 kept, although it is the oldest page, the one a new page would
    // drop. The display is framed meanwhile and the freshness label (about the newest page) is hidden.
    void lookBackHoldsStill()
    {
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false) + QStringList{QStringLiteral("--quiet")}));
        OperatorWindow w;
        QVERIFY(showAgainst(w, device));
        for (int i = 0; i < 3; ++i)
            QVERIFY(pressF5(w));
        QVERIFY(freshness(w)->isVisible());
        QTest::keyClick(&w.window, Qt::Key_Left, Qt::AltModifier);
        QTest::keyClick(&w.window, Qt::Key_Left, Qt::AltModifier);
        QLabel *position = label(w, "lookBack");
        QWidget *frame = w.window.findChild<QWidget *>(QStringLiteral("lookBackFrame"));
        const QString looked = w.page();
        const QString said = position->text();
        QVERIFY2(QRegularExpression(QStringLiteral("^Oldest of 3 \u00b7 \\d\\d:\\d\\d:\\d\\d$")).match(said).hasMatch(),
                 qPrintable(said));
        QVERIFY(position->isVisible());
        QVERIFY(frame->isVisible());
        QCOMPARE(frame->geometry(), w.display->rect());
        QVERIFY(!freshness(w)->isVisible());

        // Looked at after every exchange, once the window has shown it.
        QStringList pages;
        QStringList positions;
        int failures = 0;
        connect(&w.window.controller(), &ExchangeController::ended, this, [&](const ExchangeResult &result) {
            pages << w.page();
            positions << position->text();
            failures += result.isPage() ? 0 : 1;
        });
        QVERIFY(liveFor(w, 150));
        QCOMPARE(failures, 0);
        QCOMPARE(actions(w)->history().size(), PageHistory::DefaultCapacity);
        QVERIFY(actions(w)->history().isOldest());
        QCOMPARE(pages.count(looked), pages.size());
        QCOMPARE(positions.count(said), positions.size());
        QCOMPARE(w.page(), looked);
        QCOMPARE(position->text(), said);
        QVERIFY(frame->isVisible() && !freshness(w)->isVisible());
        QVERIFY(!w.display->graphicsEffect());

        // A step takes the pages that came into account: the next page is 98 back of the 100.
        QTest::keyClick(&w.window, Qt::Key_Right, Qt::AltModifier);
        QVERIFY(w.page() != looked);
        QVERIFY2(position->text().startsWith(QStringLiteral("98 back of 100 \u00b7 ")), qPrintable(position->text()));
        // A page asked for ends looking back.
        QVERIFY(pressF5(w));
        QVERIFY(!position->isVisible());
        QVERIFY(!frame->isVisible());
        QVERIFY(freshness(w)->isVisible());
        QVERIFY(freshness(w)->text().startsWith(QStringLiteral("Updated ")));
    }

    // A live failure while looking back is said beside the position (and its reason in the tooltip), and the page
    // looked at is not greyed: it is what it was.
    void liveFailureWhileLookingBack()
    {
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false) + QStringList{QStringLiteral("--quiet")}));
        DeviceFixture silent;
        QVERIFY(silent.start(DeviceFixture::lineArgs(false) + QStringList{QStringLiteral("--silent")}));
        OperatorWindow w;
        QVERIFY(showAgainst(w, device));
        QVERIFY(pressF5(w));
        QVERIFY(pressF5(w));
        QTest::keyClick(&w.window, Qt::Key_Left, Qt::AltModifier);
        QLabel *position = label(w, "lookBack");
        const QString said = position->text();
        QVERIFY2(said.startsWith(QStringLiteral("Oldest of 2 \u00b7 ")), qPrintable(said));
        const QString looked = w.page();

        w.conn->setText(QStringLiteral("dev=%1;adr=127;timeout=200").arg(silent.dev()));
        QVERIFY(liveFor(w, 2));
        QCOMPARE(w.page(), looked);
        // Whole, or, where the failure's message needs the room (a wider font), given way to its short form; the
        // tooltip has it whole.
        const QString whole = said + QStringLiteral(" \u00b7 live: 2 failed");
        QVERIFY2(position->text() == whole || position->text() == QStringLiteral("Oldest \u00b7 2 failed"),
                 qPrintable(position->text()));
        QVERIFY2(position->toolTip().startsWith(whole), qPrintable(position->toolTip()));
        QVERIFY2(position->toolTip().endsWith(QStringLiteral("\nNo reply from the device")),
                 qPrintable(position->toolTip()));
        QCOMPARE(w.status(), QStringLiteral("No reply from the device"));
        QVERIFY(!w.display->graphicsEffect());
        QVERIFY(!freshness(w)->isVisible());

        // Back at the newest page, the failures grey it as before.
        QTest::keyClick(&w.window, Qt::Key_Right, Qt::AltModifier);
        QVERIFY(!position->isVisible());
        QVERIFY(w.display->graphicsEffect());
        QVERIFY(freshness(w)->text().startsWith(QStringLiteral("2 failed")));
    }

    // "Saved FILE" is read before it goes: live pages do not wipe it for NoticeMs, and then the status bar is live
    // view's again. A press that runs ends it at once.
    void savedOutlastsLivePages()
    {
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false) + QStringList{QStringLiteral("--quiet")}));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        OperatorWindow w;
        QVERIFY(showAgainst(w, device));
        QVERIFY(pressF5(w));
        const QString path = dir.filePath(QStringLiteral("page.txt"));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(actions(w)->saveTo(path, PageSaver::Format::Text));
        const QString saved = QStringLiteral("Saved %1").arg(path);
        QCOMPARE(w.status(), saved);

        QSignalSpy ended(&w.window.controller(), &ExchangeController::ended);
        w.window.setLive(true);
        QVERIFY(QTest::qWaitFor([&] { return ended.count() >= 3; }, 15000));
        const bool heldThrough = clock.elapsed() < MainWindow::NoticeMs;
        QCOMPARE(w.status(), saved);
        QVERIFY(QTest::qWaitFor([&] { return w.status() != saved; }, MainWindow::NoticeMs + 10000));
        QVERIFY2(clock.elapsed() >= MainWindow::NoticeMs, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(w.status().isEmpty()); // the live pages' word: nothing to add
        w.window.setLive(false);
        QVERIFY(w.waitForExchangeEnd());
        QVERIFY2(heldThrough, "the live pages took longer than the notice: nothing was checked");

        QVERIFY(actions(w)->saveTo(path, PageSaver::Format::Text));
        QCOMPARE(w.status(), saved);
        clock.restart();
        w.press(3);
        QVERIFY(w.status() != saved);
        QVERIFY(w.waitForExchangeEnd());
        QVERIFY(clock.elapsed() < MainWindow::NoticeMs);
    }

    // The disk fills up while live view records: the recording stops, and a red "REC stopped" mark says so until
    // the operator clicks it, whatever live view shows meanwhile; Esc cancels and leaves it. A small tmpfs of its
    // own is the full disk (mounting it needs root).
    void fullDiskLeavesItsMark()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const SmallDisk disk(dir.filePath(QStringLiteral("disk")));
        if (!disk.isMounted())
            QSKIP("mounting a small tmpfs needs root");

        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false) + QStringList{QStringLiteral("--quiet")}));
        OperatorWindow w;
        QVERIFY(showAgainst(w, device));
        QLabel *mark = label(w, "recording");
        const QString file = disk.filePath(QStringLiteral("live.jsonl"));
        QVERIFY(w.window.startRecording(file));
        QCOMPARE(w.status(), QStringLiteral("Recording to %1").arg(file));
        // The long message takes the room of the mark's "REC".
        QVERIFY2(mark->text() == QStringLiteral("\u25cf REC 0") || mark->text() == QStringLiteral("\u25cf 0"),
                 qPrintable(mark->text()));
        QVERIFY(mark->toolTip().contains(file));
        // Filled to the last byte: the recording's lines go on only into what its last block has left.
        QVERIFY(disk.fill());

        const QString stopped = QStringLiteral("Recording stopped: %1: No space left on device").arg(file);
        QSignalSpy said(w.message, &StatusMessage::messageChanged);
        w.window.setLive(true);
        QVERIFY(QTest::qWaitFor([&] { return !w.window.isRecording(); }, 60000));
        QVERIFY2(said.contains({stopped}), qPrintable(w.status()));
        QCOMPARE(w.window.recordingFailure(), stopped);
        QVERIFY(mark->isVisible());
        QCOMPARE(mark->text(), QStringLiteral("REC stopped"));
        QVERIFY(mark->toolTip().startsWith(stopped));

        // Live view goes on past the notice's time: the mark stays.
        QElapsedTimer clock;
        clock.start();
        QSignalSpy ended(&w.window.controller(), &ExchangeController::ended);
        QVERIFY(QTest::qWaitFor(
            [&] { return clock.elapsed() > MainWindow::NoticeMs && ended.count() >= 3 && w.status() != stopped; },
            MainWindow::NoticeMs + 30000));
        QVERIFY(mark->isVisible());
        QCOMPARE(mark->text(), QStringLiteral("REC stopped"));
        QTest::keyClick(&w.window, Qt::Key_Escape);
        w.window.setLive(false);
        QVERIFY(w.waitForExchangeEnd());
        QVERIFY(mark->isVisible());

        QTest::mouseClick(mark, Qt::LeftButton);
        QVERIFY(!mark->isVisible());
        QVERIFY(w.window.recordingFailure().isEmpty());
    }
};

QTEST_MAIN(TestLiveView)
#include "tst_liveview.moc"
