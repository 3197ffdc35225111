// End to end: the real quilvex-monitor polls the stand-in device, and a real Prometheus server, started by the test on
// a free loopback port with the alerting rules loaded, scrapes it; what the server's HTTP API answers is checked.
#include "devicefixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

namespace {

// True only when the whole text was taken and flushed. QFile buffers what it is given, so a full
// disk may show at flush() and not at write(). The file is closed on return, before the process
// that is to read it starts.
bool writeFile(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size() && f.flush();
}

// A file that cannot be opened reads as empty, so a log can be polled before the process writing
// it has created it.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A loopback port free just now. Another program may take it before the server binds: the caller tries again.
quint16 freePort()
{
    // listen() without a port lets the system choose one. The probe closes when it goes out of
    // scope, which frees the port for the server; 0 means that nothing could be bound.
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

// Ends a process that the test started: SIGTERM, then SIGKILL if it lingers.
void end(QProcess &p)
{
    // Makes a second call harmless: startPrometheus() calls this before the first start, and
    // cleanup() calls it after the test has already ended the server.
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    // waitForFinished() also returns false on a timeout, and only then is SIGKILL sent. The second
    // wait lets QProcess see the exit, so the same object can be started again.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(10000);
    }
}

} // namespace

// The server is a member, not a local of the test, so that cleanup() can still reach it after a
// failed check has returned from the test function. startPrometheus() sets the port that get(),
// and through it query(), talks to.
class TestMonitorPrometheus : public QObject
{
    Q_OBJECT

private:
    // A GET on the Prometheus server; the parsed JSON body (empty when the server did not answer 200).
    QJsonObject get(const QString &path, const QUrlQuery &query = {}, int *status = nullptr)
    {
        QUrl url(QStringLiteral("http://127.0.0.1:%1%2").arg(mPrometheusPort).arg(path));
        url.setQuery(query);
        // The caller owns the reply that QNetworkAccessManager hands out; deleting it on return
        // also cancels a request that has timed out.
        std::unique_ptr<QNetworkReply> reply(mNetwork.get(QNetworkRequest(url)));
        QSignalSpy done(reply.get(), &QNetworkReply::finished);
        // The wait runs the event loop, without which the request would make no progress in this
        // thread. After 10 s without an end the caller gets an empty object and status stays as it
        // was.
        if (!reply->isFinished() && !done.wait(10000))
            return {};
        // Set before the error check, because Qt counts 4xx and 5xx answers as errors: a 503 gives
        // an empty object but still reports 503. With no HTTP answer at all, such as a refused
        // connection, the attribute is unset and status becomes 0.
        if (status)
            *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError)
            return {};
        // A body that is not a JSON object also comes back empty. The plain text of /-/ready is
        // such a body, so startPrometheus() looks at the status alone.
        return QJsonDocument::fromJson(reply->readAll()).object();
    }

    // The value of each series an instant query gives, by its address label.
    QMap<QString, double> query(const QString &promql)
    {
        QUrlQuery q;
        // QUrlQuery leaves a + as it is, and a server may read that as a blank. The expressions
        // used here hold none; one that does must have it percent-encoded first.
        q.addQueryItem(QStringLiteral("query"), promql);
        const QJsonObject answer = get(QStringLiteral("/api/v1/query"), q);
        // Series that share an address overwrite each other, so size() counts distinct addresses.
        // A series without that label goes under the empty key.
        QMap<QString, double> values;
        const QJsonArray result =
            answer.value(QStringLiteral("data")).toObject().value(QStringLiteral("result")).toArray();
        // For example, a series with the metric label address "2" and the value [time, "0"]
        // becomes the entry "2" with 0.0. A failed request leaves result empty, so it looks the
        // same as a query that matches nothing.
        for (const QJsonValue &v : result) {
            const QJsonObject series = v.toObject();
            const QString address =
                series.value(QStringLiteral("metric")).toObject().value(QStringLiteral("address")).toString();
            // [time, "value"]
            values.insert(address, series.value(QStringLiteral("value")).toArray().at(1).toString().toDouble());
        }
        return values;
    }

    // Starts the server on a free port with config; false with the reason in why when it does not become ready.
    bool startPrometheus(const QString &config, QString *why)
    {
        // Only a port taken between freePort() and the server's own bind leads to another attempt;
        // any other failure would just repeat itself.
        for (int attempt = 0; attempt < 3; ++attempt) {
            end(mPrometheus);
            mPrometheusPort = freePort();
            // A folder for each attempt (tsdb-0, tsdb-1, tsdb-2), so that a new server meets no
            // lock or data left by the one before.
            const QString data = mDir.filePath(QStringLiteral("tsdb-%1").arg(attempt));
            mPrometheus.setStandardOutputFile(QProcess::nullDevice());
            // QProcess truncates this file at each start. The search for "address already in use"
            // further down therefore sees the current attempt only.
            mPrometheus.setStandardErrorFile(mDir.filePath(QStringLiteral("prometheus.log")));
            mPrometheus.start(QStringLiteral(QUILVEX_PROMETHEUS_BIN),
                              {QStringLiteral("--config.file=%1").arg(config),
                               QStringLiteral("--storage.tsdb.path=%1").arg(data),
                               QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(mPrometheusPort)});
            // A program that cannot even be started is not helped by another port, so this returns
            // at once.
            if (!mPrometheus.waitForStarted(10000)) {
                *why = mPrometheus.errorString();
                return false;
            }
            QElapsedTimer clock;
            clock.start();
            // Also ends when the server exits, as it does on a bad configuration or a taken port,
            // instead of asking a dead port for the full minute.
            while (clock.elapsed() < 60000 && mPrometheus.state() == QProcess::Running) {
                // Reset in each round, because get() leaves it untouched when it times out.
                int status = 0;
                get(QStringLiteral("/-/ready"), {}, &status);
                if (status == 200)
                    return true;
                QTest::qWait(200);
            }
            *why = QString::fromUtf8(readFile(mDir.filePath(QStringLiteral("prometheus.log"))).right(2000));
            // The log's last 2000 bytes decide: any other reason goes straight back to the caller
            // for its failure message.
            if (!why->contains(QLatin1String("address already in use")))
                return false;
        }
        return false;
    }

    QNetworkAccessManager mNetwork;
    // Declared before mPrometheus and so destroyed after it: the folder is removed once the server
    // no longer writes there.
    QTemporaryDir mDir;
    QProcess mPrometheus;
    quint16 mPrometheusPort = 0;

