// quilvex-monitor's configuration file: what a good one comes to, and that each kind of mistake is refused with
// the file, the line and the key named.

#include "monitorconfig.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// Two ways in are tested. parse() gets the text as bytes along with a file name to use in
// messages, so good() and mistakes() need no disk; load() takes a path, which credentialsFile()
// and unreadableFiles() need for real files. The slots share no state.
class TestMonitorConfig : public QObject
{
    Q_OBJECT

private slots:
    void good();
    // Qt Test finds this by its _data suffix and runs mistakes() once for each row it adds.
    void mistakes_data();
    void mistakes();
    void credentialsFile();
    void unreadableFiles();
};

// Parses a full text first, where the expected values are written in it or derived from it, then
// the smallest one, for the defaults.
void TestMonitorConfig::good()
{
    // Covers both ways to give addresses, a text with ranges and an array, as well as an IPv6 host
    // in brackets and a device name outside ASCII.
    const QByteArray text = R"(# a plant of two lines
[monitor]
name = "station-1"
metrics = "[::1]:9100"

[mqtt]
host = "broker.local"
username = "quilvex"
password = "s3cret"
tls = true

[[line]]
name = "boiler-room"
connection = "dev=/dev/ttyUSB0;baud=19200"
addresses = "1, 3, 5-7"
names = { 1 = "boiler", 6 = "Насос 2" }
interval = 500
pause = 5
record = "boiler.qvxrec"

[[line]]
name = "gate_2"
connection = "dev=10.0.0.7:4001"
addresses = [9, 2, 9]
interval = 0
)";
    MonitorConfig c;
    QString error;
    QVERIFY2(MonitorConfig::parse(text, QStringLiteral("plant.toml"), &c, &error), qPrintable(error));
    QCOMPARE(c.name, QStringLiteral("station-1"));
    QCOMPARE(c.metrics, QStringLiteral("[::1]:9100"));
    QVERIFY(c.mqtt.enabled);
    QCOMPARE(c.mqtt.host, QStringLiteral("broker.local"));
    QCOMPARE(c.mqtt.port, 8883); // TLS's port when none is given
    // The text gives no client id: it is built from the monitor's name, here "station-1".
    QCOMPARE(c.mqtt.clientId, QStringLiteral("quilvex-monitor-station-1"));
    QCOMPARE(c.mqtt.password, QStringLiteral("s3cret"));
    QCOMPARE(c.lines.size(), 2);
    const MonitorLine &a = c.lines.at(0);
    QCOMPARE(a.name, QStringLiteral("boiler-room"));
    // The range 5-7 is spread out, so "1, 3, 5-7" comes to five addresses.
    QCOMPARE(a.addresses(), (QList<int>{1, 3, 5, 6, 7}));
    QCOMPARE(a.deviceName(1), QStringLiteral("boiler"));
    QCOMPARE(a.deviceName(6), QStringLiteral("Насос 2"));
    // An address without a name is no error. QString compares null and empty as equal, so either
    // would pass.
    QCOMPARE(a.deviceName(3), QString());
    QCOMPARE(a.intervalMs, 500);
    QCOMPARE(a.pauseMs, 5);
    // parse() keeps the file name as written and puts no folder in front of it.
    QCOMPARE(a.record, QStringLiteral("boiler.qvxrec"));
    const MonitorLine &b = c.lines.at(1);
    // [9, 2, 9] comes out in ascending order with the repeated 9 dropped.
    QCOMPARE(b.addresses(), (QList<int>{2, 9}));
    // An explicit 0 is kept and not taken for a missing value, which would give 1000.
    QCOMPARE(b.intervalMs, 0);
    // A pause left out is -1, which keeps it apart from an explicit 0, the lowest value the file
    // accepts.
    QCOMPARE(b.pauseMs, -1);

    // The least a file needs: defaults for everything else, no MQTT.
    MonitorConfig least;
    QVERIFY2(MonitorConfig::parse("[[line]]\nname=\"a\"\nconnection=\"dev=COM3\"\naddresses=\"127\"\n",
                                  QStringLiteral("f"), &least, &error),
             qPrintable(error));
    QCOMPARE(least.metrics, MonitorConfig::defaultMetrics());
    QVERIFY(!least.mqtt.enabled);
    // Only checked for not being empty: a monitor without a name in its file still gets one.
    QVERIFY(!least.name.isEmpty());
    QCOMPARE(least.lines.at(0).intervalMs, 1000);
}

