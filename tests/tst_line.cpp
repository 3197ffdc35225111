// A line of several devices against real peers, over loopback TCP and a pseudo-terminal: the devices are played by
// LineResponder, which notes every request where it arrives. A silent device is lost while the others keep their
// pace, a late reply is never credited to the device asked after it, a client's turn goes before the waiting
// polls, and no two exchanges are ever on the line at once.
#include "exchangecontroller.h"
#include "line.h"
#include "lineresponder.h"
#include "protocol.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Over TCP the peer counts the connections open at once; on a serial port a second exchange at once would find
// the port held (PortBusy).
QString twoAtOnce(const Line &line, const LineResponder &peer, bool serial)
{
    if (!serial)
        return peer.mostAtOnce() == 1 ? QString() : QStringLiteral("%1 connections at once").arg(peer.mostAtOnce());
    for (const int address : line.knownAddresses()) {
        if (line.health(address).count(QStringLiteral("PortBusy")) > 0)
            return QStringLiteral("address %1 found the port held").arg(address);
    }
    return QString();
}

using Reply = LineResponder::Reply;
using Rule = LineResponder::Rule;

std::unique_ptr<LineResponder> responder(bool serial, const LineResponder::Rules &rules)
{
    return serial ? LineResponder::pty(rules) : LineResponder::tcp(rules);
}

QString joined(const QList<int> &addresses)
{
    QStringList text;
    for (const int a : addresses)
        text << QString::number(a);
    return text.join(QLatin1Char(','));
}

} // namespace

class TestLine : public QObject
{
    Q_OBJECT

private slots:
    void lines_data()
    {
        QTest::addColumn<bool>("serial");
        QTest::newRow("tcp") << false;
        QTest::newRow("pty") << true;
    }

    void silentAddressIsLostOthersKeepTheirPace_data() { lines_data(); }
    void silentAddressIsLostOthersKeepTheirPace()
    {
        QFETCH(bool, serial);
        const auto peer = responder(serial, {{1, Rule{}}, {2, Rule{Reply::Silent}}, {3, Rule{}}});
        Line line(QStringLiteral("dev=%1;timeout=500").arg(peer->device()));
        line.setAddresses({3, 2, 1});
        line.setInterval(100);
        QSignalSpy lost(&line, &Line::lost);
        QSignalSpy back(&line, &Line::back);
        QSignalSpy rounds(&line, &Line::roundEnded);
        line.setPolling(true);

        QVERIFY(lost.wait(20000));
        QCOMPARE(lost.count(), 1);
        QCOMPARE(lost.at(0).at(0).toInt(), 2);
        // Gone since its first failure: two more silent budgets at least.
        QVERIFY2(lost.at(0).at(1).toLongLong() >= 1000, qPrintable(lost.at(0).at(1).toString()));
        QCOMPARE(line.health(2).state(), DeviceHealth::Lost);
        QCOMPARE(line.health(2).count(QStringLiteral("NoReply")), 3);
        // Rounds in address order, each asking the silent one too, until its third silence.
        QCOMPARE(peer->asked(), (QList<int>{1, 2, 3, 1, 2, 3, 1, 2}));

        // Until it has been asked again once, and a round more.
        const int before = peer->requests().size();
        QTRY_VERIFY_WITH_TIMEOUT(peer->asked().count(2) == 4, 30000);
        const int roundsBefore = rounds.count();
        QTRY_VERIFY_WITH_TIMEOUT(rounds.count() > roundsBefore, 30000);
        const QVector<LineResponder::Request> requests = peer->requests();
        QList<int> others;
        qint64 lastOfTwo = -1;
        for (const LineResponder::Request &r : requests) {
            if (r.address == 2) {
                // Lost: asked again only after its back-off, 2 s after its last (silent) end.
                if (lastOfTwo >= 0 && &r - requests.constData() >= before)
                    QVERIFY2(r.atMs - lastOfTwo >= 2400,
                             qPrintable(QStringLiteral("%1 ms after the last").arg(r.atMs - lastOfTwo)));
                lastOfTwo = r.atMs;
            } else if (&r - requests.constData() >= before) {
                others << r.address;
            }
        }
        // The others go on in turn, round after round (the third's end first), without waiting for the lost one.
        QVERIFY2(others.size() >= 6, qPrintable(joined(others)));
        for (int i = 0; i < others.size(); ++i)
            QVERIFY2(others.at(i) == (i % 2 == 0 ? 3 : 1), qPrintable(joined(others)));
        QCOMPARE(back.count(), 0);
        QCOMPARE(line.health(1).state(), DeviceHealth::Answering);
        QCOMPARE(line.health(3).count(QStringLiteral("NoReply")), 0);
        const QString overlap = twoAtOnce(line, *peer, serial);
        QVERIFY2(overlap.isEmpty(), qPrintable(overlap));
    }

