// The line's scheduler on a fake clock: a small line is played out from a table of devices (how long each takes to
// answer, when it is silent) and client presses, and what ran when, with every lost, back and round's end, is the
// trace each row expects. Every row also checks what must hold on any line: never two exchanges at once, a pause
// after every end, no device asked again sooner than the interval after its last poll, lost and back in turn.
#include "linescheduler.h"

#include <QQueue>
#include <QtTest>

#include <climits>

namespace {

// A failed exchange takes this long: the first-reply budget of a silent device.
constexpr int FailMs = 500;

// How one device acts when polled: its usual answer time, overridden by the windows in which it is
// silent. Client presses don't use it, as they bring their own outcome.
struct Behaviour {
    int answerMs = 100; // -1: silent
    // Half-open: from is inside and to is not. With 0-10000, an exchange starting at 9999 fails
    // and one starting at 10000 gets its answer.
    struct Window {
        qint64 from = 0;
        qint64 to = 0;
    };
    QVector<Window> silent; // an exchange that starts within one fails
};

// "1=100 2=x 3=100;x@1000-5000": each address, how long it takes to answer (x: never), and when it is silent.
QMap<int, Behaviour> parseDevices(const QString &text)
{
    QMap<int, Behaviour> devices;
    for (const QString &item : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // "3=100;x@1000-5000" gives address 3 and the parts "100" and "x@1000-5000". The first
        // part is the answer time; from the others, what follows the @ is read as a window from
        // 1000 to 5000.
        const int address = item.section(QLatin1Char('='), 0, 0).toInt();
        const QStringList parts = item.section(QLatin1Char('='), 1).split(QLatin1Char(';'));
        Behaviour b;
        b.answerMs = parts.at(0) == QLatin1String("x") ? -1 : parts.at(0).toInt();
        for (int i = 1; i < parts.size(); ++i) {
            const QString range = parts.at(i).section(QLatin1Char('@'), 1);
            b.silent << Behaviour::Window{range.section(QLatin1Char('-'), 0, 0).toLongLong(),
                                          range.section(QLatin1Char('-'), 1, 1).toLongLong()};
        }
        devices.insert(address, b);
    }
    return devices;
}

// A client's request for one exchange. play() takes presses in list order, so a row must write
// them by rising time: one listed behind a later press would be held up by it.
struct Press {
    int address = 0;
    qint64 at = 0;
    int ms = 100; // -1: fails
};

// "c9@150=100 c2@0=x": a client's exchange with address 9 asked for at 150 that takes 100 ms and gives a page; one
// with address 2 at 0 that fails.
QVector<Press> parsePresses(const QString &text)
{
    QVector<Press> presses;
    for (const QString &item : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        Press p;
        // mid(1) drops the leading c: "c9@150=100" becomes address 9, time 150 and duration 100.
        p.address = item.mid(1).section(QLatin1Char('@'), 0, 0).toInt();
        p.at = item.section(QLatin1Char('@'), 1).section(QLatin1Char('='), 0, 0).toLongLong();
        const QString ms = item.section(QLatin1Char('='), 1);
        p.ms = ms == QLatin1String("x") ? -1 : ms.toInt();
        presses << p;
    }
    return presses;
}

// Faults are kept apart from the trace because they are recorded for all addresses, even when the
// trace is narrowed to one.
struct Played {
    QStringList trace;
    QStringList faults; // what broke a rule that holds on every line
};

// Plays the line until no exchange starts at or before untilMs; the exchange then running is played to its end.
Played play(LineScheduler &s, const QMap<int, Behaviour> &devices, QVector<Press> presses, qint64 untilMs, int only)
{
    Played p;
    const auto trace = [&p, only](int address, const QString &token) {
        if (only < 0 || address == only)
            p.trace << token;
    };
    // requestTurn() carries no address, so the scheduler knows only that a turn is wanted. Whose
    // turn it is stays here, first come, first served.
    QQueue<Press> waiting;
    int arrived = 0;
    qint64 now = 0;
    qint64 lastEnd = -1;
    QMap<int, qint64> lastPollEnd;
    // An address not in the map reads as not lost, so a back without a lost before it counts as a
    // fault too.
    QMap<int, bool> lost;

    // The exchange now running. Its end and outcome are settled when it starts, but the scheduler
    // is told of them only when the clock gets there.
    struct Flight {
        bool on = false;
        int address = -1;
        qint64 end = 0;
        bool answered = false;
    } flight;

    // The clock moves by jumps: to the next press, to the end of the running exchange or to the
    // time next() names. Presses that are due are handed over at the top of each pass, before
    // next() is asked, so a press at 0 goes ahead of a poll due at 0.
    for (;;) {
        while (arrived < presses.size() && presses.at(arrived).at <= now) {
            s.requestTurn();
            waiting.enqueue(presses.at(arrived++));
        }
        const qint64 nextArrival = arrived < presses.size() ? presses.at(arrived).at : LLONG_MAX;
        if (flight.on) {
            if (s.next(now).kind != LineScheduler::Next::Nothing)
                p.faults << QStringLiteral("%1: something would start while an exchange is in flight").arg(now);
            // A press during an exchange is announced at its own time, then the exchange goes on.
            // One that falls exactly on the end is announced after ended(), but still before the
            // next choice.
            if (nextArrival < flight.end) {
                now = nextArrival;
                continue;
            }
            now = flight.end;
            flight.on = false;
            lastEnd = now;
            for (const LineScheduler::Event &e : s.ended(flight.address, flight.answered, now)) {
                switch (e.kind) {
                case LineScheduler::Event::Lost:
                case LineScheduler::Event::Back: {
                    const bool isLost = e.kind == LineScheduler::Event::Lost;
                    // The state must change with each event: lost when already lost, or back when
                    // not lost, is a fault.
                    if (lost.value(e.address) == isLost)
                        p.faults << QStringLiteral("%1: %2 said twice for %3")
                                        .arg(now)
                                        .arg(isLost ? QStringLiteral("lost") : QStringLiteral("back"))
                                        .arg(e.address);
                    lost[e.address] = isLost;
                    trace(e.address, QStringLiteral("%1:%2 %3 %4")
                                         .arg(now)
                                         .arg(isLost ? QStringLiteral("lost") : QStringLiteral("back"))
                                         .arg(e.address)
                                         .arg(e.ms));
                    break;
                }
                case LineScheduler::Event::RoundEnded:
                    // A round belongs to no single address, so it is left out when one address is
                    // traced.
                    if (only < 0)
                        p.trace << QStringLiteral("%1:round %2").arg(now).arg(e.ms);
                    break;
                }
            }
            continue;
        }
        const LineScheduler::Next n = s.next(now);
        if (n.kind == LineScheduler::Next::Nothing || n.atMs > now) {
            // Both times lie ahead of now, so the clock always advances here. With no poll planned
            // and no press to come, wake is LLONG_MAX and the loop ends.
            const qint64 wake = qMin(n.kind == LineScheduler::Next::Nothing ? LLONG_MAX : n.atMs, nextArrival);
            if (wake > untilMs)
                break;
            now = wake;
            continue;
        }
        // Reached when the last exchange ended beyond the limit and another is due at once: with
        // until 450 and a poll running from 400 to 500, the one due at 500 is not started.
        if (now > untilMs)
            break;
        // Stops on a refusal, since next() would be asked again at the same instant and the loop
        // might not end.
        if (!s.started(n, now)) {
            p.faults << QStringLiteral("%1: started() refused what next() gave").arg(now);
            break;
        }
        if (lastEnd >= 0 && now < lastEnd + s.pause())
            p.faults << QStringLiteral("%1: started within the pause after %2").arg(now).arg(lastEnd);
        int ms = 0;
        if (n.kind == LineScheduler::Next::Client) {
            // There was one requestTurn() for each queued press, so a client's turn belongs to the
            // oldest one waiting.
            const Press press = waiting.dequeue();
            flight.address = press.address;
            ms = press.ms;
            trace(press.address, QStringLiteral("%1:c%2%3").arg(now).arg(press.address).arg(ms < 0 ? '-' : '+'));
        } else {
            const Behaviour b = devices.value(n.address);
            ms = b.answerMs;
            // Silence is judged by the start alone: an exchange begun before a window is answered
            // even if it ends inside it.
            for (const Behaviour::Window &w : b.silent) {
                if (now >= w.from && now < w.to)
                    ms = -1;
            }
            flight.address = n.address;
            // The limit is the smaller of the interval and the first retry delay, so with a long
            // interval an earlier retry is no fault. At interval 0 the limit is 0.
            if (lastPollEnd.contains(n.address) &&
                now < lastPollEnd.value(n.address) + qMin(s.interval(), int(LineScheduler::FirstRetryMs)))
                p.faults << QStringLiteral("%1: %2 asked again too soon").arg(now).arg(n.address);
            trace(n.address, QStringLiteral("%1:%2%3").arg(now).arg(n.address).arg(ms < 0 ? '-' : '+'));
        }
        flight.on = true;
        flight.answered = ms >= 0;
        flight.end = now + (ms < 0 ? FailMs : ms);
        // Client exchanges are left out, as they don't put off a poll: in the row where a press
        // waits out the pause, address 1 ends a press at 250 and is still polled at 1100, an
        // interval after its poll ended at 100.
        if (n.kind == LineScheduler::Next::Poll)
            lastPollEnd[n.address] = flight.end;
        // Offers the same turn again at once; the scheduler must refuse it while the first is in
        // flight.
        if (s.started(n, now))
            p.faults << QStringLiteral("%1: a second exchange started beside the first").arg(now);
    }
    return p;
}

} // namespace

