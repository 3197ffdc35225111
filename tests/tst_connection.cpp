/*
 * Checks how a connection string is split into settings, how its dev value is sorted into a serial
 * port or a TCP host and port, how an address is written back into the string, and how a typed
 * list of addresses is parsed and formatted. Qt Test runs each slot that has a _data partner once
 * per row the partner adds, and QFETCH reads the row's columns by name and type. The parse rows
 * also go through DeviceLink as UTF-8, so both parsers are held to the same results. The slots
 * share no state.
 */
#include "addresslist.h"
#include "connection.h"
#include "devicelink.h"

#include <QtTest>

using Connection::Target;

class TestConnection : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("dev");
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("adr");
        // The default differs by platform, so rows that set no dev compare with this value;
        // defaultDevice() below pins the literals.
        const QString com1 = Connection::defaultDevice();
        // The explicit return type keeps the reference. With a deduced type the lambda would try
        // to return a copy of the QTestData.
        auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
        row("empty keeps defaults") << QString() << com1 << 9600 << 0;
        row("window default") << QStringLiteral("dev=127.0.0.1:10001;adr=127") << QStringLiteral("127.0.0.1:10001")
                              << 9600 << 127;
        row("serial with baud") << QStringLiteral("dev=COM3;baud=19200") << QStringLiteral("COM3") << 19200 << 0;
        row("later item wins") << QStringLiteral("adr=5;adr=7") << com1 << 9600 << 7;
        row("keys are case-sensitive") << QStringLiteral("Adr=5") << com1 << 9600 << 0;
        row("blank before key") << QStringLiteral(" adr=5") << com1 << 9600 << 0;
        row("blank after key") << QStringLiteral("adr =5") << com1 << 9600 << 0;
        // The value ends at the second "=", so "dev=a=b" gives "a" and "=b" is dropped.
        row("second = cuts value") << QStringLiteral("dev=a=b") << QStringLiteral("a") << 9600 << 0;
        row("item without =") << QStringLiteral("dev;adr=3") << com1 << 9600 << 3;
        row("empty items") << QStringLiteral(";;adr=4;;") << com1 << 9600 << 4;
        row("unknown key") << QStringLiteral("speed=1;adr=2") << com1 << 9600 << 2;
        // A key that is present but unreadable does not fall back to its default: baud becomes 0
        // here, not 9600.
        row("non-numeric baud") << QStringLiteral("baud=fast") << com1 << 0 << 0;
        // The 0x prefix is not honoured, so the result is 0 and not 16.
        row("hex address") << QStringLiteral("adr=0x10") << com1 << 9600 << 0;
        row("out of 32-bit range") << QStringLiteral("adr=4294967296") << com1 << 9600 << 0;
        // Parsing does not check the range of an address, so -3 comes through as it is.
        row("negative") << QStringLiteral("adr=-3") << com1 << 9600 << -3;
        // An empty value still counts as set: it replaces the default device, unlike a string
        // without any dev item.
        row("empty dev") << QStringLiteral("dev=") << QString() << 9600 << 0;
        // The letter takes two bytes in UTF-8, so this row fails if the link decodes its bytes as
        // Latin-1.
        row("non-ASCII port name") << QStringLiteral("dev=/dev/tty\u00c4") << QStringLiteral("/dev/tty\u00c4") << 9600
                                   << 0;
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QString, dev);
        QFETCH(int, baud);
        QFETCH(int, adr);
        const Connection::Settings s = Connection::parse(text);
        QCOMPARE(s.dev, dev);
        QCOMPARE(s.baud, baud);
        QCOMPARE(s.adr, adr);

        // The link reads the same string as UTF-8 bytes and must land on the same values.
        DeviceLink link;
        // The temporary byte array lives until the end of this statement, so the pointer is valid
        // only during the call.
        link.parse(text.toUtf8().constData());
        QCOMPARE(link.mDev, dev);
        QCOMPARE(link.mBaud, baud);
        QCOMPARE(link.mAdr, adr);
    }

    void nullConnectionString()
    {
        DeviceLink link;
        // A null pointer must act like a string without items: the values match the first row of
        // parse_data().
        link.parse(nullptr);
        QCOMPARE(link.mDev, Connection::defaultDevice());
        QCOMPARE(link.mBaud, 9600);
        QCOMPARE(link.mAdr, 0);
    }

    void defaultDevice()
    {
#ifdef Q_OS_WIN
        QCOMPARE(Connection::defaultDevice(), QStringLiteral("\\\\.\\COM1"));
#else
        QCOMPARE(Connection::defaultDevice(), QStringLiteral("/dev/ttyS0"));
#endif
    }

    void target_data()
    {
        QTest::addColumn<QString>("dev");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("name"); // port name or host
        QTest::addColumn<int>("port");
        auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
        row("serial COM3") << QStringLiteral("COM3") << int(Target::Serial) << QStringLiteral("COM3") << 0;
        row("Windows device path") << QStringLiteral("\\\\.\\COM1") << int(Target::Serial)
                                   << QStringLiteral("\\\\.\\COM1") << 0;
        row("serial path") << QStringLiteral("/dev/ttyUSB0") << int(Target::Serial) << QStringLiteral("/dev/ttyUSB0")
                           << 0;
        row("empty is serial") << QString() << int(Target::Serial) << QString() << 0;
        row("host and port") << QStringLiteral("127.0.0.1:10001") << int(Target::Tcp) << QStringLiteral("127.0.0.1")
                             << 10001;
        // The colon alone decides for TCP. With nothing behind it, "COM3" becomes a host and the
        // port is 0.
        row("trailing colon") << QStringLiteral("COM3:") << int(Target::Tcp) << QStringLiteral("COM3") << 0;
        // 99999 - 65536 = 34463, the low 16 bits.
        row("port cut to 16 bits") << QStringLiteral("host:99999") << int(Target::Tcp) << QStringLiteral("host")
                                   << 34463;
        row("port not a number") << QStringLiteral("host:http") << int(Target::Tcp) << QStringLiteral("host") << 0;
        row("extra pieces ignored") << QStringLiteral("host:7:8") << int(Target::Tcp) << QStringLiteral("host") << 7;
        // Splitting "::1:5" at each colon gives "", "", "1", "5". The first piece is the host and
        // the second the port, so both come out empty, and an empty port reads as 0.
        row("bare IPv6 is split at :") << QStringLiteral("::1:5") << int(Target::Tcp) << QString() << 0;
        row("IPv6 in brackets") << QStringLiteral("[::1]:10001") << int(Target::Tcp) << QStringLiteral("::1") << 10001;
        row("IPv6 without port") << QStringLiteral("[fe80::1]") << int(Target::Tcp) << QStringLiteral("fe80::1") << 0;
        // Brackets mark an IPv6 address only together with a colon. Without one the text stays a
        // port name, brackets included.
        row("bracket without colon is a port name")
            << QStringLiteral("[COM1") << int(Target::Serial) << QStringLiteral("[COM1") << 0;
        row("brackets without colon too")
            << QStringLiteral("[ttyS0]") << int(Target::Serial) << QStringLiteral("[ttyS0]") << 0;
        row("non-ASCII host") << QStringLiteral("b\u00fccher.example:80") << int(Target::Tcp)
                              << QStringLiteral("b\u00fccher.example") << 80;
    }

    void target()
    {
        QFETCH(QString, dev);
        QFETCH(int, kind);
        QFETCH(QString, name);
        QFETCH(int, port);
        const Target t = Connection::target(dev);
        QCOMPARE(int(t.kind), kind);
        // The kind was compared just above and a mismatch has already left the function, so this
        // picks the field that the expected kind uses.
        QCOMPARE(t.kind == Target::Serial ? t.portName : t.host, name);
        QCOMPARE(int(t.port), port);
    }

    // Choosing a device puts its address in force without letting the string grow.
    void withAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The old adr item is taken out where it stands and the new one goes to the end.
        QTest::newRow("replaced") << QStringLiteral("dev=h:1;adr=1;baud=19200")
                                  << QStringLiteral("dev=h:1;baud=19200;adr=5");
        QTest::newRow("every adr") << QStringLiteral("adr=1;dev=h:1;adr=2") << QStringLiteral("dev=h:1;adr=5");
        QTest::newRow("none") << QStringLiteral("dev=h:1") << QStringLiteral("dev=h:1;adr=5");
        QTest::newRow("empty items") << QStringLiteral("dev=h:1;;") << QStringLiteral("dev=h:1;adr=5");
        // Items are matched by their key. This one has the key dev, so the "adr=1" inside its
        // value is left alone.
        QTest::newRow("adr in a value stays") << QStringLiteral("dev=adr=1") << QStringLiteral("dev=adr=1;adr=5");
    }

    void withAddress()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QString got = Connection::withAddress(text, 5);
        QCOMPARE(got, expected);
        QCOMPARE(Connection::parse(got).adr, 5);
    }

    void addressList_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("addresses"); // empty: a mistake
        QTest::addColumn<QString>("formatted");
        QTest::newRow("list and range") << QStringLiteral("1, 5, 7-9") << QList<int>{1, 5, 7, 8, 9}
                                        << QStringLiteral("1, 5, 7-9");
        // The result is sorted and holds each address once: 9, 1, 8, 7, 1 becomes 1, 7, 8, 9. The
        // run 7 to 9 is then written as a range.
        QTest::newRow("unordered, twice")
            << QStringLiteral("9,1 ,8,7,1") << QList<int>{1, 7, 8, 9} << QStringLiteral("1, 7-9");
        // A range is written from three neighbours up, so 3 and 4 stay separate even though they
        // were typed as a range.
        QTest::newRow("two in a row stay apart") << QStringLiteral("3-4") << QList<int>{3, 4} << QStringLiteral("3, 4");
        QTest::newRow("bounds") << QStringLiteral("0, 255") << QList<int>{0, 255} << QStringLiteral("0, 255");
        QTest::newRow("blanks in a range") << QStringLiteral(" 1 - 3 ") << QList<int>{1, 2, 3} << QStringLiteral("1-3");
        // One bad item refuses the whole list; the valid 1 is not handed out.
        QTest::newRow("beyond 255") << QStringLiteral("1, 256") << QList<int>{} << QString();
        QTest::newRow("backwards") << QStringLiteral("9-7") << QList<int>{} << QString();
        QTest::newRow("sign") << QStringLiteral("+5") << QList<int>{} << QString();
        QTest::newRow("empty item") << QStringLiteral("1,,2") << QList<int>{} << QString();
        QTest::newRow("nothing") << QStringLiteral(" ") << QList<int>{} << QString();
        QTest::newRow("open range") << QStringLiteral("5-") << QList<int>{} << QString();
        // QChar::isDigit() is true for this character, so a check by that alone would let it
        // through.
        QTest::newRow("Arabic-Indic digit") << QStringLiteral("\u0661") << QList<int>{} << QString();
    }

    void addressList()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, addresses);
        QFETCH(QString, formatted);
        // Starting with a value that no row expects shows whether a refused text has written to
        // the list.
        QList<int> got{42};
        QString error;
        const bool ok = AddressList::parse(text, &got, &error);
        // An empty column means refusal, so a row cannot ask for a successful parse with an empty
        // result.
        QCOMPARE(ok, !addresses.isEmpty());
        if (!ok) {
            QVERIFY(!error.isEmpty());
            QCOMPARE(got, QList<int>{42}); // untouched
            return;
        }
        QCOMPARE(got, addresses);
        QCOMPARE(AddressList::format(got), formatted);
    }
};

QTEST_GUILESS_MAIN(TestConnection)
#include "tst_connection.moc"