    // Address 1 answers only once the next request is out: its page comes in the exchange with address 2. It is a
    // failure of 2, "Answered by address 1", and no page of 1.
    void lateReplyIsNeverCreditedToTheNext_data() { lines_data(); }
    void lateReplyIsNeverCreditedToTheNext()
    {
        QFETCH(bool, serial);
        const auto peer = responder(serial, {{1, Rule{Reply::Late}}, {2, Rule{Reply::Silent}}, {3, Rule{}}});
        Line line(QStringLiteral("dev=%1;timeout=1000").arg(peer->device()));
        line.setAddresses({1, 2, 3});
        QSignalSpy rounds(&line, &Line::roundEnded);
        QSignalSpy ended(&line, &Line::exchangeEnded);
        line.setPolling(true);
        QVERIFY(rounds.wait(20000));
        line.setPolling(false);

        QCOMPARE(peer->asked().mid(0, 3), (QList<int>{1, 2, 3}));
        QCOMPARE(ended.count(), 3);
        // The page itself came as it was, naming 1, in the exchange with 2.
        QCOMPARE(ended.at(1).at(0).toInt(), 2);
        QCOMPARE(ended.at(1).at(1).value<ExchangeResult>().frame, LineResponder::page(1));
        const DeviceHealth one = line.health(1);
        QCOMPARE(one.count(QStringLiteral("page")), 0);
        QCOMPARE(one.count(QStringLiteral("NoReply")), 1);
        QVERIFY(one.lastPage().isEmpty());
        const DeviceHealth two = line.health(2);
        QCOMPARE(two.count(QStringLiteral("page")), 0);
        QCOMPARE(two.count(DeviceHealth::otherAddress()), 1);
        QCOMPARE(two.lastFailure(), QStringLiteral("Answered by address 1"));
        QCOMPARE(two.state(), DeviceHealth::Failing);
        QVERIFY(two.lastPage().isEmpty());
        QCOMPARE(line.health(3).count(QStringLiteral("page")), 1);
        QCOMPARE(line.health(3).lastPage(), LineResponder::page(3));
    }

    // The operator's press during polls takes the line as soon as the exchange in flight has ended, before any
    // poll that waits; the line learns from its page. A second press meanwhile is ignored, as ever.
    void clientGoesBeforeWaitingPolls_data() { lines_data(); }
    void clientGoesBeforeWaitingPolls()
    {
        QFETCH(bool, serial);
        const Rule slow{Reply::Page, 30};
        const auto peer = responder(serial, {{1, slow}, {2, slow}, {3, slow}, {9, Rule{}}});
        Line line(QStringLiteral("dev=%1;timeout=1000").arg(peer->device()));
        line.setAddresses({1, 2, 3});
        line.setInterval(0);
        QSignalSpy lineEnded(&line, &Line::exchangeEnded);
        line.setPolling(true);
        QTRY_VERIFY_WITH_TIMEOUT(peer->requests().size() >= 4, 20000);

        ExchangeController controller;
        controller.setDebugLines(false);
        controller.setLine(&line);
        QSignalSpy waiting(&controller, &ExchangeController::waitingForLine);
        QSignalSpy ended(&controller, &ExchangeController::ended);
        QSignalSpy idle(&controller, &ExchangeController::idle);
        const int busy = line.busyAddress();
        const int before = peer->requests().size();
        QVERIFY(controller.press(Protocol::Refresh, QStringLiteral("dev=%1;adr=9").arg(peer->device())));
        QVERIFY(controller.isBusy());
        QVERIFY(!controller.press(Protocol::NextPage, QStringLiteral("dev=%1;adr=9").arg(peer->device())));
        QVERIFY(idle.wait(20000));
        QCOMPARE(ended.count(), 1);
        const ExchangeResult result = ended.at(0).at(0).value<ExchangeResult>();
        QVERIFY2(result.isPage(), qPrintable(result.message()));
        QCOMPARE(result.frame, LineResponder::page(9));

        // Only the poll in flight at the press (its request perhaps still on its way) came before the press's.
        const QList<int> after = peer->asked().mid(before);
        const int at = after.indexOf(9);
        QVERIFY2(at == 0 || (at == 1 && after.at(0) == busy), qPrintable(joined(after)));
        QCOMPARE(after.count(9), 1); // the second press sent nothing
        if (busy >= 0) {
            QCOMPARE(waiting.count(), 1);
            QCOMPARE(waiting.at(0).at(0).toInt(), busy);
        }
        QCOMPARE(line.health(9).count(QStringLiteral("page")), 1);
        bool told = false;
        for (const QList<QVariant> &e : std::as_const(lineEnded))
            told = told || (e.at(0).toInt() == 9 && !e.at(2).toBool());
        QVERIFY(told);

        // The polls go on afterwards.
        const int polled = peer->requests().size();
        QTRY_VERIFY_WITH_TIMEOUT(peer->requests().size() >= polled + 3, 20000);
        const QString overlap = twoAtOnce(line, *peer, serial);
        QVERIFY2(overlap.isEmpty(), qPrintable(overlap));
    }

