// The connection string's new keys and the warnings the field shows while typing: pure functions, as tables.
#include "connection.h"
#include "devicelink.h"

#include <QtTest>

class TestConnectionWarnings : public QObject
{
    Q_OBJECT

private slots:
    void warnings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected"); // each warning must contain its piece, in this order
        auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
        const QStringList none;
        row("window default") << QStringLiteral("dev=127.0.0.1:10001;adr=127") << none;
        row("serial with every key") << QStringLiteral("dev=/dev/ttyUSB0;baud=19200;adr=5;parity=E;stop=2;data=7;"
                                                       "timeout=300")
                                     << none;
        row("empty string and empty items") << QStringLiteral(";;") << none;
        row("IPv6 in brackets") << QStringLiteral("dev=[::1]:10001") << none;
        row("unknown key") << QStringLiteral("speed=1;adr=2") << QStringList{QStringLiteral("unknown key \"speed\"")};
        row("capital key") << QStringLiteral("Adr=5")
                           << QStringList{QStringLiteral("\"Adr\" is not a key: keys are lower case")};
        row("blank before key") << QStringLiteral(" adr=5") << QStringList{QStringLiteral("\" adr\" is not a key")};
        row("item without =") << QStringLiteral("dev;adr=3")
                              << QStringList{QStringLiteral("\"dev\" has no \"=\" and is ignored")};
        row("second = cuts the value") << QStringLiteral("dev=a=b")
                                       << QStringList{QStringLiteral("dev=a=b: the text from the second \"=\"")};
        row("address not a number") << QStringLiteral("adr=0x10")
                                    << QStringList{QStringLiteral("adr \"0x10\" is not a number: address 0")};
        row("address over 255") << QStringLiteral("adr=300")
                                << QStringList{QStringLiteral(
                                       "adr 300 is outside 0-255: only its low 8 bits are sent, so it talks to 44")};
        row("address below 0") << QStringLiteral("adr=-1") << QStringList{QStringLiteral("so it talks to 255")};
        row("address 255 is fine") << QStringLiteral("adr=255") << none;
        row("address out of 32-bit range")
            << QStringLiteral("adr=4294967296") << QStringList{QStringLiteral("is not a number")};
        row("port over 65535") << QStringLiteral("dev=127.0.0.1:99999")
                               << QStringList{QStringLiteral(
                                      "port 99999 is outside 0-65535: only its low 16 bits count, so it connects to "
                                      "34463")};
        row("port 65535 is fine") << QStringLiteral("dev=h:65535") << none;
        row("port not a number") << QStringLiteral("dev=COM3:")
                                 << QStringList{QStringLiteral("port \"\" is not a number: connects to port 0")};
        row("IPv6 without brackets") << QStringLiteral("dev=::1:10001")
                                     << QStringList{QStringLiteral("goes in brackets"),
                                                    QStringLiteral("port \"\" is not a number")};
        row("empty dev") << QStringLiteral("dev=") << QStringList{QStringLiteral("dev is empty")};
        row("baud not a number") << QStringLiteral("baud=fast")
                                 << QStringList{QStringLiteral("baud \"fast\" is not a number: taken as 0")};
        row("baud 0") << QStringLiteral("baud=0") << QStringList{QStringLiteral("baud 0: the port refuses it")};
        row("negative baud") << QStringLiteral("baud=-9600")
                             << QStringList{QStringLiteral("baud -9600: the port refuses it")};
        row("odd baud") << QStringLiteral("baud=9601")
                        << QStringList{QStringLiteral("baud 9601 is not a speed that standard lines use")};
        row("bad parity") << QStringLiteral("parity=x") << QStringList{QStringLiteral("parity \"x\" is not none")};
        row("bad stop") << QStringLiteral("stop=1.5") << QStringList{QStringLiteral("stop \"1.5\" is not 1 or 2")};
        row("bad data") << QStringLiteral("data=9") << QStringList{QStringLiteral("data \"9\" is not 5, 6, 7 or 8")};
        row("negative timeout") << QStringLiteral("timeout=-1")
                                << QStringList{QStringLiteral("timeout \"-1\" is not a number of milliseconds")};
        row("timeout over a day") << QStringLiteral("timeout=86400001")
                                  << QStringList{QStringLiteral("timeout 86400001 is more than a day: 86400000 ms")};
        row("timeout of a day is fine") << QStringLiteral("timeout=86400000") << none;
        row("timeout beyond any integer")
            << QStringLiteral("timeout=99999999999999999999999")
            << QStringList{QStringLiteral("timeout 99999999999999999999999 is more than a day")};
        row("several, in item order") << QStringLiteral("adr=300;foo;baud=0")
                                      << QStringList{QStringLiteral("talks to 44"), QStringLiteral("\"foo\" has no"),
                                                     QStringLiteral("baud 0")};
    }

    void warnings()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        const QStringList got = Connection::warnings(text);
        QVERIFY2(got.size() == expected.size(), qPrintable(got.join(QStringLiteral(" | "))));
        for (int i = 0; i < got.size(); ++i)
            QVERIFY2(got.at(i).contains(expected.at(i)), qPrintable(got.at(i)));
    }

    void framing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<int>("adr"); // the old keys keep their meaning beside the new ones
        auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
        const int none = QSerialPort::NoParity;
        row("old string: 8N1, 6 s") << QStringLiteral("dev=COM3;baud=19200;adr=5") << none << 8 << 1 << 6000 << 5;
        row("8E1 in words") << QStringLiteral("parity=even") << int(QSerialPort::EvenParity) << 8 << 1 << 6000 << 0;
        row("8E1 by letter") << QStringLiteral("parity=E") << int(QSerialPort::EvenParity) << 8 << 1 << 6000 << 0;
        row("7O2") << QStringLiteral("data=7;parity=o;stop=2") << int(QSerialPort::OddParity) << 7 << 2 << 6000 << 0;
        row("mark and space") << QStringLiteral("parity=mark;parity=space") << int(QSerialPort::SpaceParity) << 8 << 1
                              << 6000 << 0;
        row("none") << QStringLiteral("parity=even;parity=N") << none << 8 << 1 << 6000 << 0;
        row("5 data bits") << QStringLiteral("data=5") << none << 5 << 1 << 6000 << 0;
        row("timeout") << QStringLiteral("timeout=300;adr=1") << none << 8 << 1 << 300 << 1;
        row("timeout 0") << QStringLiteral("timeout=0") << none << 8 << 1 << 0 << 0;
        row("bad values leave the keys as they were")
            << QStringLiteral("parity=even;parity=x;data=7;data=9;stop=2;stop=3;timeout=500;timeout=-1;timeout=abc")
            << int(QSerialPort::EvenParity) << 7 << 2 << 500 << 0;
        // The budget is cut to a day; a value that no integer holds is still a long budget, a negative one none.
        row("timeout 2^31-1") << QStringLiteral("timeout=2147483647") << none << 8 << 1 << 86400000 << 0;
        row("timeout 2^40") << QStringLiteral("timeout=1099511627776") << none << 8 << 1 << 86400000 << 0;
        row("timeout beyond 64 bits") << QStringLiteral("timeout=99999999999999999999999") << none << 8 << 1 << 86400000
                                      << 0;
        row("timeout -2^31") << QStringLiteral("timeout=-2147483648") << none << 8 << 1 << 6000 << 0;
        row("timeout -2^40") << QStringLiteral("timeout=-1099511627776") << none << 8 << 1 << 6000 << 0;
        row("keys are case-sensitive") << QStringLiteral("Parity=even;DATA=7") << none << 8 << 1 << 6000 << 0;
    }

    void framing()
    {
        QFETCH(QString, text);
        QFETCH(int, parity);
        QFETCH(int, dataBits);
        QFETCH(int, stopBits);
        QFETCH(int, timeout);
        QFETCH(int, adr);
        const Connection::Settings s = Connection::parse(text);
        QCOMPARE(int(s.parity), parity);
        QCOMPARE(int(s.dataBits), dataBits);
        QCOMPARE(int(s.stopBits), stopBits);
        QCOMPARE(s.timeout, timeout);
        QCOMPARE(s.adr, adr);

        // The link takes the same values, and timeout= is its first-reply budget.
        DeviceLink link;
        link.parse(text.toUtf8().constData());
        QCOMPARE(int(link.mParity), parity);
        QCOMPARE(int(link.mDataBits), dataBits);
        QCOMPARE(int(link.mStopBits), stopBits);
        QCOMPARE(link.mFirstTimeout, timeout);
        QCOMPARE(link.mGapTimeout, 90);
    }

    void withDevice_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result");
        const QString port = QStringLiteral("/dev/ttyUSB0");
        auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
        row("replaces the device, keeps the rest") << QStringLiteral("dev=127.0.0.1:10001;adr=127;parity=E")
                                                   << QStringLiteral("dev=/dev/ttyUSB0;adr=127;parity=E");
        row("the last dev decides, so it is the one replaced")
            << QStringLiteral("dev=a;adr=1;dev=b") << QStringLiteral("dev=a;adr=1;dev=/dev/ttyUSB0");
        row("no dev: put in front") << QStringLiteral("adr=5") << QStringLiteral("dev=/dev/ttyUSB0;adr=5");
        row("empty") << QString() << QStringLiteral("dev=/dev/ttyUSB0");
        row("item without = is not a dev item")
            << QStringLiteral("dev;adr=2") << QStringLiteral("dev=/dev/ttyUSB0;dev;adr=2");
        row("dev with a second =") << QStringLiteral("dev=a=b;adr=2") << QStringLiteral("dev=/dev/ttyUSB0;adr=2");
    }

    void withDevice()
    {
        QFETCH(QString, text);
        QFETCH(QString, result);
        const QString got = Connection::withDevice(text, QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(got, result);
        QCOMPARE(Connection::parse(got).dev, QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(Connection::parse(got).adr, Connection::parse(text).adr);
    }
};

QTEST_APPLESS_MAIN(TestConnectionWarnings)
#include "tst_connectionwarnings.moc"