// Each row pairs a text with the start of its message: file, line, key, reason. Lines and [[line]]
// tables both count from 1. A row that ends in ": " leaves the wording of the reason open, and
// mistakes() then asks only that some reason follows.
void TestMonitorConfig::mistakes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error"); // the whole message, file "m.toml"

    const QByteArray line = "[[line]]\nname = \"a\"\nconnection = \"dev=127.0.0.1:10001\"\naddresses = \"1-3\"\n";
    QTest::newRow("not TOML") << QByteArray("[[line]]\nname = \"a\n") << QStringLiteral("m.toml:2: ");
    // Something missing from the whole file has no line to point to, so only the file is named.
    QTest::newRow("no line") << QByteArray("[monitor]\nname = \"x\"\n")
                             << QStringLiteral("m.toml: line: no line to watch: add a [[line]] table with its name, "
                                               "connection and addresses");
    // A misspelt key is refused, not ignored; otherwise the line would quietly run at the default
    // interval.
    QTest::newRow("unknown key") << QByteArray(line + "intervall = 5\n")
                                 << QStringLiteral("m.toml:5: line[1].intervall: not a key this file takes (name, "
                                                   "connection, addresses, names, interval, pause, record)");
    QTest::newRow("unknown table") << QByteArray("[prometheus]\nport = 1\n" + line)
                                   << QStringLiteral("m.toml:1: prometheus: not a key this file takes (monitor, "
                                                     "mqtt, line)");
    // The name becomes one level of the MQTT topics, as in quilvex/station-1/status, where a slash
    // would add another level.
    QTest::newRow("bad monitor name") << QByteArray("[monitor]\nname = \"a/b\"\n" + line)
                                      << QStringLiteral("m.toml:2: monitor.name: \"a/b\" is not a name of 1 to 64 "
                                                        "letters, digits, - and _");
    QTest::newRow("bad metrics") << QByteArray("[monitor]\nmetrics = \"9745\"\n" + line)
                                 << QStringLiteral("m.toml:2: monitor.metrics: \"9745\" is not HOST:PORT (such as "
                                                   "127.0.0.1:9745), nor \"\" for none");
    // For a missing key the message gives the line of the table's header, here 1.
    QTest::newRow("line without name") << QByteArray("[[line]]\nconnection = \"dev=COM1\"\naddresses = \"1\"\n")
                                       << QStringLiteral("m.toml:1: line[1].name: every line needs a name");
    // Connection and addresses are missing here too, but the name is what gets reported: the
    // message starts with the first mistake found.
    QTest::newRow("name with a blank") << QByteArray("[[line]]\nname = \"boiler room\"\n")
                                       << QStringLiteral("m.toml:2: line[1].name: \"boiler room\" is not a name of 1 "
                                                         "to 64 letters, digits, - and _");
    QTest::newRow("name not text") << QByteArray("[[line]]\nname = 7\n")
                                   << QStringLiteral("m.toml:2: line[1].name: a text in quotes is expected");
    // The devices come from addresses alone, so an address inside the connection string is refused
    // even though the rest of the string is fine.
    QTest::newRow("adr in connection")
        << QByteArray("[[line]]\nname = \"a\"\nconnection = \"dev=COM1;adr=5\"\naddresses = \"1\"\n")
        << QStringLiteral("m.toml:3: line[1].connection: leave adr= out: addresses names the devices");
    QTest::newRow("no connection") << QByteArray("[[line]]\nname = \"a\"\naddresses = \"1\"\n")
                                   << QStringLiteral("m.toml:1: line[1].connection: the line's connection string is "
                                                     "missing (such as \"dev=/dev/ttyUSB0\")");
    QTest::newRow("connection typo")
        << QByteArray("[[line]]\nname = \"a\"\nconnection = \"dev=COM1;bad=9600\"\naddresses = \"1\"\n")
        << QStringLiteral("m.toml:3: line[1].connection: ");
    QTest::newRow("no addresses") << QByteArray("[[line]]\nname = \"a\"\nconnection = \"dev=COM1\"\n")
                                  << QStringLiteral("m.toml:1: line[1].addresses: the devices to poll are missing "
                                                    "(such as addresses = \"1-8\")");
    QTest::newRow("address too big")
        << QByteArray("[[line]]\nname = \"a\"\nconnection = \"dev=COM1\"\naddresses = \"1, 300\"\n")
        << QStringLiteral("m.toml:4: line[1].addresses: ");
    QTest::newRow("address array")
        << QByteArray("[[line]]\nname = \"a\"\nconnection = \"dev=COM1\"\naddresses = [1, \"x\"]\n")
        << QStringLiteral("m.toml:4: line[1].addresses: each address is a number from 0 to 255");
    // The line has addresses 1 to 3, so a name for 9 can only be a slip. The key in the message
    // goes down to the entry: names.9.
    QTest::newRow("name of no address") << QByteArray(line + "names = { 9 = \"x\" }\n")
                                        << QStringLiteral("m.toml:5: line[1].names.9: not one of the line's "
                                                          "addresses");
    QTest::newRow("device name with control")
        << QByteArray(line + "names = { 1 = \"a\\u001bb\" }\n")
        << QStringLiteral("m.toml:5: line[1].names.1: a name of at most 64 characters, without control characters, "
                          "quotes or backslashes, is expected");
    // The upper limit of 86400000 ms is 24 hours.
    QTest::newRow("interval negative") << QByteArray(line + "interval = -1\n")
                                       << QStringLiteral("m.toml:5: line[1].interval: -1 is not from 0 to 86400000");
    // A value of the wrong type gets other words than a number out of range, as in the row before.
    QTest::newRow("interval text") << QByteArray(line + "interval = \"1s\"\n")
                                   << QStringLiteral("m.toml:5: line[1].interval: a whole number from 0 to 86400000 "
                                                     "is expected");
    QTest::newRow("pause too long") << QByteArray(line + "pause = 70000\n")
                                    << QStringLiteral("m.toml:5: line[1].pause: 70000 is not from 0 to 60000");
    // An empty text does not mean "no recording"; only leaving the key out does.
    QTest::newRow("empty record") << QByteArray(line + "record = \"\"\n")
                                  << QStringLiteral("m.toml:5: line[1].record: a file name is expected (leave record "
                                                    "out to record nothing)");
    QTest::newRow("same name twice")
        << QByteArray(line + "[[line]]\nname = \"a\"\nconnection = \"dev=COM2\"\naddresses = \"1\"\n")
        << QStringLiteral("m.toml:6: line[2].name: line[1] has this name already");
    QTest::newRow("same port twice")
        << QByteArray(line + "[[line]]\nname = \"b\"\nconnection = \"dev=127.0.0.1:10001;timeout=50\"\n"
                             "addresses = \"4\"\n")
        << QStringLiteral("m.toml:7: line[2].connection: line[1] polls this port already (tcp:127.0.0.1:10001): one "
                          "line per port");
    // After the C++ and the TOML escapes the second device reads \\.\com3, the Windows device form
    // of the same port in lower case. Both spellings must come to serial:COM3.
    QTest::newRow("same serial port by another name")
        << QByteArray("[[line]]\nname = \"a\"\nconnection = \"dev=COM3\"\naddresses = \"1\"\n"
                      "[[line]]\nname = \"b\"\nconnection = \"dev=\\\\\\\\.\\\\com3\"\naddresses = \"2\"\n")
        << QStringLiteral("m.toml:7: line[2].connection: line[1] polls this port already (serial:COM3): one line "
                          "per port");
    // "x.rec" and "./x.rec" are one file, so the paths must be normalised before they are
    // compared.
    QTest::newRow("same record twice")
        << QByteArray(line + "record = \"x.rec\"\n[[line]]\nname = \"b\"\nconnection = \"dev=COM9\"\n"
                             "addresses = \"4\"\nrecord = \"./x.rec\"\n")
        << QStringLiteral("m.toml:10: line[2].record: line[1] records into this file already");
    QTest::newRow("mqtt without host") << QByteArray("[mqtt]\nport = 1883\n" + line)
                                       << QStringLiteral("m.toml:1: mqtt.host: the broker's host is missing");
    QTest::newRow("mqtt port") << QByteArray("[mqtt]\nhost = \"b\"\nport = 0\n" + line)
                               << QStringLiteral("m.toml:3: mqtt.port: 0 is not from 1 to 65535");
    QTest::newRow("password without user") << QByteArray("[mqtt]\nhost = \"b\"\npassword = \"pw\"\n" + line)
                                           << QStringLiteral("m.toml:3: mqtt.password: a password needs a username");
    // The \\n is a TOML escape that becomes a real line break in the password. The message may not
    // quote the value, which the last check in mistakes() tests by looking for "secret".
    QTest::newRow("password with a control character, not repeated")
        << QByteArray("[mqtt]\nhost = \"b\"\nusername = \"u\"\npassword = \"top\\nsecret\"\n" + line)
        << QStringLiteral("m.toml:4: mqtt.password: holds a control character");
    // A username alone is enough to clash with a credentials file; the row gives no password.
    QTest::newRow("credentials and password")
        << QByteArray("[mqtt]\nhost = \"b\"\nusername = \"u\"\ncredentials = \"c.toml\"\n" + line)
        << QStringLiteral("m.toml:4: mqtt.credentials: give username and password here or in the credentials file, "
                          "not both");
    QTest::newRow("certificate without key")
        << QByteArray("[mqtt]\nhost = \"b\"\ntls = true\ncert_file = \"c.pem\"\n" + line)
        << QStringLiteral("m.toml:4: mqtt.cert_file: a client certificate needs both cert_file and key_file");
    // A CA file without tls = true is refused, so nobody believes the connection is encrypted when
    // it is not.
    QTest::newRow("CA without TLS") << QByteArray("[mqtt]\nhost = \"b\"\nca_file = \"ca.pem\"\n" + line)
                                    << QStringLiteral("m.toml:3: mqtt.ca_file: certificates are for TLS: add tls = "
                                                      "true");
    QTest::newRow("keepalive") << QByteArray("[mqtt]\nhost = \"b\"\nkeepalive = 1\n" + line)
                               << QStringLiteral("m.toml:3: mqtt.keepalive: 1 is not from 5 to 3600");
}