    // Esc while waiting for the line: nothing is sent, the exchange is cancelled, and the line is not left waiting
    // for a turn that nobody takes.
    void cancelWhileWaitingForTheLine()
    {
        const auto peer = LineResponder::tcp({{1, Rule{Reply::Page, 300}}, {9, Rule{}}});
        Line line(QStringLiteral("dev=%1;timeout=2000").arg(peer->device()));
        line.setAddresses({1});
        line.setInterval(0);
        line.setPolling(true);
        QTRY_VERIFY_WITH_TIMEOUT(line.isBusy() && peer->requests().size() >= 1, 20000);

        ExchangeController controller;
        controller.setDebugLines(false);
        controller.setLine(&line);
        QSignalSpy cancelled(&controller, &ExchangeController::cancelled);
        QSignalSpy idle(&controller, &ExchangeController::idle);
        QSignalSpy started(&controller, &ExchangeController::started);
        QVERIFY(controller.press(Protocol::Refresh, QStringLiteral("dev=%1;adr=9").arg(peer->device())));
        QVERIFY(controller.isWaitingForLine());
        controller.cancel();
        QVERIFY(idle.wait(5000));
        QCOMPARE(cancelled.count(), 1);
        QCOMPARE(started.count(), 0);
        // The polls go on, and address 9 was never asked.
        const int polled = peer->requests().size();
        QTRY_VERIFY_WITH_TIMEOUT(peer->requests().size() >= polled + 2, 20000);
        QVERIFY(!peer->asked().contains(9));
    }

    // An exchange on another line does not wait for this one.
    void otherLinesDoNotWait()
    {
        const auto busyLine = LineResponder::tcp({{1, Rule{Reply::Page, 300}}});
        const auto otherLine = LineResponder::tcp({{9, Rule{}}});
        Line line(QStringLiteral("dev=%1;timeout=2000").arg(busyLine->device()));
        line.setAddresses({1});
        line.setInterval(0);
        line.setPolling(true);
        QTRY_VERIFY_WITH_TIMEOUT(line.isBusy(), 20000);
        ExchangeController controller;
        controller.setDebugLines(false);
        controller.setLine(&line);
        QSignalSpy started(&controller, &ExchangeController::started);
        QSignalSpy ended(&controller, &ExchangeController::ended);
        QVERIFY(controller.press(Protocol::Refresh, QStringLiteral("dev=%1;adr=9").arg(otherLine->device())));
        QCOMPARE(started.count(), 1); // at once, as without a line
        QVERIFY(ended.wait(10000));
        QVERIFY(ended.at(0).at(0).value<ExchangeResult>().isPage());
        QVERIFY(!line.knownAddresses().contains(9));
    }

    // One Line per line for the whole process, whatever else the strings say, while anyone holds it.
    void registrySharesOneLinePerKey()
    {
        std::shared_ptr<Line> a = Line::forKey(QStringLiteral("dev=10.0.0.7:4001;adr=1"));
        const std::shared_ptr<Line> b = Line::forKey(QStringLiteral("dev=10.0.0.7:4001;adr=5;timeout=300"));
        const std::shared_ptr<Line> other = Line::forKey(QStringLiteral("dev=10.0.0.7:4002;adr=1"));
        QVERIFY(a);
        QCOMPARE(a.get(), b.get());
        QVERIFY(other.get() != a.get());
        QCOMPARE(a->key(), QStringLiteral("tcp:10.0.0.7:4001"));
        QVERIFY(a->setConnection(QStringLiteral("dev=10.0.0.7:4001;timeout=300")));
        QVERIFY(!a->setConnection(QStringLiteral("dev=10.0.0.7:4002")));
        QCOMPARE(a->pollConnection(5), QStringLiteral("dev=10.0.0.7:4001;timeout=300;adr=5"));
    }
};

QTEST_GUILESS_MAIN(TestLine)
#include "tst_line.moc"
