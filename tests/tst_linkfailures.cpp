// Why a link got no reply, against real causes: a port the user may not open, a port another program holds, a
// serial line that still carries an earlier exchange's late reply, a line lost mid-exchange, a request that could
// not be written, and a string that names no device or no host.
#include "devicefixture.h"
#include "devicelink.h"
#include "peer.h"
#include "protocol.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSerialPort>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

namespace {

struct Probe {
    int count = -1;
    QString kind;
    QString message;
};

// Runs the probe on conn; as root it drops to the unprivileged user "nobody", since root may open anything.
Probe probe(const QString &conn)
{
    QProcess p;
    const QString bin = QStringLiteral(QUILVEX_LINKPROBE_BIN);
    if (::geteuid() == 0)
        p.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                            QStringLiteral("--clear-groups"), bin, conn});
    else
        p.start(bin, {conn});
    Probe r;
    if (!p.waitForFinished(15000) || p.exitCode() != 0) {
        qWarning("probe failed: %s", p.readAllStandardError().constData());
        return r;
    }
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
    if (lines.size() >= 3)
        r = Probe{lines.at(0).toInt(), lines.at(1), lines.at(2)};
    return r;
}

// Reads from fd until n bytes have come or 10 s have passed.
QByteArray readBytes(int fd, int n)
{
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (got.size() < n && clock.elapsed() < 10000) {
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 100) != 1)
            continue;
        char buf[64];
        const long r = ::read(fd, buf, sizeof buf);
        if (r <= 0)
            break;
        got.append(buf, int(r));
    }
    return got;
}

} // namespace

class TestLinkFailures : public QObject
{
    Q_OBJECT

private slots:
    // A port whose file the user may not open (on Linux: not in the dialout group) is named as such.
    void permissionDenied()
    {
        TestPty pty;
        QVERIFY(!pty.path.isEmpty());
        QCOMPARE(::chmod(QFile::encodeName(pty.path).constData(), 0), 0);
        const Probe r = probe(QStringLiteral("dev=") + pty.path);
        QCOMPARE(r.count, 0);
        QCOMPARE(r.kind, QStringLiteral("PortAccessDenied"));
        QCOMPARE(r.message,
                 QStringLiteral("Cannot open %1: Permission denied (is the user in the dialout group?)").arg(pty.path));
    }

    void noSuchPort_data()
    {
        QTest::addColumn<QString>("port");
        QTest::newRow("a name that is not there") << QStringLiteral("/dev/quilvex-no-such-port");
        // Too long for a file name: Qt can't make its lock file and calls that a permission error.
        QTest::newRow("300 characters under /dev/") << QStringLiteral("/dev/") + QString(300, QLatin1Char('q'));
        QTest::newRow("below a file") << QStringLiteral("/dev/null/ttyS0");
    }

    // A port that is not there is named as such, whatever step of opening it failed at.
    void noSuchPort()
    {
        QFETCH(QString, port);
        const Probe r = probe(QStringLiteral("dev=") + port);
        QCOMPARE(r.count, 0);
        QCOMPARE(r.kind, QStringLiteral("NoSuchPort"));
        QCOMPARE(r.message, QStringLiteral("Cannot open %1: No such port").arg(port));
    }

    // Another program holds the port: it is busy, not forbidden.
    void portBusy()
    {
        TestPty pty;
        QSerialPort holder(pty.path);
        QVERIFY(holder.open(QIODevice::ReadWrite));
        DeviceLink link;
        link.parse(QByteArray("dev=" + pty.path.toLocal8Bit()).constData());
        link.open();
        const QByteArray request = Protocol::requestFrame(127, 2);
        QCOMPARE(link.transact(request.constData(), request.size()), 0);
        QCOMPARE(link.mError.kind, ExchangeError::PortBusy);
        QCOMPARE(link.mError.message(),
                 QStringLiteral("Cannot open %1: the port is in use by another program").arg(pty.path));
    }

