// The monitor against the stand-in device as a process: what its lines tell, what a reload keeps, a port held
// by another program, a stop that cuts a long wait short; and the quilvex-monitor program's own life: --check,
// a broken file refused before anything is polled, SIGHUP with a broken and with a good file, SIGTERM.

#include "devicefixture.h"
#include "line.h"
#include "monitor.h"
#include "recording.h"

#include <QProcess>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Gives the tests the shortest line that can be polled: devices start without a name and the
// fields not set here keep their defaults, so a test that needs a device name or a recording sets
// it on the result before applying it.
MonitorLine lineOf(const QString &name, const QString &connection, const QList<int> &addresses, int intervalMs)
{
    MonitorLine l;
    l.name = name;
    l.connection = connection;
    for (int a : addresses)
        l.devices << MonitorDevice{a, QString()};
    l.intervalMs = intervalMs;
    return l;
}

// Waits until the spy has a sample that pred accepts, and gives it.
template <typename Pred> bool waitForSample(QSignalSpy &spy, Pred pred, MonitorSample *found = nullptr, int ms = 10000)
{
    // The scan starts at the spy's first entry, so a sample that came before this call counts too.
    // A test that wants only new samples must clear the spy first.
    QElapsedTimer clock;
    clock.start();
    // Kept across the waits, so a sample is handed to pred once, however often the loop comes
    // round.
    int seen = 0;
    while (clock.elapsed() < ms) {
        for (; seen < spy.size(); ++seen) {
            const MonitorSample s = spy.at(seen).at(0).value<MonitorSample>();
            if (pred(s)) {
                if (found)
                    *found = s;
                return true;
            }
        }
        // Runs the event loop, without which no further sample could arrive. It returns early on a
        // new signal; its result is not needed, as the loop scans the spy again either way. The
        // 200 ms slice limits how far the whole wait can run past ms.
        spy.wait(200);
    }
    return false;
}

// systemd's end of sd_notify: a datagram socket whose path goes to the program as NOTIFY_SOCKET.
class NotifySocket
{
public:
    explicit NotifySocket(const QString &path) : mPath(path)
    {
        mFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        if (mFd < 0 || size_t(p.size()) >= sizeof addr.sun_path)
            return;
        // The terminator is not copied: addr was zeroed above, and the size test leaves at least
        // one zero byte behind the path.
        std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
        // Binding creates the socket file, so it must happen before the program that is to send
        // there starts. On failure mFd goes back to -1, which is what isValid() and the destructor
        // look at.
        if (::bind(mFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            ::close(mFd);
            mFd = -1;
        }
    }
    ~NotifySocket()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    bool isValid() const { return mFd >= 0; }
    // Waits up to ms for a message that holds line as one of its lines; every message read is kept.
    bool waitFor(const QString &line, int ms)
    {
        QElapsedTimer clock;
        clock.start();
        // Lines kept from earlier calls are looked at first, so a message that was read while
        // waiting for another one is found at once. The wait blocks in poll() and runs no Qt
        // events; messages that come meanwhile queue in the socket.
        while (!mLines.contains(line)) {
            // Worked out anew each round, so a stream of other messages cannot stretch the wait
            // beyond ms.
            const int left = int(ms - clock.elapsed());
            pollfd p = {mFd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, left) <= 0)
                return false;
            char buffer[4096];
            // One recv() takes one whole datagram, so no line is ever split over two reads.
            // "READY=1\nSTATUS=x" becomes two entries in mLines.
            const ssize_t n = ::recv(mFd, buffer, sizeof buffer, 0);
            if (n > 0)
                mLines += QString::fromUtf8(buffer, int(n)).split(QLatin1Char('\n'));
        }
        return true;
    }
    QStringList lines() const { return mLines; }

private:
    QString mPath;
    int mFd = -1;
    QStringList mLines;
};

bool writeFile(const QString &path, const QByteArray &text)
{
    QFile f(path);
    // The flush belongs to the result: write() may only fill QFile's buffer, and a full disk would
    // then show up no earlier than here. Truncating matters where a test writes a shorter text
    // over a longer one.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size() && f.flush();
}

} // namespace