private slots:
    // Qt Test runs this after the test function however it ended, so a failed check leaves no
    // server behind.
    void cleanup() { end(mPrometheus); }

    void scrapedByPrometheus()
    {
        // Without a server binary the test is skipped, except where CI is set: there it fails, so
        // that the suite cannot drop out unnoticed.
        if (QStringLiteral(QUILVEX_PROMETHEUS_BIN).isEmpty()) {
            if (qEnvironmentVariableIsSet("CI"))
                QFAIL("prometheus is not installed (scripts/setup installs it)");
            QSKIP("prometheus is not installed (scripts/setup installs it)");
        }
        QVERIFY(mDir.isValid());

        DeviceFixture device;
        // One device for each case checked below: 1 has no fault, 2 is silent, 3 is flaky. The
        // text is split at blanks, so no single argument in it can hold one.
        QVERIFY(device.start(
            DeviceFixture::lineArgs(false) +
            QString::fromLatin1("--address 1-3 --fault 2:silent --fault 3:flaky=30 --seed 1").split(QLatin1Char(' '))));

        const QString monitorFile = mDir.filePath(QStringLiteral("monitor.toml"));
        // The queries below repeat these names, so change both together. Only address 1 is given a
        // device name, which the last label check relies on.
        QVERIFY(writeFile(monitorFile, QStringLiteral("[monitor]\n"
                                                      "name = \"station-1\"\n"
                                                      "[[line]]\n"
                                                      "name = \"boiler-room\"\n"
                                                      "connection = \"dev=%1;timeout=300\"\n"
                                                      "addresses = \"1-3\"\n"
                                                      "names = { 1 = \"boiler\" }\n"
                                                      "interval = 200\n")
                                           .arg(device.dev())
                                           .toUtf8()));
        // A local declared after device: if a check fails, the monitor is killed by its destructor
        // before the device it polls goes away.
        QProcess monitor;
        const QString monitorLog = mDir.filePath(QStringLiteral("monitor.log"));
        monitor.setStandardErrorFile(monitorLog);
        // Port 0 lets the system choose, which avoids the race that freePort() has; the port taken
        // is then read from the log.
        monitor.start(QStringLiteral(QUILVEX_MONITOR_BIN),
                      {QStringLiteral("--metrics"), QStringLiteral("127.0.0.1:0"), monitorFile});
        QVERIFY2(monitor.waitForStarted(10000), qPrintable(monitor.errorString()));
        // The port it took, from the line it logs.
        static const QRegularExpression serving(
            QStringLiteral("Serving metrics on http://127\\.0\\.0\\.1:(\\d+)/metrics"));
        QString metricsPort;
        // The assignment inside the condition keeps the port. The wait also ends when the monitor
        // exits, so a monitor that fails at startup is reported at once with its log, not after 30
        // s.
        QTRY_VERIFY_WITH_TIMEOUT(
            !(metricsPort = serving.match(QString::fromUtf8(readFile(monitorLog))).captured(1)).isEmpty() ||
                monitor.state() != QProcess::Running,
            30000);
        QVERIFY2(!metricsPort.isEmpty(), readFile(monitorLog).constData());

        const QString config = mDir.filePath(QStringLiteral("prometheus.yml"));
        // Scraping and rule evaluation run every second, so the 90 s allowed below span many
        // rounds. Both values go into one arg() call, so a %2 within the rules path would not be
        // replaced.
        QVERIFY(writeFile(config, QStringLiteral("global:\n"
                                                 "  scrape_interval: 1s\n"
                                                 "  evaluation_interval: 1s\n"
                                                 "rule_files:\n"
                                                 "  - %1\n"
                                                 "scrape_configs:\n"
                                                 "  - job_name: quilvex\n"
                                                 "    static_configs:\n"
                                                 "      - targets: ['127.0.0.1:%2']\n")
                                      .arg(QStringLiteral(QUILVEX_RULES_FILE), metricsPort)
                                      .toUtf8()));
        QString why;
        QVERIFY2(startPrometheus(config, &why), qPrintable(why));

        // The silent device lost, the others up; the flaky one (30 % unanswered) answered within every 30 s.
        QMap<QString, double> up;
        QMap<QString, double> lost;
        QMap<QString, double> flaky;
        QElapsedTimer clock;
        clock.start();
        // Each call asks the server anew and keeps the answers in the captured maps, so the
        // failure message can show the values last seen.
        const auto settled = [&] {
            up = query(QStringLiteral("quilvex_device_up{line=\"boiler-room\"}"));
            lost = query(QStringLiteral("quilvex_device_state{line=\"boiler-room\",state=\"lost\"}"));
            // A single scrape may catch the flaky device at 0. The maximum over 30 s is 1 as soon
            // as one sample in that window was 1.
            flaky = query(QStringLiteral("max_over_time(quilvex_device_up{address=\"3\"}[30s])"));
            // Address 2 needs the default -1: a missing series would otherwise read as 0 and pass
            // for a device that is down. Where 1 is expected, the usual default 0 already fails.
            return up.value(QStringLiteral("1")) == 1 && up.value(QStringLiteral("2"), -1) == 0 &&
                   lost.value(QStringLiteral("2")) == 1 && flaky.value(QStringLiteral("3")) == 1;
        };
        while (!settled() && clock.elapsed() < 90000)
            QTest::qWait(500);
        // Asks once more, so success and time running out end in the same check. In the message -1
        // stands for a series that was missing: "up 1/-1" means address 1 is up and address 2 has
        // no series.
        QVERIFY2(settled(), qPrintable(QStringLiteral("up %1, lost %2, address 3 at most %3; monitor log:\n%4")
                                           .arg(QString::number(up.value(QStringLiteral("1"), -1)) + QLatin1Char('/') +
                                                    QString::number(up.value(QStringLiteral("2"), -1)),
                                                QString::number(lost.value(QStringLiteral("2"), -1)),
                                                QString::number(flaky.value(QStringLiteral("3"), -1)),
                                                QString::fromUtf8(readFile(monitorLog)))));
        // All three addresses must have a series, including the flaky one, whose momentary value
        // is left unchecked.
        QCOMPARE(up.size(), 3);
        QCOMPARE(query(QStringLiteral("quilvex_monitor_info{monitor=\"station-1\"}")).size(), 1);
        // The device's name came through as its label.
        QCOMPARE(query(QStringLiteral("quilvex_device_up{name=\"boiler\"}")).keys(), QStringList{QStringLiteral("1")});

        // Both rule groups loaded, with their alerts.
        const QJsonArray groups = get(QStringLiteral("/api/v1/rules"))
                                      .value(QStringLiteral("data"))
                                      .toObject()
                                      .value(QStringLiteral("groups"))
                                      .toArray();
        QStringList names;
        QStringList alerts;
        for (const QJsonValue &g : groups) {
            names << g.toObject().value(QStringLiteral("name")).toString();
            for (const QJsonValue &r : g.toObject().value(QStringLiteral("rules")).toArray())
                alerts << r.toObject().value(QStringLiteral("name")).toString();
        }
        // Sorted so that the order in which the server lists them does not matter. The whole lists
        // are compared, so a rule added to or taken from the rules file needs a change here too.
        names.sort();
        alerts.sort();
        QCOMPARE(names, QStringList({QStringLiteral("quilvex-devices"), QStringLiteral("quilvex-lines")}));
        QCOMPARE(alerts, QStringList({QStringLiteral("QuilvexDeviceFailing"), QStringLiteral("QuilvexDeviceLost"),
                                      QStringLiteral("QuilvexLineAllLost"), QStringLiteral("QuilvexLineStalled")}));

        // A clean stop.
        monitor.terminate();
        QVERIFY(monitor.waitForFinished(30000));
        // A process that SIGTERM kills outright counts as CrashExit, so this holds only if the
        // monitor catches the signal and returns from main by itself.
        QCOMPARE(monitor.exitStatus(), QProcess::NormalExit);
        QCOMPARE(monitor.exitCode(), 0);
        // cleanup() would do this as well; ending the server here lets the test check that it is
        // gone.
        end(mPrometheus);
        QCOMPARE(mPrometheus.state(), QProcess::NotRunning);
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc file is included because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestMonitorPrometheus)
#include "tst_monitor_prometheus.moc"
