// The line view against the stand-in device answering as several addresses on one TCP port: tiles that show each
// device's state and page, a click that takes a device into the main window, the operator's press waiting for
// the line behind a poll, the addresses remembered per line, and a scan.
#include "connection.h"
#include "devicefixture.h"
#include "line.h"
#include "linetile.h"
#include "lineview.h"
#include "operatorwindow.h"
#include "recording.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestLineView : public QObject
{
    Q_OBJECT

private slots:
    void tilesFollowEachDevice();
    void tileClickShowsItsPageAndRefreshes();
    void pressWaitsForTheLine();
    void addressesRememberedPerLine();
    void scanFillsTheAddresses();
    void recordingKeepsThePolls();

private:
    // A line of addresses 1-3 (3 silent) on a free port, and the window's string for address 1 on it, with a
    // short first-reply budget so the silent device is soon lost.
    static QString lineString(const DeviceFixture &device, int adr = 1)
    {
        return QStringLiteral("dev=%1;timeout=300;adr=%2").arg(device.endpoint()).arg(adr);
    }
    static bool startLine(DeviceFixture &device, const QStringList &extra = {})
    {
        return device.start(DeviceFixture::lineArgs(false) +
                            QStringList{QStringLiteral("--address"), QStringLiteral("1-3"), QStringLiteral("--fault"),
                                        QStringLiteral("3:silent")} +
                            extra);
    }
    // The window pressed once on conn (the line view follows the string last pressed), then its line view shown.
    static LineView *openLineView(OperatorWindow &w, const QString &conn)
    {
        w.conn->setText(conn);
        w.press(3);
        if (!w.waitForExchangeEnd())
            return nullptr;
        w.window.showLineView();
        return w.window.lineView();
    }
};

void TestLineView::tilesFollowEachDevice()
{
    DeviceFixture device;
    QVERIFY(startLine(device));
    OperatorWindow w;
    LineView *view = openLineView(w, lineString(device));
    QVERIFY(view);
    view->setAddressText(QStringLiteral("1-3"));
    QCOMPARE(view->addresses(), (QList<int>{1, 2, 3}));
    LineTile *two = view->tile(2);
    LineTile *three = view->tile(3);
    QVERIFY(two && three && view->tile(1));

    // Address 1 is the main window's (its live view follows it): the line polls the others.
    QTRY_VERIFY_WITH_TIMEOUT(two->stateLabel() == LineTile::stateText(DeviceHealth::Answering), 10000);
    QVERIFY2(two->previewText().contains(QStringLiteral("#2")), qPrintable(two->previewText()));
    QVERIFY2(two->detailText().contains(QStringLiteral("pages")), qPrintable(two->detailText()));
    // The silent device is lost after three failures in a row, said once in the view; the others answer on.
    QTRY_VERIFY_WITH_TIMEOUT(three->stateLabel() == LineTile::stateText(DeviceHealth::Lost), 15000);
    QVERIFY2(view->statusText().startsWith(QStringLiteral("Address 3 is lost")), qPrintable(view->statusText()));
    const int pagesBefore = view->line()->health(2).count(QStringLiteral("page"));
    QTRY_VERIFY_WITH_TIMEOUT(view->line()->health(2).count(QStringLiteral("page")) > pagesBefore + 1, 10000);
    QCOMPARE(two->stateLabel(), LineTile::stateText(DeviceHealth::Answering));
    QCOMPARE(view->line()->health(2).count(QStringLiteral("NoReply")), 0);
}

void TestLineView::tileClickShowsItsPageAndRefreshes()
{
    DeviceFixture device;
    QVERIFY(startLine(device));
    OperatorWindow w;
    LineView *view = openLineView(w, lineString(device));
    QVERIFY(view);
    view->setAddressText(QStringLiteral("1-3"));
    QTRY_VERIFY_WITH_TIMEOUT(!view->line()->health(2).lastPage().isEmpty(), 10000);
    QVERIFY(w.page().contains(QStringLiteral("#1")));

    // The device is quiet from now on, so the page shown at once is the line view's, not a fresh one.
    const QStringList before = device.logLines(QStringLiteral("rx"));
    view->setVisible(false); // no more polls
    QTRY_VERIFY(!view->line()->isBusy());
    const QDateTime pageTime = view->line()->health(2).lastPageTime();
    QTest::mouseClick(view->tile(2), Qt::LeftButton);
    QCOMPARE(w.conn->text(), lineString(device, 2));
    QVERIFY2(w.page().contains(QStringLiteral("#2")), qPrintable(w.page()));
    QLabel *freshness = w.window.findChild<QLabel *>(QStringLiteral("freshness"));
    QVERIFY2(freshness->text().contains(pageTime.toString(QStringLiteral("HH:mm:ss"))), qPrintable(freshness->text()));

    // ... and a fresh one is asked for, of address 2.
    QVERIFY(w.waitForExchangeEnd());
    QTRY_VERIFY(w.window.controller().connection() == lineString(device, 2));
    QVERIFY(w.window.controller().lastPageTime() >= pageTime);
    const QStringList after = device.logLines(QStringLiteral("rx"));
    QVERIFY2(after.size() > before.size() && after.last().startsWith(QStringLiteral("rx 02 42 00")),
             qPrintable(after.join(QLatin1Char('\n'))));
}