// Qt Test runs the private slots in the order they are declared. The class has no data members:
// each test builds what it needs on its own stack, with the device declared before the monitor so
// that it outlives it.
class TestMonitor : public QObject
{
    Q_OBJECT

private slots:
    void pollsTellsAndRecords();
    void reloadKeepsWhatDidNotChange();
    void portHeldIsNoFaultOfTheDevice();
    void stopCutsALongWaitShort();
    void checkOnly();
    void brokenFileStopsBeforeAnyPoll();
    void reloadAndStopBySignal();
};

void TestMonitor::pollsTellsAndRecords()
{
    DeviceFixture device;
    // Three addresses answer on one line, except that 2 stays silent: one run thus shows a lost
    // device between two healthy ones.
    QVERIFY(device.start(DeviceFixture::lineArgs(false) + QStringList{QStringLiteral("--address"),
                                                                      QStringLiteral("1-3"), QStringLiteral("--fault"),
                                                                      QStringLiteral("2:silent")}));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    MonitorConfig config;
    MonitorLine l =
        lineOf(QStringLiteral("boiler-room"), QStringLiteral("dev=%1;timeout=200").arg(device.dev()), {1, 2, 3}, 50);
    l.devices[0].name = QStringLiteral("boiler");
    l.record = dir.filePath(QStringLiteral("line.qvxrec"));
    config.lines << l;

    Monitor monitor;
    // The spies are attached before apply(), because lineAdded is sent from inside that call: its
    // count is checked right after, with no event loop run between.
    QSignalSpy added(&monitor, &Monitor::lineAdded);
    QSignalSpy samples(&monitor, &Monitor::exchangeEnded);
    QSignalSpy lost(&monitor, &Monitor::lost);
    QSignalSpy rounds(&monitor, &Monitor::roundEnded);
    QString error;
    QVERIFY2(monitor.apply(config, &error), qPrintable(error));
    QCOMPARE(added.size(), 1);
    QCOMPARE(monitor.lineNames(), QStringList{QStringLiteral("boiler-room")});

    // wait() is true only for a signal that arrives during the wait. The second half covers one
    // that was there already, at the price of waiting the full time if no other follows.
    QVERIFY(lost.wait(10000) || !lost.isEmpty());
    QCOMPARE(lost.at(0).at(0).toString(), QStringLiteral("boiler-room"));
    QCOMPARE(lost.at(0).at(1).toInt(), 2);
    MonitorSample page;
    QVERIFY(waitForSample(
        samples, [](const MonitorSample &s) { return s.address == 1; }, &page));
    QCOMPARE(page.line, QStringLiteral("boiler-room"));
    QCOMPARE(page.name, QStringLiteral("boiler"));
    QCOMPARE(page.outcome, QStringLiteral("page"));
    QVERIFY(!page.portHeld);
    QVERIFY(page.seconds > 0 && page.seconds < 5);
    QCOMPARE(page.health.state(), DeviceHealth::Answering);
    MonitorSample silent;
    QVERIFY(waitForSample(
        samples, [](const MonitorSample &s) { return s.address == 2; }, &silent));
    QCOMPARE(silent.outcome, QStringLiteral("NoReply"));
    QVERIFY2(silent.seconds >= 0.15, qPrintable(QString::number(silent.seconds))); // the 200 ms budget, waited out
    QVERIFY(rounds.wait(10000) || !rounds.isEmpty());
    // Health can be asked for by line and address at any time, apart from the samples. Address 9
    // is not configured, and the answer to that is a health whose address is -1, not an error.
    QCOMPARE(monitor.health(QStringLiteral("boiler-room"), 3).state(), DeviceHealth::Answering);
    QCOMPARE(monitor.health(QStringLiteral("boiler-room"), 9).address(), -1);

    QSignalSpy stopped(&monitor, &Monitor::stopped);
    // The stop ends through the event loop: stopped must come after stop() has returned, or the
    // wait below would miss it. The recording is opened only then, when the last exchange has been
    // written.
    monitor.stop();
    QVERIFY(stopped.wait(5000));
    // Every exchange told so far is in the file, and the lost device's event with them.
    RecordingReader reader;
    QVERIFY2(reader.open(l.record), qPrintable(reader.error()));
    QCOMPARE(reader.header().program, QStringLiteral("quilvex-monitor"));
    int exchanges = 0;
    bool lostEvent = false;
    Recording::Item item;
    // nextItem() gives false at the end of the file as well as on a damaged one, which is why
    // atEnd() is asked after the loop. An item that is not an exchange is read as an event.
    while (reader.nextItem(&item)) {
        if (item.kind == Recording::Item::ExchangeItem)
            ++exchanges;
        else if (item.event.lost && item.event.address == 2)
            lostEvent = true;
    }
    QVERIFY2(reader.atEnd(), qPrintable(reader.error()));
    // Holds only if an exchange that ends during the stop is both signalled and recorded, or
    // neither: the spy went on counting until stopped came.
    QCOMPARE(exchanges, samples.size());
    QVERIFY(lostEvent);
}

