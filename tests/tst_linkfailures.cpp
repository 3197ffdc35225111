// Why a link got no reply, against real causes: a port the user may not open, a port another program holds, and
// a serial line that still carries an earlier exchange's late reply.
#include "devicefixture.h"
#include "devicelink.h"
#include "peer.h"
#include "protocol.h"

#include <QProcess>
#include <QSerialPort>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
};

QTEST_GUILESS_MAIN(TestLinkFailures)
#include "tst_linkfailures.moc"
