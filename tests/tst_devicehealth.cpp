// One device's health from a run of exchanges, each made as the worker reports it: its state, its counts by
// outcome, its latencies, its last page and last failure.
#include "devicehealth.h"
#include "protocol.h"

#include <QtTest>

namespace {

// The address that each request is sent to. It has to differ from the 7 in the "o7" token.
constexpr int Asked = 5;

// An exchange with address Asked, as the worker reports it. Tokens: "p50" a page whose last byte came at 50 ms,
// "s50" the same with another sub-command in its header, "o7" a page of address 7, "x" no reply, "c30" a reply
// that fails its checksum, "e" the request's own bytes alone, "r" a refused connection, "h" the port held by
// another program. "*N" repeats a token.
ExchangeResult exchangeOf(const QString &token)
{
    ExchangeResult r;
    Recording::Exchange &e = r.exchange;
    e.request = Protocol::requestFrame(Asked, Protocol::Refresh);
    const QChar kind = token.at(0);
    // Tokens without a number, such as "x", give 0 here; their branches do not use it.
    const int number = token.mid(1).toInt();
    const auto reply = [&](const QByteArray &bytes, int lastMs) {
        // Two pieces, the last one at lastMs; the wait ends a silence later, which is not the device's latency.
        e.chunks = {{lastMs / 2, bytes.left(2)}, {lastMs, bytes.mid(2)}};
        // For "p50" the pieces arrive at 25 and 50 ms and the wait ends at 150 ms. The rows expect
        // a latency of 50, so a latency taken from endMs would fail.
        e.endMs = lastMs + 100;
    };
    if (kind == QLatin1Char('p') || kind == QLatin1Char('s') || kind == QLatin1Char('o')) {
        // For "o" the number is the address that answers, so the time of its last byte is fixed at
        // 40 ms further down.
        const int address = kind == QLatin1Char('o') ? number : Asked;
        const char sub = kind == QLatin1Char('s') ? Protocol::SubNext : Protocol::SubRefresh;
        // The token is part of the page text, so "p50" and "p60" have different frames and the
        // test can tell which page was kept.
        r.frame = Protocol::replyFrame("page " + token.toLatin1(), char(address), sub);
        // A page from another address leaves the error unset. Only the frame and this note tell it
        // apart from a good page.
        r.note = Protocol::headerNote(e.request, r.frame);
        reply(r.frame, kind == QLatin1Char('o') ? 40 : number);
    } else if (kind == QLatin1Char('x')) {
        r.error = ExchangeError(ExchangeError::NoReply);
        e.endMs = 6000;
    } else if (kind == QLatin1Char('c')) {
        r.error = ExchangeError(ExchangeError::BadChecksum);
        reply(QByteArray("garbage"), number);
    } else if (kind == QLatin1Char('e')) {
        r.error = ExchangeError(ExchangeError::EchoOnly);
        // The frame is filled although the exchange failed, so the rows can show that an echo does
        // not become the last page.
        r.frame = e.request;
        reply(e.request, 3);
    } else if (kind == QLatin1Char('h')) {
        r.error = ExchangeError(ExchangeError::PortBusy, QStringLiteral("/dev/ttyUSB0"));
    } else if (kind == QLatin1Char('r')) {
        r.error = ExchangeError(ExchangeError::ConnectionRefused, QStringLiteral("127.0.0.1:1"));
    }
    // Copied after the branches, because they decide the error.
    e.outcome = r.error.kind;
    e.message = r.message();
    return r;
}

} // namespace