void TestMonitor::reloadKeepsWhatDidNotChange()
{
    DeviceFixture a;
    DeviceFixture b;
    const QStringList args =
        DeviceFixture::lineArgs(false) + QStringList{QStringLiteral("--address"), QStringLiteral("1,2")};
    QVERIFY(a.start(args));
    QVERIFY(b.start(args));
    MonitorConfig config;
    config.lines << lineOf(QStringLiteral("a"), QStringLiteral("dev=%1").arg(a.dev()), {1, 2}, 20)
                 << lineOf(QStringLiteral("b"), QStringLiteral("dev=%1").arg(b.dev()), {1, 2}, 20);
    Monitor monitor;
    QSignalSpy samples(&monitor, &Monitor::exchangeEnded);
    QVERIFY(monitor.apply(config));
    // Both lines get some exchanges behind them first, so that a counter kept over the reload can
    // be told from one that began again at 0.
    QVERIFY(waitForSample(
        samples, [](const MonitorSample &s) { return s.line == QLatin1String("a") && s.health.exchanges() >= 3; }));
    QVERIFY(waitForSample(
        samples, [](const MonitorSample &s) { return s.line == QLatin1String("b") && s.health.exchanges() >= 3; }));
    // Kept only to compare addresses later: the same pointer after the reload means that the line
    // was not rebuilt.
    Line *lineB = monitor.line(QStringLiteral("b"));

    // a polls at another pace now: it starts again; b only names a device: it goes on, its counters kept.
    MonitorConfig next = config;
    next.lines[0].intervalMs = 30;
    next.lines[1].devices[1].name = QStringLiteral("pump");
    QSignalSpy removed(&monitor, &Monitor::lineRemoved);
    QSignalSpy added(&monitor, &Monitor::lineAdded);
    QSignalSpy renamed(&monitor, &Monitor::deviceRenamed);
    // Read before apply(). The line goes on polling, so the later check is for at least this many
    // exchanges, not for exactly as many.
    const int bBefore = monitor.health(QStringLiteral("b"), 2).exchanges();
    QVERIFY(monitor.apply(next));
    // One removal and one addition, both for a: a changed interval replaces the line as a whole. A
    // changed device name is told as deviceRenamed and leaves the line object alone.
    QCOMPARE(removed.size(), 1);
    QCOMPARE(removed.at(0).at(0).toString(), QStringLiteral("a"));
    QCOMPARE(added.size(), 1);
    QCOMPARE(added.at(0).at(0).value<MonitorLine>().intervalMs, 30);
    QCOMPARE(renamed.size(), 1);
    QCOMPARE(renamed.at(0).at(2).toString(), QStringLiteral("pump"));
    QCOMPARE(monitor.line(QStringLiteral("b")), lineB);
    QVERIFY(monitor.health(QStringLiteral("b"), 2).exchanges() >= bBefore);
    QCOMPARE(monitor.health(QStringLiteral("b"), 2).name(), QStringLiteral("pump"));
    // Read without running the event loop since apply(), so the new line a cannot have ended an
    // exchange yet and its counter is exactly 0.
    QCOMPARE(monitor.health(QStringLiteral("a"), 1).exchanges(), 0);
    // Without this, a sample of b from before the reload would satisfy the wait at once and prove
    // nothing about b still polling.
    samples.clear();
    QVERIFY(
        waitForSample(samples, [](const MonitorSample &s) { return s.line == QLatin1String("b") && s.address == 2; }));

    // A line that is gone stops: its device hears nothing more.
    next.lines.removeFirst();
    QVERIFY(monitor.apply(next));
    QCOMPARE(monitor.lineNames(), QStringList{QStringLiteral("b")});
    QVERIFY(monitor.line(QStringLiteral("a")) == nullptr);
}

