// MqttPublisher against a real mosquitto broker that the test starts on a loopback port, read back by a subscriber
// of the test's own: the monitor's status and will, each device's retained state and health, the health's pace,
// credentials, and a broker that is down, goes away and comes back.
#include "mqttbroker.h"
#include "mqttpublisher.h"
#include "protocol.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>

namespace {

const QString MonitorName = QStringLiteral("station-1");
const QString LineName = QStringLiteral("boiler-room");

QString stateTopic(int address)
{
    return MqttPublisher::deviceTopic(MonitorName, LineName, address, QStringLiteral("state"));
}

QString healthTopic(int address)
{
    return MqttPublisher::deviceTopic(MonitorName, LineName, address, QStringLiteral("health"));
}

MonitorMqtt settingsFor(quint16 port)
{
    MonitorMqtt s;
    s.enabled = true;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port;
    s.clientId = QStringLiteral("quilvex-monitor-test");
    return s;
}

MonitorLine lineOf(int intervalMs)
{
    MonitorLine line;
    line.name = LineName;
    line.connection = QStringLiteral("dev=127.0.0.1:1");
    line.devices = {{1, QStringLiteral("boiler")}, {2, QString()}};
    line.intervalMs = intervalMs;
    return line;
}

// An exchange with address as the worker reports it: a page whose last byte came at latencyMs, or no reply.
ExchangeResult pageOf(int address, int latencyMs)
{
    ExchangeResult r;
    r.exchange.request = Protocol::requestFrame(address, Protocol::Refresh);
    r.frame = Protocol::replyFrame("page", char(address), Protocol::SubRefresh);
    r.exchange.chunks = {{latencyMs, r.frame}};
    r.exchange.endMs = latencyMs + 100;
    return r;
}

ExchangeResult silenceOf(int address)
{
    ExchangeResult r;
    r.exchange.request = Protocol::requestFrame(address, Protocol::Refresh);
    r.error = ExchangeError(ExchangeError::NoReply);
    r.exchange.endMs = 200;
    r.exchange.outcome = r.error.kind;
    r.exchange.message = r.message();
    return r;
}

// Feeds one exchange to health and makes the sample that the monitor would send for it.
MonitorSample sampleOf(DeviceHealth &health, const ExchangeResult &result, const QDateTime &at)
{
    MonitorSample s;
    s.line = LineName;
    s.address = health.address();
    s.name = health.name();
    s.outcome = health.add(result, at).outcome;
    s.at = at;
    s.health = health;
    return s;
}

QJsonObject json(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object();
}

QList<int> exchangesOf(const QList<QByteArray> &healths)
{
    QList<int> out;
    for (const QByteArray &h : healths)
        out.append(json(h).value(QStringLiteral("exchanges")).toInt(-1));
    return out;
}

} // namespace