    // A reply that came after its exchange gave up waits on the line; the next exchange must not take it for its
    // own. The device answers 700 ms late; the first link waits only 300 ms, the second long enough.
    void lateReplyIsNotTheNextOne()
    {
        DeviceFixture device;
        QVERIFY(device.start({QStringLiteral("--serial"), QStringLiteral("--delay"), QStringLiteral("700")}));
        const QByteArray conn = "dev=" + device.serialPath().toLocal8Bit() + ";adr=127";

        const QByteArray previous = Protocol::requestFrame(127, Protocol::PreviousPage);
        {
            DeviceLink first;
            first.mFirstTimeout = 300;
            first.parse(conn.constData());
            first.open();
            QCOMPARE(first.transact(previous.constData(), previous.size()), 0);
            QCOMPARE(first.mError.kind, ExchangeError::NoReply);
        }
        // The late reply is on the line before the next request goes out.
        QVERIFY(device.waitForLog(QStringLiteral("tx 7f 42 02"), true, 5000));

        const QByteArray next = Protocol::requestFrame(127, Protocol::NextPage);
        DeviceLink second;
        second.parse(conn.constData());
        second.open();
        const int count = second.transact(next.constData(), next.size());
        QVERIFY(Protocol::replyAccepted(second.mBuf, count));
        QCOMPARE(second.mBuf[2], Protocol::SubNext);
        QCOMPARE(second.mError.kind, ExchangeError::None);
    }

    void lineLost_data()
    {
        QTest::addColumn<int>("before"); // reply bytes the other end sends before it closes
        QTest::newRow("before the reply") << 0;
        QTest::newRow("in the middle of the reply") << 9;
    }

    // The other end of the line goes away (an adapter pulled out; here the pseudo-terminal's master is closed):
    // the line is lost, which is not a silent device. Linux ends the slave's data and Qt reports a read error.
    void lineLost()
    {
        QFETCH(int, before);
        TestPty pty;
        QVERIFY(!pty.path.isEmpty());
        termios raw{};
        QCOMPARE(::tcgetattr(pty.master, &raw), 0);
        ::cfmakeraw(&raw);
        QCOMPARE(::tcsetattr(pty.master, TCSANOW, &raw), 0);

        const QByteArray request = Protocol::requestFrame(127, Protocol::Refresh);
        const QByteArray reply = Protocol::replyFrame("a reply that never ends");
        QByteArray heard;
        // The other end answers the request with the first bytes of the reply, or closes at once.
        std::thread other([&] {
            heard = readBytes(pty.master, request.size());
            if (before > 0)
                (void)::write(pty.master, reply.constData(), size_t(before));
            else
                ::close(std::exchange(pty.master, -1));
        });
        DeviceLink link;
        link.mFirstTimeout = 600000; // only the hang-up can end the wait in time for the test
        // Closed only once the link has the bytes, so they are not lost with the line.
        link.mOnBytes = [&](int) {
            if (other.joinable())
                other.join();
            if (pty.master >= 0)
                ::close(std::exchange(pty.master, -1));
        };
        link.parse(QByteArray("dev=" + pty.path.toLocal8Bit()).constData());
        link.open();
        const int count = link.transact(request.constData(), request.size());
        if (other.joinable())
            other.join();
        QCOMPARE(heard, request);
        QCOMPARE(QByteArray(link.mBuf, count), reply.left(before));
        QCOMPARE(link.mError.kind, ExchangeError::PortLost);
        QCOMPARE(link.mError.message(), QStringLiteral("Lost %1: the line hung up").arg(pty.path));
    }

    // The peer answered and hung up; a second request on the same link has nowhere to go.
    void writeRefused()
    {
        ScriptedPeer::Options options;
        options.lingerMs = 0; // closes as soon as its reply is out
        const QByteArray reply = Protocol::replyFrame("only one");
        auto peer = ScriptedPeer::tcp({{0, reply}}, options);
        DeviceLink link;
        link.mFirstTimeout = 2000;
        link.mNextTimeout = 2000;
        link.parse(QByteArray("dev=" + peer->device().toLocal8Bit()).constData());
        link.open();
        const QByteArray request = Protocol::requestFrame(127, Protocol::Refresh);
        QCOMPARE(QByteArray(link.mBuf, link.transact(request.constData(), request.size())), reply);
        QCOMPARE(link.mError.kind, ExchangeError::None);
        // The peer's close came right behind its reply, and the link listened a slice past the reply's last byte.
        QCOMPARE(link.transact(request.constData(), request.size()), 0);
        QCOMPARE(link.mError.kind, ExchangeError::WriteFailed);
        QVERIFY2(link.mError.message().startsWith(QStringLiteral("Cannot write to %1: ").arg(peer->device())),
                 qPrintable(link.mError.message()));
        QCOMPARE(peer->finish(), request);
    }