void TestMonitorConfig::mistakes()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    MonitorConfig c;
    // Set beforehand so that a parse() that fills in its result before it finds the mistake is
    // caught.
    c.name = QStringLiteral("untouched");
    QString got;
    QVERIFY(!MonitorConfig::parse(text, QStringLiteral("m.toml"), &c, &got));
    QVERIFY2(got.startsWith(error), qPrintable(got));
    // Stops a row with an open reason from passing on the prefix alone: a message of just
    // "m.toml:2: " fails here.
    QVERIFY2(got.size() > error.size() || !error.endsWith(QLatin1String(": ")), qPrintable(got));
    QCOMPARE(c.name, QStringLiteral("untouched")); // a refused file changes nothing
    // Only the password row with the control character has this word in its text, so that is the
    // row this check is for.
    QVERIFY2(!got.contains(QLatin1String("secret")), qPrintable(got));
}

void TestMonitorConfig::credentialsFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // WriteOnly truncates, so writing a name again replaces the file. f is closed when the lambda
    // returns, so load() finds the whole text on disk.
    const auto write = [&dir](const QString &name, const QByteArray &text) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(text), qint64(text.size()));
    };
    const QByteArray line = "[[line]]\nname = \"a\"\nconnection = \"dev=COM1\"\naddresses = \"1\"\n";
    write(QStringLiteral("m.toml"), "[mqtt]\nhost = \"b\"\ncredentials = \"secret.toml\"\n" + line);

    // Relative to the configuration file, not to the working directory.
    write(QStringLiteral("secret.toml"), "username = \"u\"\npassword = \"hunter2\"\n");
    MonitorConfig c;
    QString error;
    QVERIFY2(MonitorConfig::load(dir.filePath(QStringLiteral("m.toml")), &c, &error), qPrintable(error));
    QCOMPARE(c.mqtt.username, QStringLiteral("u"));
    QCOMPARE(c.mqtt.password, QStringLiteral("hunter2"));

    // A broken credentials file: its line is named, never its text.
    write(QStringLiteral("secret.toml"), "username = \"u\"\npassword = \"hunter2\n");
    // The closing quote of the password is missing, so the parser stops at the very line that
    // holds it, where an error message could most easily quote it.
    QVERIFY(!MonitorConfig::load(dir.filePath(QStringLiteral("m.toml")), &c, &error));
    QVERIFY2(error.contains(QLatin1String("secret.toml:2: ")), qPrintable(error));
    QVERIFY2(!error.contains(QLatin1String("hunter2")), qPrintable(error));

    QVERIFY(QFile::remove(dir.filePath(QStringLiteral("secret.toml"))));
    // With the file gone there is no line in it to name; the message names the key that refers to
    // it instead.
    QVERIFY(!MonitorConfig::load(dir.filePath(QStringLiteral("m.toml")), &c, &error));
    QVERIFY2(error.contains(QLatin1String("mqtt.credentials: cannot read")), qPrintable(error));
}