void TestMonitor::portHeldIsNoFaultOfTheDevice()
{
    DeviceFixture device;
    QVERIFY(device.start(QStringList{QStringLiteral("--serial"), QStringLiteral("--address"), QStringLiteral("4")}));
    // Another program holds the port (the window or quilvex-cli on the same line would).
    QSerialPort holder(device.serialPath());
    // The port has to be taken before the monitor starts, so that its very first attempt finds it
    // busy.
    QVERIFY(holder.open(QIODevice::ReadWrite));

    MonitorConfig config;
    config.lines << lineOf(QStringLiteral("rs485"), QStringLiteral("dev=%1;timeout=300").arg(device.dev()), {4}, 20);
    Monitor monitor;
    QSignalSpy samples(&monitor, &Monitor::exchangeEnded);
    QSignalSpy lost(&monitor, &Monitor::lost);
    QVERIFY(monitor.apply(config));
    // Four attempts are one more than the three silent requests after which a device counts as
    // lost. If a busy port counted against the device, lost would have been told by now.
    QVERIFY(
        waitForSample(samples, [](const MonitorSample &s) { return s.health.count(QStringLiteral("PortBusy")) >= 4; }));
    const MonitorSample held = samples.last().at(0).value<MonitorSample>();
    QVERIFY(held.portHeld);
    QCOMPARE(held.outcome, QStringLiteral("PortBusy"));
    // Unknown, neither answering nor lost: no request reached the device, so nothing has been
    // learnt about it.
    QCOMPARE(held.health.state(), DeviceHealth::Unknown);
    QVERIFY(lost.isEmpty());

    // The monitor is neither reloaded nor restarted: it has to find the free port by its own next
    // attempts. The wait below scans the old samples too, but while the port was held they could
    // not be pages.
    holder.close();
    MonitorSample page;
    QVERIFY(waitForSample(
        samples, [](const MonitorSample &s) { return s.outcome == QLatin1String("page"); }, &page));
    QVERIFY(!page.portHeld);
    QCOMPARE(page.health.state(), DeviceHealth::Answering);
}

void TestMonitor::stopCutsALongWaitShort()
{
    DeviceFixture device;
    QVERIFY(device.start(DeviceFixture::lineArgs(false) + QStringList{QStringLiteral("--silent")}));
    MonitorConfig config;
    // A first-reply budget of a minute: a stop must not wait it out.
    config.lines << lineOf(QStringLiteral("slow"), QStringLiteral("dev=%1;timeout=60000").arg(device.dev()), {127}, 0);
    Monitor monitor;
    QVERIFY(monitor.apply(config));
    // The device has logged the request, so the line is now inside its long wait for a reply.
    // Stopping earlier might only catch a line that is still connecting.
    QVERIFY(device.waitForLog(QStringLiteral("rx "), true, 10000));
    QTRY_VERIFY_WITH_TIMEOUT(monitor.line(QStringLiteral("slow"))->isBusy(), 5000);
    QSignalSpy stopped(&monitor, &Monitor::stopped);
    QElapsedTimer clock;
    clock.start();
    monitor.stop();
    QVERIFY(stopped.wait(10000));
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    // The line can still be looked up after the stop: stopping ends its work but does not remove
    // it from the monitor.
    QVERIFY(!monitor.line(QStringLiteral("slow"))->isBusy());
}