    void nothingNamed_data()
    {
        QTest::addColumn<QString>("conn");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty dev") << QStringLiteral("dev=") << int(ExchangeError::NoDevice)
                                   << QStringLiteral("No device given");
        QTest::newRow("port without host")
            << QStringLiteral("dev=:10001") << int(ExchangeError::NoHost) << QStringLiteral("No host given: :10001");
        QTest::newRow("empty brackets") << QStringLiteral("dev=[]:10001") << int(ExchangeError::NoHost)
                                        << QStringLiteral("No host given: []:10001");
        QTest::newRow("IPv6 without brackets") << QStringLiteral("dev=::1:10001") << int(ExchangeError::NoHost)
                                               << QStringLiteral("No host given: ::1:10001");
    }

    void lookupHangs_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("timeout");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("least"); // ms the exchange took, from the start or from the request to stop
        QTest::addColumn<int>("most");
        const QStringList silent = {QStringLiteral("--silent-nameserver")};
        QTest::newRow("the budget runs out")
            << silent << QStringLiteral("500") << QStringLiteral("ConnectTimeout") << 450 << 2500;
        QTest::newRow("the thread is asked to stop")
            << silent + QStringList{QStringLiteral("--interrupt")} << QStringLiteral("60000")
            << QStringLiteral("ConnectFailed") << 0 << 1000;
    }

    // A name server that never answers: the lookup spends the exchange's budget like the connection does, it
    // ends when the thread is asked to stop, and once the exchange is over the process ends at once rather than
    // when the system's resolver gives up (10 s by default). The probe runs in network and mount namespaces of its
    // own, where it is the name server and /etc/resolv.conf points at it.
    void lookupHangs()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, timeout);
        QFETCH(QString, kind);
        QFETCH(int, least);
        QFETCH(int, most);
        const QString conn = QStringLiteral("dev=quilvex-lookup.example:10001;timeout=") + timeout;
        QProcess p;
        QElapsedTimer lifetime;
        lifetime.start();
        p.start(QStringLiteral("unshare"), QStringList{QStringLiteral("--map-root-user"), QStringLiteral("--net"),
                                                       QStringLiteral("--mount"), QStringLiteral(QUILVEX_LINKPROBE_BIN)}
                                               << options << conn);
        if (!p.waitForStarted(5000))
            QSKIP("unshare(1) is not there");
        QVERIFY(p.waitForFinished(30000));
        const qint64 lived = lifetime.elapsed();
        const QByteArray err = p.readAllStandardError();
        if (p.exitCode() != 0 && err.startsWith("unshare:"))
            QSKIP(qPrintable(QStringLiteral("no namespaces of its own here: ") + QString::fromLocal8Bit(err)));
        QVERIFY2(p.exitCode() == 0, err.constData());
        const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
        QVERIFY2(lines.size() >= 5, qPrintable(lines.join(QLatin1Char('|'))));
        QCOMPARE(lines.at(0), QStringLiteral("0"));
        QCOMPARE(lines.at(1), kind);
        QCOMPARE(lines.at(4), QStringLiteral("0")); // a name still being looked up is no connection
        if (kind == QLatin1String("ConnectTimeout"))
            QCOMPARE(lines.at(2), QStringLiteral("No connection to quilvex-lookup.example:10001 in time"));
        const int took = lines.at(3).toInt();
        QVERIFY2(took >= least && took <= most, qPrintable(lines.at(3)));
        // The exchange's own time, the process's start and a little more; a lookup that held the process would add
        // several seconds.
        QVERIFY2(lived < took + 3000, qPrintable(QString::number(lived)));
    }

    // Nothing to open: said as such, not as a port or a host that is not there.
    void nothingNamed()
    {
        QFETCH(QString, conn);
        QFETCH(int, kind);
        QFETCH(QString, message);
        DeviceLink link;
        link.parse(conn.toUtf8().constData());
        link.open();
        const QByteArray request = Protocol::requestFrame(127, Protocol::Refresh);
        QCOMPARE(link.transact(request.constData(), request.size()), 0);
        QCOMPARE(int(link.mError.kind), kind);
        QVERIFY(link.mError.openFailed());
        QCOMPARE(link.mError.message(), message);
    }
};

QTEST_GUILESS_MAIN(TestLinkFailures)
#include "tst_linkfailures.moc"