void TestLineView::pressWaitsForTheLine()
{
    DeviceFixture device;
    // Address 2 answers 1.5 s late: a press for address 1 made during its poll waits for the line.
    QVERIFY(startLine(device, {QStringLiteral("--fault"), QStringLiteral("2:delay=1500")}));
    OperatorWindow w;
    const QString conn = QStringLiteral("dev=%1;timeout=3000;adr=1").arg(device.endpoint());
    LineView *view = openLineView(w, conn);
    QVERIFY(view);
    view->setAddressText(QStringLiteral("2"));
    QTRY_VERIFY_WITH_TIMEOUT(view->line()->busyAddress() == 2, 10000);
    w.press(3);
    QTRY_COMPARE(w.status(), QStringLiteral("Waiting for the line: address 2\u2026"));
    // Its turn comes when the poll has ended, and it gets its own page; the two never overlap.
    QVERIFY(w.waitForExchangeEnd(10000));
    QVERIFY(w.page().contains(QStringLiteral("#1")));
    QVERIFY(view->line()->health(2).count(QStringLiteral("page")) >= 1);
    QVERIFY(answeredInTurn(device));
}

void TestLineView::addressesRememberedPerLine()
{
    DeviceFixture device;
    QVERIFY(startLine(device));
    {
        OperatorWindow w;
        LineView *view = openLineView(w, lineString(device));
        QVERIFY(view);
        view->setAddressText(QStringLiteral("2, 1, 3"));
        QCOMPARE(view->addresses(), (QList<int>{1, 2, 3}));
        // A mistake is said, and the list in force stays.
        view->setAddressText(QStringLiteral("1, x"));
        QVERIFY2(view->statusText().startsWith(QStringLiteral("Addresses: ")), qPrintable(view->statusText()));
        QCOMPARE(view->addresses(), (QList<int>{1, 2, 3}));
    }
    OperatorWindow w;
    // The same line in another spelling of its string: its addresses come back.
    LineView *view = openLineView(w, QStringLiteral("adr=1;dev=%1;baud=19200").arg(device.endpoint()));
    QVERIFY(view);
    QCOMPARE(view->addresses(), (QList<int>{1, 2, 3}));
}

void TestLineView::scanFillsTheAddresses()
{
    DeviceFixture device;
    QVERIFY(
        device.start(DeviceFixture::lineArgs(false) + QStringList{QStringLiteral("--address"), QStringLiteral("2,7")}));
    OperatorWindow w;
    LineView *view = openLineView(w, QStringLiteral("dev=%1;adr=2").arg(device.endpoint()));
    QVERIFY(view);
    QSignalSpy ended(view, &LineView::scanEnded);
    view->scan(1, 9);
    QVERIFY(view->isScanning());
    QVERIFY(ended.wait(20000));
    QCOMPARE(view->addresses(), (QList<int>{2, 7}));
    QVERIFY2(view->statusText().contains(QStringLiteral("2 devices")), qPrintable(view->statusText()));
    // Every address of the range was asked (the answering ones twice: the window's press asked 2 too).
    const QStringList log = device.log();
    for (int a = 1; a <= 9; ++a) {
        const QString frame = QStringLiteral(" %1 42 00 ").arg(a, 2, 16, QLatin1Char('0'));
        const auto asked = std::count_if(log.begin(), log.end(), [&](const QString &line) {
            return (line.startsWith(QStringLiteral("rx")) || line.startsWith(QStringLiteral("drop"))) &&
                   line.contains(frame);
        });
        QVERIFY2(asked == (a == 2 ? 2 : 1), qPrintable(QStringLiteral("address %1 asked %2 times").arg(a).arg(asked)));
    }
}

void TestLineView::recordingKeepsThePolls()
{
    DeviceFixture device;
    QVERIFY(startLine(device));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("line.jsonl"));
    {
        OperatorWindow w;
        LineView *view = openLineView(w, lineString(device));
        QVERIFY(view);
        QVERIFY(w.window.startRecording(path));
        view->setAddressText(QStringLiteral("1-3"));
        QTRY_VERIFY_WITH_TIMEOUT(view->line()->health(2).count(QStringLiteral("page")) >= 1 &&
                                     view->line()->health(3).state() == DeviceHealth::Lost,
                                 15000);
        view->hide();
        QTRY_VERIFY(!view->line()->isBusy());
        w.window.stopRecording();
    }
    // Each poll is a line of its own, with the address it asked and what came of it; the silent device's loss is
    // a line too.
    RecordingReader reader;
    QVERIFY2(reader.open(path), qPrintable(reader.error()));
    QMap<int, QList<ExchangeError::Kind>> outcomes;
    QList<int> lost;
    Recording::Item item;
    while (reader.nextItem(&item)) {
        if (item.kind == Recording::Item::EventItem && item.event.lost)
            lost << item.event.address;
        else if (item.kind == Recording::Item::ExchangeItem)
            outcomes[Connection::parse(item.exchange.connection).adr].append(item.exchange.outcome);
    }
    QCOMPARE(lost, QList<int>{3});
    QVERIFY2(reader.error().isEmpty(), qPrintable(reader.error()));
    QVERIFY(outcomes.value(2).contains(ExchangeError::None));
    QVERIFY(!outcomes.value(3).isEmpty());
    QVERIFY(!outcomes.value(3).contains(ExchangeError::None));
}

QTEST_MAIN(TestLineView)
#include "tst_lineview.moc"