void TestMonitorConfig::unreadableFiles()
{
    MonitorConfig c;
    QString error;
    // A path that does not exist has a message of its own, apart from the "cannot read it" of the
    // cases below.
    QVERIFY(!MonitorConfig::load(QStringLiteral("/nonexistent/m.toml"), &c, &error));
    QCOMPARE(error, QStringLiteral("/nonexistent/m.toml: no such file"));
    // A folder, a device that never ends: refused, not read forever.
    QVERIFY(!MonitorConfig::load(QStringLiteral("/tmp"), &c, &error));
    // Only the start is compared, which leaves the reason's wording open here and for /dev/zero.
    QVERIFY2(error.startsWith(QLatin1String("/tmp: cannot read it: ")), qPrintable(error));
    QVERIFY(!MonitorConfig::load(QStringLiteral("/dev/zero"), &c, &error));
    QVERIFY2(error.startsWith(QLatin1String("/dev/zero: cannot read it: ")), qPrintable(error));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("m.toml"));
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here. A
    // load() that simply opened the path would hang the test.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY(!MonitorConfig::load(fifo, &c, &error));
    QCOMPARE(error, fifo + QStringLiteral(": cannot read it: not a regular file"));
}

// Qt Test's own main without a GUI; a test function's name on the command line runs that one
// alone.
QTEST_GUILESS_MAIN(TestMonitorConfig)
#include "tst_monitorconfig.moc"