void TestMonitor::checkOnly()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString good = dir.filePath(QStringLiteral("good.toml"));
    // Nothing is started at this address, and the check has to pass all the same: it judges the
    // text of the file and needs no device. The range 1-4 counts as four devices in the verdict.
    QVERIFY(writeFile(good, "[[line]]\nname = \"a\"\nconnection = \"dev=127.0.0.1:1\"\naddresses = \"1-4\"\n"));
    const QString bad = dir.filePath(QStringLiteral("bad.toml"));
    // The connection stands on the third line of the text, hence ":3:" in the message expected
    // below. The index in line[1] counts the [[line]] tables from 1.
    QVERIFY(writeFile(bad, "[[line]]\nname = \"a\"\nconnection = \"dev=127.0.0.1:1;adr=3\"\naddresses = \"1\"\n"));

    QProcess p;
    p.start(QStringLiteral(QUILVEX_MONITOR_BIN), {QStringLiteral("--check"), good});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()), good + QStringLiteral(": good: 1 line, 4 devices\n"));

    p.start(QStringLiteral(QUILVEX_MONITOR_BIN), {QStringLiteral("--check"), bad});
    QVERIFY(p.waitForFinished(10000));
    // A file that is refused gives 2, while output that cannot be written gives 1, so a script can
    // tell the two apart.
    QCOMPARE(p.exitCode(), 2);
    QCOMPARE(QString::fromUtf8(p.readAllStandardError()),
             bad + QStringLiteral(":3: line[1].connection: leave adr= out: addresses names the devices\n"));
    QVERIFY(p.readAllStandardOutput().isEmpty());

    // A verdict that cannot be written is no verdict.
    QProcess full;
    // Writes to /dev/full fail with ENOSPC, so the program can only notice by checking the result
    // of its own output.
    full.setStandardOutputFile(QStringLiteral("/dev/full"));
    full.start(QStringLiteral(QUILVEX_MONITOR_BIN), {QStringLiteral("--check"), good});
    QVERIFY(full.waitForFinished(10000));
    QCOMPARE(full.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(full.readAllStandardError()),
             QStringLiteral("quilvex-monitor: cannot write the output: No space left on device\n"));
}

void TestMonitor::brokenFileStopsBeforeAnyPoll()
{
    DeviceFixture device;
    QVERIFY(device.start(DeviceFixture::lineArgs(false)));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("m.toml"));
    // The first line is good; the second is not: nothing at all may be polled.
    QVERIFY(writeFile(file, QStringLiteral("[monitor]\nmetrics = \"\"\n[[line]]\nname = \"a\"\nconnection = "
                                           "\"dev=%1\"\naddresses = \"127\"\n[[line]]\nname = \"b\"\n")
                                .arg(device.dev())
                                .toUtf8()));
    QProcess p;
    p.start(QStringLiteral(QUILVEX_MONITOR_BIN), {file});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 2);
    // The second [[line]] is the seventh line of the text. A missing key has no line of its own,
    // so the message points at the head of its table.
    QVERIFY2(p.readAllStandardError().startsWith(file.toUtf8() + ":7: line[2].connection: "), "");
    // Looked at after the program has exited, so no poll can follow that this check would miss.
    QVERIFY(device.logLines(QStringLiteral("rx ")).isEmpty());

    p.start(QStringLiteral(QUILVEX_MONITOR_BIN), {QStringLiteral("--bogus")});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 2);
}