class TestMqtt : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!MqttBroker::installed()) {
            // CI installs it with scripts/setup: there a missing broker is a fault, not a reason to skip.
            if (qEnvironmentVariableIsSet("CI"))
                QFAIL("mosquitto is not installed, and CI must run every suite");
            QSKIP("mosquitto is not installed (scripts/setup installs it)");
        }
    }

    void statusOnlineThenOfflineOnStop()
    {
        MqttBroker broker;
        QString error;
        QVERIFY2(broker.start(0, &error), qPrintable(error));
        MqttSubscriber subscriber;
        QVERIFY(subscriber.start(broker.port()));

        MqttPublisher publisher(settingsFor(broker.port()), MonitorName);
        QSignalSpy messages(&publisher, &MqttPublisher::message);
        QVERIFY2(publisher.start(&error), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(publisher.isConnected(), 15000);
        QCOMPARE(messages.value(0).value(0).toString(),
                 QStringLiteral("MQTT: connected to 127.0.0.1:%1").arg(broker.port()));
        const QString status = MqttPublisher::statusTopic(MonitorName);
        QCOMPARE(status, QStringLiteral("quilvex/station-1/status"));
        QVERIFY(subscriber.waitFor(status, "online"));

        publisher.stop();
        QVERIFY(!publisher.isConnected());
        QVERIFY(subscriber.waitFor(status, "offline"));
        // A clean stop: the broker heard a DISCONNECT, so the offline came from the publisher, not the will.
        QTRY_VERIFY_WITH_TIMEOUT(broker.log().contains(QStringLiteral("Client quilvex-monitor-test disconnected.")),
                                 10000);
        // Retained: a subscriber that comes later reads it too.
        MqttSubscriber later;
        QVERIFY(later.start(broker.port()));
        QVERIFY(later.waitFor(status, "offline"));
    }

    void stateAndHealthRetained()
    {
        MqttBroker broker;
        QString error;
        QVERIFY2(broker.start(0, &error), qPrintable(error));
        MqttSubscriber subscriber;
        QVERIFY(subscriber.start(broker.port()));
        MqttPublisher publisher(settingsFor(broker.port()), MonitorName);
        QVERIFY2(publisher.start(&error), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(publisher.isConnected(), 15000);

        publisher.lineAdded(lineOf(1000));
        QCOMPARE(stateTopic(1), QStringLiteral("quilvex/station-1/boiler-room/1/state"));
        QVERIFY(subscriber.waitFor(stateTopic(1), "unknown"));
        QVERIFY(subscriber.waitFor(stateTopic(2), "unknown"));
        QTRY_VERIFY_WITH_TIMEOUT(subscriber.has(healthTopic(2)), 15000);
        QJsonObject h = json(subscriber.last(healthTopic(2)));
        QCOMPARE(h.value(QStringLiteral("state")).toString(), QStringLiteral("unknown"));
        QVERIFY(h.value(QStringLiteral("name")).isNull());
        QVERIFY(h.value(QStringLiteral("last_page")).isNull());
        QVERIFY(h.value(QStringLiteral("median_ms")).isNull());
        QCOMPARE(h.value(QStringLiteral("exchanges")).toInt(-1), 0);

        DeviceHealth boiler(1);
        boiler.setName(QStringLiteral("boiler"));
        const QDateTime pageAt = QDateTime::fromString(QStringLiteral("2024-03-05T10:20:30.125Z"), Qt::ISODateWithMs);
        publisher.exchangeEnded(sampleOf(boiler, pageOf(1, 40), pageAt));
        QVERIFY(subscriber.waitFor(stateTopic(1), "answering"));
        QTRY_COMPARE_WITH_TIMEOUT(json(subscriber.last(healthTopic(1))).value(QStringLiteral("state")).toString(),
                                  QStringLiteral("answering"), 15000);
        h = json(subscriber.last(healthTopic(1)));
        QCOMPARE(h.value(QStringLiteral("monitor")).toString(), MonitorName);
        QCOMPARE(h.value(QStringLiteral("line")).toString(), LineName);
        QCOMPARE(h.value(QStringLiteral("address")).toInt(), 1);
        QCOMPARE(h.value(QStringLiteral("name")).toString(), QStringLiteral("boiler"));
        QCOMPARE(h.value(QStringLiteral("last_page")).toString(), QStringLiteral("2024-03-05T10:20:30.125Z"));
        QCOMPARE(h.value(QStringLiteral("latency_ms")).toInt(), 40);
        QCOMPARE(h.value(QStringLiteral("median_ms")).toInt(), 40);
        QCOMPARE(h.value(QStringLiteral("p95_ms")).toInt(), 40);
        QCOMPARE(h.value(QStringLiteral("exchanges")).toInt(), 1);
        QCOMPARE(h.value(QStringLiteral("counts")).toObject(), QJsonObject({{QStringLiteral("page"), 1}}));
        QVERIFY(h.value(QStringLiteral("last_failure")).isNull());
        QVERIFY(h.value(QStringLiteral("last_failure_time")).isNull());

        // A failure is a new state: told at once, whatever the pace.
        publisher.exchangeEnded(sampleOf(boiler, silenceOf(1), pageAt.addMSecs(1500)));
        QVERIFY(subscriber.waitFor(stateTopic(1), "failing"));
        QTRY_COMPARE_WITH_TIMEOUT(json(subscriber.last(healthTopic(1))).value(QStringLiteral("exchanges")).toInt(), 2,
                                  15000);
        h = json(subscriber.last(healthTopic(1)));
        QCOMPARE(h.value(QStringLiteral("state")).toString(), QStringLiteral("failing"));
        QVERIFY(h.value(QStringLiteral("latency_ms")).isNull());
        QCOMPARE(h.value(QStringLiteral("last_failure")).toString(), boiler.lastFailure());
        QCOMPARE(h.value(QStringLiteral("last_failure_time")).toString(), QStringLiteral("2024-03-05T10:20:31.625Z"));
        QCOMPARE(h.value(QStringLiteral("counts")).toObject(),
                 QJsonObject({{QStringLiteral("page"), 1}, {QStringLiteral("NoReply"), 1}}));

        // Everything is retained: a subscriber that comes later reads the same.
        MqttSubscriber later;
        QVERIFY(later.start(broker.port()));
        QVERIFY(later.waitFor(stateTopic(1), "failing"));
        QVERIFY(later.waitFor(stateTopic(2), "unknown"));
        QVERIFY(later.waitFor(healthTopic(1), subscriber.last(healthTopic(1))));
        for (const MqttSubscriber::Message &m : later.messages())
            QVERIFY2(m.retained, qPrintable(m.topic));
    }

    // Within a line's interval a device's health goes out once, and the newest is what goes; a new state goes at
    // once.
    void healthPaced_data()
    {
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<QString>("exchanges");    // p: a page, x: no reply; all at once
        QTest::addColumn<QList<int>>("published"); // the health messages' exchange counts, in order
        // The first page is a new state and goes at once; the three after it wait for the interval's end, and
        // only the last of them goes.
        QTest::newRow("answering, the newest after the interval")
            << 1000 << QStringLiteral("pppp") << QList<int>{0, 1, 4};
        // Interval 0: at most once a second.
        QTest::newRow("as fast as the line allows") << 0 << QStringLiteral("ppp") << QList<int>{0, 1, 3};
        // Failing is a new state: it goes at once with the count of that moment, the pages before it never do.
        // The failure after it waits for the interval, which is far away.
        QTest::newRow("failing at once") << 600000 << QStringLiteral("pppxx") << QList<int>{0, 1, 4};
    }

    void healthPaced()
    {
        QFETCH(int, intervalMs);
        QFETCH(QString, exchanges);
        QFETCH(QList<int>, published);

        MqttBroker broker;
        QString error;
        QVERIFY2(broker.start(0, &error), qPrintable(error));
        MqttSubscriber subscriber;
        QVERIFY(subscriber.start(broker.port()));
        MqttPublisher publisher(settingsFor(broker.port()), MonitorName);
        QVERIFY2(publisher.start(&error), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(publisher.isConnected(), 15000);
        publisher.lineAdded(lineOf(intervalMs));
        QTRY_VERIFY_WITH_TIMEOUT(subscriber.has(healthTopic(2)), 15000);

        DeviceHealth device(2);
        QDateTime at = QDateTime::currentDateTimeUtc();
        for (const QChar c : exchanges) {
            at = at.addMSecs(10);
            publisher.exchangeEnded(sampleOf(device, c == QLatin1Char('p') ? pageOf(2, 30) : silenceOf(2), at));
        }
        QTRY_COMPARE_WITH_TIMEOUT(exchangesOf(subscriber.payloads(healthTopic(2))).value(published.size() - 1),
                                  published.last(), 15000);
        // Nothing else waits to go (what was held back went with the last), so the list is whole.
        QCOMPARE(exchangesOf(subscriber.payloads(healthTopic(2))), published);
        QCOMPARE(subscriber.last(stateTopic(2)), DeviceHealth::stateName(device.state()).toUtf8());
    }

    void credentials_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("right") << QStringLiteral("s3cret-Pa55") << true;
        QTest::newRow("wrong") << QStringLiteral("wr0ng-Pa55") << false;
    }

    void credentials()
    {
        QFETCH(QString, password);
        QFETCH(bool, accepted);
        MqttBroker broker;
        broker.setUsers({{QStringLiteral("station"), QStringLiteral("s3cret-Pa55")}});
        QString error;
        QVERIFY2(broker.start(0, &error), qPrintable(error));

        MonitorMqtt settings = settingsFor(broker.port());
        settings.username = QStringLiteral("station");
        settings.password = password;
        MqttPublisher publisher(settings, MonitorName);
        QSignalSpy messages(&publisher, &MqttPublisher::message);
        QVERIFY2(publisher.start(&error), qPrintable(error));
        QVERIFY(messages.wait(15000));
        if (accepted) {
            QTRY_VERIFY_WITH_TIMEOUT(publisher.isConnected(), 15000);
            MqttSubscriber subscriber;
            QVERIFY(subscriber.start(broker.port(), QStringLiteral("quilvex/#"), QStringLiteral("station"),
                                     QStringLiteral("s3cret-Pa55")));
            QVERIFY(subscriber.waitFor(MqttPublisher::statusTopic(MonitorName), "online"));
        } else {
            QCOMPARE(messages.value(0).value(0).toString(),
                     QStringLiteral("MQTT: cannot connect to 127.0.0.1:%1: the broker refused: not authorised; "
                                    "trying again in 1 s")
                         .arg(broker.port()));
            // It keeps trying, and says so once, not once per try.
            QTRY_VERIFY2_WITH_TIMEOUT(broker.refusals() >= 3, qPrintable(broker.log()), 30000);
            QVERIFY(!publisher.isConnected());
            QCOMPARE(messages.size(), 1);
        }
        for (const QList<QVariant> &m : qAsConst(messages))
            QVERIFY2(!m.value(0).toString().contains(password), qPrintable(m.value(0).toString()));
    }

    // A broker that is not there yet: start() returns at once, the Qt thread keeps running, and once the broker is
    // up the publisher connects and publishes what it learnt meanwhile.
    void brokerDownAtStart()
    {
        const quint16 port = MqttBroker::freePort();
        QVERIFY(port != 0);
        MqttPublisher publisher(settingsFor(port), MonitorName);
        QSignalSpy messages(&publisher, &MqttPublisher::message);
        QString error;
        QVERIFY2(publisher.start(&error), qPrintable(error));
        QVERIFY(messages.wait(15000));
        QCOMPARE(
            messages.value(0).value(0).toString(),
            QStringLiteral("MQTT: cannot connect to 127.0.0.1:%1: connection refused; trying again in 1 s").arg(port));
        QVERIFY(!publisher.isConnected());
        publisher.lineAdded(lineOf(1000));
        DeviceHealth device(2);
        publisher.exchangeEnded(sampleOf(device, pageOf(2, 20), QDateTime::currentDateTimeUtc()));

        MqttBroker broker;
        QVERIFY2(broker.start(port, &error), qPrintable(error));
        MqttSubscriber subscriber;
        QVERIFY(subscriber.start(port));
        // Within the back-off's next steps (1 s, 2 s, 4 s).
        QTRY_VERIFY_WITH_TIMEOUT(publisher.isConnected(), 30000);
        QCOMPARE(messages.last().value(0).toString(), QStringLiteral("MQTT: connected to 127.0.0.1:%1").arg(port));
        QVERIFY(subscriber.waitFor(MqttPublisher::statusTopic(MonitorName), "online"));
        QVERIFY(subscriber.waitFor(stateTopic(1), "unknown"));
        QVERIFY(subscriber.waitFor(stateTopic(2), "answering"));
    }

    // The broker goes away (and with it every retained message): the publisher says so once, tries again, and
    // publishes everything again when it is back.
    void brokerLostAndBack()
    {
        MqttBroker broker;
        QString error;
        QVERIFY2(broker.start(0, &error), qPrintable(error));
        const quint16 port = broker.port();
        MqttPublisher publisher(settingsFor(port), MonitorName);
        QSignalSpy messages(&publisher, &MqttPublisher::message);
        QVERIFY2(publisher.start(&error), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(publisher.isConnected(), 15000);
        publisher.lineAdded(lineOf(1000));

        broker.kill();
        QTRY_VERIFY_WITH_TIMEOUT(!publisher.isConnected(), 15000);
        QVERIFY2(
            messages.value(1).value(0).toString().startsWith(QStringLiteral("MQTT: lost 127.0.0.1:%1: ").arg(port)),
            qPrintable(messages.value(1).value(0).toString()));
        QVERIFY2(messages.value(1).value(0).toString().endsWith(QStringLiteral("; trying again in 1 s")),
                 qPrintable(messages.value(1).value(0).toString()));
        // While it is away the polls go on.
        DeviceHealth device(1);
        for (int i = 0; i < 3; ++i)
            publisher.exchangeEnded(sampleOf(device, silenceOf(1), QDateTime::currentDateTimeUtc()));

        MqttBroker again;
        QVERIFY2(again.start(port, &error), qPrintable(error));
        MqttSubscriber subscriber;
        QVERIFY(subscriber.start(port));
        QVERIFY(subscriber.waitFor(MqttPublisher::statusTopic(MonitorName), "online", 30000));
        QVERIFY(subscriber.waitFor(stateTopic(1), "lost"));
        QVERIFY(subscriber.waitFor(stateTopic(2), "unknown"));
        QCOMPARE(messages.last().value(0).toString(), QStringLiteral("MQTT: connected to 127.0.0.1:%1").arg(port));
    }

    // A broker that hangs (stopped with SIGSTOP) holds stop() up for a bounded while only; the offline queued for
    // it still arrives once it runs again.
    void stopWithBrokerHung()
    {
        MqttBroker broker;
        QString error;
        QVERIFY2(broker.start(0, &error), qPrintable(error));
        MqttSubscriber subscriber;
        QVERIFY(subscriber.start(broker.port()));
        MqttPublisher publisher(settingsFor(broker.port()), MonitorName);
        QVERIFY2(publisher.start(&error), qPrintable(error));
        QVERIFY(subscriber.waitFor(MqttPublisher::statusTopic(MonitorName), "online"));

        QCOMPARE(::kill(pid_t(broker.pid()), SIGSTOP), 0);
        publisher.stop();
        QVERIFY(!publisher.isConnected());
        QCOMPARE(::kill(pid_t(broker.pid()), SIGCONT), 0);
        QVERIFY(subscriber.waitFor(MqttPublisher::statusTopic(MonitorName), "offline"));
    }

    void removedLineCleared()
    {
        MqttBroker broker;
        QString error;
        QVERIFY2(broker.start(0, &error), qPrintable(error));
        MqttSubscriber subscriber;
        QVERIFY(subscriber.start(broker.port()));
        MqttPublisher publisher(settingsFor(broker.port()), MonitorName);
        QVERIFY2(publisher.start(&error), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(publisher.isConnected(), 15000);
        publisher.lineAdded(lineOf(1000));
        QTRY_VERIFY_WITH_TIMEOUT(subscriber.has(healthTopic(2)), 15000);

        publisher.lineRemoved(LineName);
        for (int address : {1, 2}) {
            QVERIFY(subscriber.waitFor(stateTopic(address), QByteArray()));
            QVERIFY(subscriber.waitFor(healthTopic(address), QByteArray()));
        }
        // The broker holds nothing of the line: a later subscriber gets the status alone.
        MqttSubscriber later;
        QVERIFY(later.start(broker.port()));
        QVERIFY(later.waitFor(MqttPublisher::statusTopic(MonitorName), "online"));
        for (const MqttSubscriber::Message &m : later.messages())
            QCOMPARE(m.topic, MqttPublisher::statusTopic(MonitorName));
    }

    // TLS against a broker with a certificate of the test's own CA: the CA named in ca_file lets the publisher in,
    // the system's CAs do not, and a broker that asks for a client certificate takes the one signed by its CA and
    // refuses a publisher without. A refusal is said and retried, never taken for a connection.
    void tls_data()
    {
        QTest::addColumn<bool>("ownCa");
        QTest::addColumn<bool>("brokerAsksCertificate");
        QTest::addColumn<bool>("clientCertificate");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("the broker's CA") << true << false << false << true;
        QTest::newRow("the system's CAs") << false << false << false << false;
        QTest::newRow("client certificate") << true << true << true << true;
        QTest::newRow("client certificate missing") << true << true << false << false;
    }

    void tls()
    {
        QFETCH(bool, ownCa);
        QFETCH(bool, brokerAsksCertificate);
        QFETCH(bool, clientCertificate);
        QFETCH(bool, accepted);
        TestCertificates certificates;
        QString error;
        QVERIFY2(certificates.make(&error), qPrintable(error));
        MqttBroker broker;
        broker.setTls(certificates.serverCert(), certificates.serverKey(),
                      brokerAsksCertificate ? certificates.caFile() : QString());
        QVERIFY2(broker.start(0, &error), qPrintable(error));
        MqttSubscriber subscriber;
        QVERIFY(subscriber.start(broker.port()));

        MonitorMqtt settings = settingsFor(broker.tlsPort());
        settings.tls = true;
        if (ownCa)
            settings.caFile = certificates.caFile();
        if (clientCertificate) {
            settings.certFile = certificates.clientCert();
            settings.keyFile = certificates.clientKey();
        }
        MqttPublisher publisher(settings, MonitorName);
        QSignalSpy messages(&publisher, &MqttPublisher::message);
        QVERIFY2(publisher.start(&error), qPrintable(error));
        QVERIFY(messages.wait(15000));
        const QString said = messages.value(0).value(0).toString();
        const QString status = MqttPublisher::statusTopic(MonitorName);
        if (accepted) {
            QCOMPARE(said, QStringLiteral("MQTT: connected to 127.0.0.1:%1").arg(broker.tlsPort()));
            QVERIFY(publisher.isConnected());
            QVERIFY(subscriber.waitFor(status, "online"));
        } else {
            QVERIFY2(said.startsWith(QStringLiteral("MQTT: cannot connect to 127.0.0.1:%1: ").arg(broker.tlsPort())),
                     qPrintable(said));
            QVERIFY2(said.endsWith(QStringLiteral("; trying again in 1 s")), qPrintable(said));
            QVERIFY(!publisher.isConnected());
            // The broker saw the handshake fail, and nothing of the publisher's reached its subscribers.
            QTRY_VERIFY2_WITH_TIMEOUT(broker.log().contains(QStringLiteral("OpenSSL Error")), qPrintable(broker.log()),
                                      15000);
            QVERIFY(!subscriber.has(status));
        }
    }

    void settingsThatCannotWork_data()
    {
        QTest::addColumn<QString>("caFile");
        QTest::addColumn<QString>("certFile");
        QTest::addColumn<QString>("keyFile");
        QTest::addColumn<QString>("error");
        QTest::newRow("CA file missing") << QStringLiteral("/nonexistent/ca.pem") << QString() << QString()
                                         << QStringLiteral("MQTT: cannot read the CA file /nonexistent/ca.pem");
        QTest::newRow("certificate without key")
            << QString() << QFINDTESTDATA("tst_mqtt.cpp") << QString()
            << QStringLiteral("MQTT: a client certificate needs both cert_file and key_file");
        QTest::newRow("key unreadable") << QString() << QFINDTESTDATA("tst_mqtt.cpp")
                                        << QStringLiteral("/nonexistent/key.pem")
                                        << QStringLiteral("MQTT: cannot read the client key /nonexistent/key.pem");
    }

    void settingsThatCannotWork()
    {
        QFETCH(QString, caFile);
        QFETCH(QString, certFile);
        QFETCH(QString, keyFile);
        QFETCH(QString, error);
        MonitorMqtt settings = settingsFor(MqttBroker::freePort());
        settings.tls = true;
        settings.password = QStringLiteral("s3cret-Pa55");
        settings.caFile = caFile;
        settings.certFile = certFile;
        settings.keyFile = keyFile;
        MqttPublisher publisher(settings, MonitorName);
        QSignalSpy messages(&publisher, &MqttPublisher::message);
        QString why;
        QVERIFY(!publisher.start(&why));
        QCOMPARE(why, error);
        QVERIFY(!publisher.isConnected());
        QCOMPARE(messages.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestMqtt)
#include "tst_mqtt.moc"