// Each row is a sequence of tokens fed to a new DeviceHealth, and its final state is compared with
// the row's columns.
class TestDeviceHealth : public QObject
{
    Q_OBJECT

private slots:
    void health_data()
    {
        QTest::addColumn<QString>("exchanges");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("counts");     // "outcome=n" by name
        QTest::addColumn<QList<int>>("latency"); // last, median, 95th percentile
        QTest::addColumn<int>("failuresInRow");
        QTest::addColumn<QString>("lastFailure");
        QTest::addColumn<QString>("lastPage"); // the token whose frame is the last page; empty: none

        const QString none;
        // The last latency is 40. Sorted, the three are 40, 50, 60, which gives the median 50 and
        // the 95th percentile 60.
        QTest::newRow("pages: latency to the last byte, the closing silence left out")
            << QStringLiteral("p50 p60 p40") << QStringLiteral("answering") << QStringLiteral("page=3")
            << QList<int>{40, 50, 60} << 0 << none << QStringLiteral("p40");
        // No byte arrived, so the last latency is -1. Median and percentile still come from the
        // one page.
        QTest::newRow("a failure after a page: failing, the page kept")
            << QStringLiteral("p50 x") << QStringLiteral("failing") << QStringLiteral("NoReply=1 page=1")
            << QList<int>{-1, 50, 50} << 1 << QStringLiteral("No reply from the device") << QStringLiteral("p50");
        // Different kinds of failure add up to one run of three. The counts are listed by name and
        // not by time, capitals before "page".
        QTest::newRow("three failures in a row: lost")
            << QStringLiteral("p50 x c30 r") << QStringLiteral("lost")
            << QStringLiteral("BadChecksum=1 ConnectionRefused=1 NoReply=1 page=1") << QList<int>{-1, 50, 50} << 3
            << QStringLiteral("Connection refused by 127.0.0.1:1") << QStringLiteral("p50");
        // One page ends the run and resets it to 0, but the text of the last failure is kept.
        QTest::newRow("a page after being lost: answering at once")
            << QStringLiteral("x x x p30") << QStringLiteral("answering") << QStringLiteral("NoReply=3 page=1")
            << QList<int>{30, 30, 30} << 0 << QStringLiteral("No reply from the device") << QStringLiteral("p30");
        // The median of five 50s and one 120 is 50, and 120 is more than twice that.
        QTest::newRow("later than twice its median: slow")
            << QStringLiteral("p50*5 p120") << QStringLiteral("slow") << QStringLiteral("page=6")
            << QList<int>{120, 50, 120} << 0 << none << QStringLiteral("p120");
        // The state follows the newest page, while the 120 stays in the history and remains the
        // 95th percentile.
        QTest::newRow("slow is left with the next page in time")
            << QStringLiteral("p50*5 p120 p55") << QStringLiteral("answering") << QStringLiteral("page=7")
            << QList<int>{55, 50, 120} << 0 << none << QStringLiteral("p55");
        // 120 is again over twice the median, but with only four earlier pages there is too little
        // to compare with.
        QTest::newRow("not slow against fewer than five pages")
            << QStringLiteral("p50*4 p120") << QStringLiteral("answering") << QStringLiteral("page=5")
            << QList<int>{120, 50, 120} << 0 << none << QStringLiteral("p120");
        // 12 is more than twice 5, yet only 7 ms later. So small a difference must not count as
        // slow.
        QTest::newRow("not slow within a few ms of a fast median")
            << QStringLiteral("p5*5 p12") << QStringLiteral("answering") << QStringLiteral("page=6")
            << QList<int>{12, 5, 12} << 0 << none << QStringLiteral("p12");
        // The reply's 40 ms shows as the last latency, but the median stays 50: only pages from
        // the address asked enter the statistics.
        QTest::newRow("a page naming another address is a failure of the one asked")
            << QStringLiteral("p50 o7") << QStringLiteral("failing") << QStringLiteral("OtherAddress=1 page=1")
            << QList<int>{40, 50, 50} << 1 << QStringLiteral("Answered by address 7") << QStringLiteral("p50");
        QTest::newRow("another sub-command in the header is still a page")
            << QStringLiteral("s50") << QStringLiteral("answering") << QStringLiteral("page=1")
            << QList<int>{50, 50, 50} << 0 << none << QStringLiteral("s50");
        // The echo's bytes came at 3 ms, which is the last latency. Without a page there is no
        // median or percentile, hence -1.
        QTest::newRow("the request's own bytes alone are no answer")
            << QStringLiteral("e e e") << QStringLiteral("lost") << QStringLiteral("EchoOnly=3")
            << QList<int>{3, -1, -1} << 3
            << QStringLiteral("The reply was only the request's own bytes: an empty page, or the echo of a silent "
                              "device")
            << none;
        // A held port says nothing about the device: only its count goes up, and the last latency,
        // the run of failures and the last failure stay as they were.
        QTest::newRow("the port held by another program: counted, the state as it was")
            << QStringLiteral("p50 h h h") << QStringLiteral("answering") << QStringLiteral("PortBusy=3 page=1")
            << QList<int>{50, 50, 50} << 0 << none << QStringLiteral("p50");
        // A held port neither adds to the run of failures nor breaks it, so the three "x" still
        // count as in a row.
        QTest::newRow("the port held between failures: still lost after three of the device's own")
            << QStringLiteral("x h x h x") << QStringLiteral("lost") << QStringLiteral("NoReply=3 PortBusy=2")
            << QList<int>{-1, -1, -1} << 3 << QStringLiteral("No reply from the device") << none;
        // The first 100 pages have dropped out. Were they still counted, the 95th percentile would
        // be 1000.
        QTest::newRow("latencies of the last 100 pages only")
            << QStringLiteral("p1000*100 p10*100") << QStringLiteral("answering") << QStringLiteral("page=200")
            << QList<int>{10, 10, 10} << 0 << none << QStringLiteral("p10");
        QTest::newRow("nothing asked yet")
            << QString() << QStringLiteral("unknown") << QString() << QList<int>{-1, -1, -1} << 0 << none << none;
    }