void TestMonitor::reloadAndStopBySignal()
{
    DeviceFixture device;
    QVERIFY(
        device.start(DeviceFixture::lineArgs(false) + QStringList{QStringLiteral("--address"), QStringLiteral("1,2")}));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("m.toml"));
    const QString good = QStringLiteral("[monitor]\nmetrics = \"\"\n[[line]]\nname = \"a\"\nconnection = \"dev=%1\"\n"
                                        "addresses = \"1,2\"\ninterval = 50\n")
                             .arg(device.dev());
    QVERIFY(writeFile(file, good.toUtf8()));
    // Must be bound before the program starts, or its READY=1 would have nowhere to go and be
    // lost.
    NotifySocket systemd(dir.filePath(QStringLiteral("notify")));
    QVERIFY(systemd.isValid());
    QProcess p;
    const QString log = dir.filePath(QStringLiteral("monitor.log"));
    // Standard error goes to a file, so the test can read it again and again while the program
    // runs.
    p.setStandardErrorFile(log);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NOTIFY_SOCKET"), dir.filePath(QStringLiteral("notify")));
    // In microseconds: 0.4 s, short enough for a ping to come well within the wait below.
    env.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("400000"));
    // If the test itself runs under a watchdog, the inherited value names another process, and by
    // systemd's protocol a pid that does not match means that the watchdog is not meant for this
    // program.
    env.remove(QStringLiteral("WATCHDOG_PID"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QUILVEX_MONITOR_BIN), {file});
    QVERIFY(p.waitForStarted(10000));
    // Ready once its lines run, then the watchdog's pings from the event loop.
    QVERIFY2(systemd.waitFor(QStringLiteral("READY=1"), 10000), qPrintable(systemd.lines().join(QLatin1Char('|'))));
    // Checked without a wait: the status has to come in the same message as READY=1 or before it.
    QVERIFY(systemd.lines().contains(QStringLiteral("STATUS=Watching 2 devices on 1 line; 0 lost")));
    QVERIFY2(systemd.waitFor(QStringLiteral("WATCHDOG=1"), 10000), qPrintable(systemd.lines().join(QLatin1Char('|'))));
    // Opens the file afresh on each call, so it sees what was added since. A file that cannot be
    // opened gives an empty text, and the retrying checks simply ask again.
    const auto logText = [&log] {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QLatin1String("watching 2 devices on 1 line")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(device.logLines(QStringLiteral("rx ")).size() >= 4, 10000);

    // A broken file: the configuration in force stays, and the polls go on.
    QVERIFY(writeFile(file, "[[line]]\nname = \"a\"\nconnection = 5\n"));
    QCOMPARE(::kill(pid_t(p.processId()), SIGHUP), 0);
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("Reload failed, the configuration in force stays: "
                                                               "%1:3: line[1].connection: a text in quotes is "
                                                               "expected")
                                                    .arg(file)),
                             10000);
    // Counted after the failed reload has been logged, so the four further requests must come from
    // polling that survived it.
    const int before = device.logLines(QStringLiteral("rx ")).size();
    QTRY_VERIFY_WITH_TIMEOUT(device.logLines(QStringLiteral("rx ")).size() >= before + 4, 10000);
    QCOMPARE(p.state(), QProcess::Running);

    // A good one with one device less: address 2 is no longer asked.
    QVERIFY(writeFile(file, QString(good).replace(QStringLiteral("\"1,2\""), QStringLiteral("\"1\"")).toUtf8()));
    QCOMPARE(::kill(pid_t(p.processId()), SIGHUP), 0);
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("Reloaded %1: watching 1 device on 1 line").arg(file)),
                             10000);

    // Picks up what queued in the socket while the test was watching the log. The message may stem
    // from either of the two reloads.
    QVERIFY(systemd.waitFor(QStringLiteral("RELOADING=1"), 1000));

    QCOMPARE(::kill(pid_t(p.processId()), SIGTERM), 0);
    QVERIFY(p.waitForFinished(10000));
    // The program has exited, but the datagrams it sent stay in this socket until they are read.
    QVERIFY(systemd.waitFor(QStringLiteral("STOPPING=1"), 1000));
    // A process killed by an unhandled SIGTERM would be reported as CrashExit; NormalExit with
    // code 0 shows that the signal was caught and the program left in its own way.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QVERIFY2(logText().contains(QLatin1String("Stopping (SIGTERM)")), qPrintable(logText()));
}

// Gives the tests a QCoreApplication, whose event loop the signals and timers need, without asking
// for a display.
QTEST_GUILESS_MAIN(TestMonitor)
#include "tst_monitor.moc"