// Each row of line_data() describes a line as text; line() sets up a scheduler from it, has play()
// run it on the fake clock, and compares the resulting trace. In a trace, "100:2-" is a failed
// poll of address 2 started at 100, "c" marks a client's exchange, and lost, back and round end
// with a duration in ms.
class TestLineScheduler : public QObject
{
    Q_OBJECT

private slots:
    void line_data()
    {
        QTest::addColumn<QList<int>>("addresses");
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("pause");
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("devices");
        QTest::addColumn<QString>("presses");
        QTest::addColumn<int>("until");
        QTest::addColumn<int>("only"); // the one address whose exchanges and events are traced; -1: all, rounds too
        QTest::addColumn<QString>("trace");

        const QList<int> one{1};
        const QList<int> two{1, 2};
        const QList<int> three{1, 2, 3};
        // Address 1 ends at 100 and is due at 1100. The round's 300 runs from its first start to
        // its last end.
        QTest::newRow("rounds in address order, each an interval after its end")
            << three << 1000 << 0 << -1 << QStringLiteral("1=100 2=100 3=100") << QString() << 2500 << -1
            << QStringLiteral("0:1+ 100:2+ 200:3+ 300:round 300 1100:1+ 1200:2+ 1300:3+ 1400:round 300 "
                              "2200:1+ 2300:2+ 2400:3+ 2500:round 300");
        QTest::newRow("interval 0: as fast as the line allows")
            << two << 0 << 0 << -1 << QStringLiteral("1=100 2=100") << QString() << 450 << -1
            << QStringLiteral("0:1+ 100:2+ 200:round 200 200:1+ 300:2+ 400:round 200 400:1+");
        QTest::newRow("pause after every end")
            << two << 0 << 50 << -1 << QStringLiteral("1=100 2=100") << QString() << 600 << -1
            << QStringLiteral("0:1+ 150:2+ 250:round 250 300:1+ 450:2+ 550:round 250 600:1+");
        // Both presses arrive while address 2 is asked, run at 200 and 300, and push address 3 to
        // 400. Their time counts in the round: 500 instead of 300.
        QTest::newRow("presses go before the waiting poll, in turn, one at a time")
            << three << 0 << 0 << -1 << QStringLiteral("1=100 2=100 3=100") << QStringLiteral("c9@150=100 c8@160=100")
            << 550 << -1 << QStringLiteral("0:1+ 100:2+ 200:c9+ 300:c8+ 400:3+ 500:round 500 500:1+");
        QTest::newRow("a press waits out the pause too")
            << one << 1000 << 50 << -1 << QStringLiteral("1=100") << QStringLiteral("c1@20=100") << 1100 << -1
            << QStringLiteral("0:1+ 100:round 100 150:c1+ 1100:1+ 1200:round 100");
        // The 3000 in lost runs from the end of the first failure, 600, to that of the third,
        // 3600. After that address 2 no longer belongs to the rounds, which shrink to 100, and its
        // retry comes 2 s later, at 5600.
        QTest::newRow("a silent device is lost after three failures; the other keeps its pace")
            << two << 1000 << 0 << -1 << QStringLiteral("1=100 2=x") << QString() << 6000 << -1
            << QStringLiteral("0:1+ 100:2- 600:round 600 1100:1+ 1600:2- 2100:round 1000 2200:1+ 3100:2- "
                              "3600:lost 2 3000 3600:round 1400 3600:1+ 3700:round 100 4700:1+ 4800:round 100 5600:2-");
        // Waits count from the end of the failure: lost at 3500, retry at 5500, which ends at
        // 6000, then 4 s to 10000. After 32 s the wait is capped at 60 s: 68000 to 128000.
        QTest::newRow("back-off 2, 4, 8 ... 60 s; lost said once")
            << one << 1000 << 0 << -1 << QStringLiteral("1=x") << QString() << 200000 << 1
            << QStringLiteral("0:1- 1500:1- 3000:1- 3500:lost 1 3000 5500:1- 10000:1- 18500:1- 35000:1- 67500:1- "
                              "128000:1- 188500:1-");
        QTest::newRow("back at once, gone since its first failure, then at its pace")
            << two << 1000 << 0 << -1 << QStringLiteral("1=100 2=100;x@0-10000") << QString() << 16000 << 2
            << QStringLiteral("100:2- 1600:2- 3100:2- 3600:lost 2 3000 5600:2- 10100:2+ 10200:back 2 9600 11200:2+ "
                              "12300:2+ 13400:2+ 14500:2+ 15600:2+");
        // The last good page ended at 200, so lost says 4700 - 200 = 4500 and back 6800 - 200 =
        // 6600, unlike the row above, where no page had come before the failures.
        QTest::newRow("lost and back counted from the last good page")
            << two << 1000 << 0 << -1 << QStringLiteral("1=100 2=100;x@1000-5000") << QString() << 8000 << 2
            << QStringLiteral("100:2+ 1200:2- 2700:2- 4200:2- 4700:lost 2 4500 6700:2+ 6800:back 2 6600 7800:2+");
        // The retries keep the spacing of the failures, 10000, 10500 and 11000, and each device is
        // next due an interval after its own end, so the polls stay spread out.
        QTest::newRow("no burst after an outage of the whole line")
            << three << 1000 << 0 << -1 << QStringLiteral("1=100;x@0-10000 2=100;x@0-10000 3=100;x@0-10000")
            << QString() << 13000 << -1
            << QStringLiteral("0:1- 500:2- 1000:3- 1500:round 1500 1500:1- 2000:2- 2500:3- 3000:round 1500 3000:1- "
                              "3500:lost 1 3000 3500:2- 4000:lost 2 3000 4000:3- 4500:lost 3 3000 4500:round 1500 "
                              "5500:1- 6000:2- 6500:3- 10000:1+ 10100:back 1 9600 10500:2+ 10600:back 2 9600 "
                              "11000:3+ 11100:back 3 9600 11100:1+ 11600:2+ 12100:3+ 12200:round 1100 12200:1+ "
                              "12700:2+");
        // The press holds the line until 5100 while address 1 was due at 1100. The missed polls
        // are not made up: one at 5100, the next at 5200 + 1000 = 6200.
        QTest::newRow("a device due long ago is asked once, then an interval after that end")
            << one << 1000 << 0 << -1 << QStringLiteral("1=100") << QStringLiteral("c9@50=5000") << 6500 << -1
            << QStringLiteral("0:1+ 100:round 100 100:c9+ 5100:1+ 5200:round 100 6200:1+ 6300:round 100");
        // At 4100 address 1 has been due since 4000, but the retry, due 2 s after the loss at
        // 2100, still goes first.
        QTest::newRow("at full pace a lost device's retry goes first once due, ahead of polls due long before")
            << three << 0 << 0 << -1 << QStringLiteral("1=100 2=100 3=x") << QString() << 4300 << 3
            << QStringLiteral("200:3- 900:3- 1600:3- 2100:lost 3 1400 4100:3-");
        // Failures of client exchanges end at 500, 1100 and 1700: the third makes address 2 lost,
        // 1200 after the first. The page at 1900 brings it back, 1400 after that same failure.
        // Rounds cover address 1 alone.
        QTest::newRow("the shown address is not polled; its own exchanges still count")
            << two << 1000 << 0 << 2 << QStringLiteral("1=100 2=100")
            << QStringLiteral("c2@0=x c2@600=x c2@1200=x c2@1800=100") << 3000 << -1
            << QStringLiteral("0:c2- 500:1+ 600:round 100 600:c2- 1200:c2- 1700:lost 2 1200 1700:1+ 1800:round 100 "
                              "1800:c2+ 1900:back 2 1400 2800:1+ 2900:round 100");
    }

    void line()
    {
        QFETCH(QList<int>, addresses);
        QFETCH(int, interval);
        QFETCH(int, pause);
        QFETCH(int, shown);
        QFETCH(QString, devices);
        QFETCH(QString, presses);
        QFETCH(int, until);
        QFETCH(int, only);

        // A new scheduler for each row, so no failures or due times carry over. Polling is
        // switched on last, once the addresses and times are set.
        LineScheduler s;
        s.setAddresses(addresses);
        s.setInterval(interval);
        s.setPause(pause);
        s.setShown(shown);
        s.setPolling(true);
        const Played played = play(s, parseDevices(devices), parsePresses(presses), until, only);
        // Checked before the trace, so that a broken rule is reported by its own message and not
        // as a mere difference between two traces.
        QVERIFY2(played.faults.isEmpty(), qPrintable(played.faults.join(QStringLiteral("; "))));
        QTEST(played.trace.join(QLatin1Char(' ')), "trace");
    }
};

// Time is just a number passed to the scheduler, so the test needs neither a display nor real
// waiting.
QTEST_GUILESS_MAIN(TestLineScheduler)
#include "tst_linescheduler.moc"