    void health()
    {
        QFETCH(QString, exchanges);
        QFETCH(QList<int>, latency);
        QFETCH(QString, lastPage);
        DeviceHealth health(Asked);
        const QDateTime start = QDateTime::currentDateTime();
        QDateTime lastPageTime;
        QDateTime lastFailureTime;
        int n = 0;
        for (const QString &item : exchanges.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QString token = item.section(QLatin1Char('*'), 0, 0);
            // "p50*5" splits into the token "p50" and 5 repeats; without a "*" the token is used
            // once.
            const int times = item.contains(QLatin1Char('*')) ? item.section(QLatin1Char('*'), 1).toInt() : 1;
            for (int i = 0; i < times; ++i) {
                // Each exchange gets its own second, so the time comparisons below can tell
                // neighbours apart. n also serves as the expected number of exchanges.
                const QDateTime at = start.addSecs(++n);
                const DeviceHealth::Verdict v = health.add(exchangeOf(token), at);
                // The conditional chooses which of the two variables is assigned, so each ends
                // with the time of the last exchange of its kind.
                if (token != QLatin1String("h")) // a held port is no failure of the device
                    (v.answered ? lastPageTime : lastFailureTime) = at;
            }
        }
        // QTEST fetches the expected value from the named column itself, which is why there is no
        // QFETCH for it above.
        QTEST(DeviceHealth::stateName(health.state()), "state");
        QStringList counts;
        // QMap iterates in key order, so the joined text is stable and the rows must list the
        // outcomes in that order.
        const QMap<QString, int> byOutcome = health.counts();
        for (auto it = byOutcome.cbegin(); it != byOutcome.cend(); ++it)
            counts << QStringLiteral("%1=%2").arg(it.key()).arg(it.value());
        QTEST(counts.join(QLatin1Char(' ')), "counts");
        // The extra parentheses are needed: the preprocessor would take the commas inside the
        // braces as separators of macro arguments.
        QCOMPARE((QList<int>{health.lastLatencyMs(), health.medianLatencyMs(), health.p95LatencyMs()}), latency);
        QTEST(health.failuresInRow(), "failuresInRow");
        QTEST(health.lastFailure(), "lastFailure");
        // If nothing failed, both sides must be invalid date-times, which compare equal.
        QCOMPARE(health.lastFailureTime(), lastFailureTime);
        // exchangeOf() gives the same frame for the same token, so the expected page can be built
        // again here.
        QCOMPARE(health.lastPage(), lastPage.isEmpty() ? QByteArray() : exchangeOf(lastPage).frame);
        QCOMPARE(health.lastPageTime(), lastPageTime);
        // Exchanges with a held port are included, although they leave the state alone.
        QCOMPARE(health.exchanges(), n);
    }
};

QTEST_GUILESS_MAIN(TestDeviceHealth)
#include "tst_devicehealth.moc"
