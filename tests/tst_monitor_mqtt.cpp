// The quilvex-monitor program exporting to a real mosquitto broker that the test starts on a loopback port: a
// device of a stand-in line that goes quiet and comes back, as its retained state tells, and the monitor's status
// after a SIGTERM and after a kill -9.
#include "devicefixture.h"
#include "mqttbroker.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

const QString Name = QStringLiteral("station-9");
const QString Status = QStringLiteral("quilvex/station-9/status");

QString stateTopic(int address)
{
    return QStringLiteral("quilvex/station-9/bench/%1/state").arg(address);
}

// Whether want appears in got in its order, other items between allowed.
bool inOrder(const QList<QByteArray> &got, const QList<QByteArray> &want)
{
    int i = 0;
    for (const QByteArray &g : got) {
        if (i < want.size() && g == want.at(i))
            ++i;
    }
    return i == want.size();
}

QString joined(const QList<QByteArray> &list)
{
    QStringList out;
    for (const QByteArray &b : list)
        out << QString::fromUtf8(b);
    return out.join(QLatin1Char(' '));
}

} // namespace

class TestMonitorMqtt : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir mDir;

    QString file() const { return mDir.filePath(QStringLiteral("monitor.toml")); }

    // The monitor's configuration: it sends to the broker on brokerPort and polls device every 100 ms.
    bool writeConfig(quint16 brokerPort, const DeviceFixture &device) const
    {
        const QString text = QStringLiteral("[monitor]\n"
                                            "name = \"%1\"\n"
                                            "metrics = \"\"\n"
                                            "\n"
                                            "[mqtt]\n"
                                            "host = \"127.0.0.1\"\n"
                                            "port = %2\n"
                                            "keepalive = 10\n"
                                            "\n"
                                            "[[line]]\n"
                                            "name = \"bench\"\n"
                                            "connection = \"dev=%3;timeout=200\"\n"
                                            "addresses = \"1-2\"\n"
                                            "interval = 100\n")
                                 .arg(Name)
                                 .arg(brokerPort)
                                 .arg(device.endpoint());
        QFile f(file());
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text.toUtf8()) == text.toUtf8().size();
    }

    bool startMonitor(QProcess &monitor, const MqttBroker &broker, const DeviceFixture &device)
    {
        if (!writeConfig(broker.port(), device))
            return false;
        monitor.setProcessChannelMode(QProcess::SeparateChannels);
        monitor.setStandardErrorFile(mDir.filePath(QStringLiteral("monitor.log")));
        monitor.start(QStringLiteral(QUILVEX_MONITOR_BIN), {file()});
        return monitor.waitForStarted(10000);
    }

    QString monitorLog() const
    {
        QFile f(mDir.filePath(QStringLiteral("monitor.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private slots:
    void initTestCase()
    {
        if (!MqttBroker::installed()) {
            // CI installs it with scripts/setup: there a missing broker is a fault, not a reason to skip.
            if (qEnvironmentVariableIsSet("CI"))
                QFAIL("mosquitto is not installed, and CI must run every suite");
            QSKIP("mosquitto is not installed (scripts/setup installs it)");
        }
        QVERIFY(mDir.isValid());
    }

    // Device 2 answers five requests, stays quiet for the next three (lost), then answers again (back); then the
    // monitor dies without a word and the broker's will tells the monitor is offline.
    void lostAndBackThenKilled()
    {
        MqttBroker broker;
        QString error;
        QVERIFY2(broker.start(0, &error), qPrintable(error));
        MqttSubscriber subscriber;
        QVERIFY(subscriber.start(broker.port()));
        DeviceFixture device;
        QVERIFY(device.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--address"),
                              QStringLiteral("1-2"), QStringLiteral("--fault"), QStringLiteral("2:off-after=5"),
                              QStringLiteral("--fault"), QStringLiteral("2:on-after=9")}));

        QProcess monitor;
        QVERIFY(startMonitor(monitor, broker, device));
        QVERIFY2(subscriber.waitFor(Status, "online"), qPrintable(monitorLog()));
        const QList<QByteArray> story = {"unknown", "answering", "lost", "answering"};
        // Lost after three silent requests 100 ms apart, back at the lost device's first retry or the next.
        QVERIFY2(QTest::qWaitFor([&] { return inOrder(subscriber.payloads(stateTopic(2)), story); }, 30000),
                 qPrintable(joined(subscriber.payloads(stateTopic(2))) + QStringLiteral("\n") + monitorLog()));
        QVERIFY(subscriber.waitFor(stateTopic(1), "answering"));
        // A state is told as it changes, not once per exchange.
        for (int address : {1, 2}) {
            const QList<QByteArray> states = subscriber.payloads(stateTopic(address));
            for (int i = 1; i < states.size(); ++i)
                QVERIFY2(states.at(i) != states.at(i - 1), qPrintable(joined(states)));
        }
        QVERIFY2(monitorLog().contains(QStringLiteral("MQTT: connected to 127.0.0.1:%1\n").arg(broker.port())),
                 qPrintable(monitorLog()));

        monitor.kill();
        QVERIFY(monitor.waitForFinished(10000));
        QVERIFY2(subscriber.waitFor(Status, "offline"), qPrintable(broker.log()));
        QVERIFY2(broker.log().contains(QStringLiteral("Client quilvex-monitor-station-9 closed its connection.\n")),
                 qPrintable(broker.log()));
    }

    void sigtermPublishesOffline()
    {
        MqttBroker broker;
        QString error;
        QVERIFY2(broker.start(0, &error), qPrintable(error));
        MqttSubscriber subscriber;
        QVERIFY(subscriber.start(broker.port()));
        DeviceFixture device;
        QVERIFY(device.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--address"),
                              QStringLiteral("1-2")}));

        QProcess monitor;
        QVERIFY(startMonitor(monitor, broker, device));
        QVERIFY2(subscriber.waitFor(Status, "online"), qPrintable(monitorLog()));
        QVERIFY(subscriber.waitFor(stateTopic(2), "answering"));

        monitor.terminate();
        QVERIFY(monitor.waitForFinished(20000));
        QCOMPARE(monitor.exitStatus(), QProcess::NormalExit);
        QCOMPARE(monitor.exitCode(), 0);
        // The monitor's own offline, before its clean disconnect: the broker had no will to send.
        QVERIFY2(subscriber.waitFor(Status, "offline"), qPrintable(broker.log()));
        QVERIFY2(broker.log().contains(QStringLiteral("Client quilvex-monitor-station-9 disconnected.\n")),
                 qPrintable(broker.log()));
        // A poll cut short by the stop is no failure of the devices.
        for (int address : {1, 2}) {
            const QByteArray state = subscriber.last(stateTopic(address));
            QVERIFY2(state == "answering" || state == "slow", state.constData());
        }
    }

    // SIGHUP: a file whose MQTT settings are unchanged keeps the connection; one that names another broker leaves
    // the first with offline and tells the second what the devices are doing now, never "unknown" again.
    void reloadToAnotherBroker()
    {
        MqttBroker first;
        MqttBroker second;
        QString error;
        QVERIFY2(first.start(0, &error), qPrintable(error));
        QVERIFY2(second.start(0, &error), qPrintable(error));
        MqttSubscriber atFirst;
        QVERIFY(atFirst.start(first.port()));
        MqttSubscriber atSecond;
        QVERIFY(atSecond.start(second.port()));
        DeviceFixture device;
        QVERIFY(device.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--address"),
                              QStringLiteral("1-2")}));

        QProcess monitor;
        QVERIFY(startMonitor(monitor, first, device));
        QVERIFY2(atFirst.waitFor(stateTopic(2), "answering"), qPrintable(monitorLog()));

        ::kill(pid_t(monitor.processId()), SIGHUP);
        QTRY_VERIFY_WITH_TIMEOUT(monitorLog().contains(QStringLiteral("Reloaded ")), 15000);
        QCOMPARE(monitorLog().count(QStringLiteral("MQTT: connected to")), 1);

        QVERIFY(writeConfig(second.port(), device));
        ::kill(pid_t(monitor.processId()), SIGHUP);
        QVERIFY2(atSecond.waitFor(Status, "online"), qPrintable(monitorLog()));
        QVERIFY2(atFirst.waitFor(Status, "offline"), qPrintable(monitorLog()));
        QVERIFY(atSecond.waitFor(stateTopic(1), "answering"));
        QVERIFY(atSecond.waitFor(stateTopic(2), "answering"));
        QCOMPARE(atSecond.payloads(stateTopic(2)).value(0), QByteArray("answering"));
        QVERIFY2(monitorLog().contains(QStringLiteral("MQTT: connected to 127.0.0.1:%1\n").arg(second.port())),
                 qPrintable(monitorLog()));

        monitor.terminate();
        QVERIFY(monitor.waitForFinished(20000));
        QVERIFY(atSecond.waitFor(Status, "offline"));
    }
};

QTEST_GUILESS_MAIN(TestMonitorMqtt)
#include "tst_monitor_mqtt.moc"
