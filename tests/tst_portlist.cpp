// The connection field's completions: the merge of remembered strings, serial ports and their by-id links as a
// table, the remembered list's rule, and the real port enumeration.
#include "portlist.h"
#include "remembered.h"

#include <QSerialPortInfo>
#include <QtTest>

using PortList::Entry;
using PortList::Link;
using PortList::Port;

// The test tables carry these vectors as meta-types, which addColumn and QFETCH need to find
// declared. The macro has to stand at global scope, so it can't move into a namespace with other
// helpers.
Q_DECLARE_METATYPE(QVector<Port>)
Q_DECLARE_METATYPE(QVector<Link>)
Q_DECLARE_METATYPE(QVector<Entry>)

namespace QTest {
// QCOMPARE calls this when two lists differ, to print both in the failure message. The
// specialisation must come before the first comparison that uses it. Links are only ever input, so
// they have no printer.
template <> char *toString(const QVector<Port> &ports)
{
    QStringList lines;
    for (const Port &p : ports)
        lines << p.path + QStringLiteral(" [") + p.label + QLatin1Char(']');
    // The text has to be copied to the heap: the buffer behind qPrintable dies with this
    // statement, and QTest frees the returned pointer with delete[].
    return qstrdup(qPrintable(lines.join(QStringLiteral(" | "))));
}
template <> char *toString(const QVector<Entry> &entries)
{
    QStringList lines;
    // The port flag is printed too, so entries that differ in nothing else can be told apart in a
    // failure message.
    for (const Entry &e : entries)
        lines << e.text + QStringLiteral(" [") + e.label + QLatin1Char(']') +
                     (e.port ? QStringLiteral(" port") : QString());
    return qstrdup(qPrintable(lines.join(QStringLiteral(" | "))));
}
} // namespace QTest

// QTest runs each private slot as a test; one whose name has a _data twin runs once per row of the
// table that twin fills. Column names and types must match the QFETCH lines exactly, or the test
// stops at run time. Q_OBJECT in a .cpp file is also why the .moc file is included at the end.
class TestPortList : public QObject
{
    Q_OBJECT

private slots:
    void describe_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("manufacturer");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("ids");
        QTest::addColumn<QString>("label");
        QTest::newRow("everything") << QStringLiteral("FT232R USB UART") << QStringLiteral("FTDI")
                                    << QStringLiteral("A1B2C3") << true
                                    << QStringLiteral("FT232R USB UART, FTDI, S/N A1B2C3, 0403:6001");
        // With nothing to tell, the label is empty, with no stray commas.
        QTest::newRow("nothing known") << QString() << QString() << QString() << false << QString();
        // A manufacturer equal to the description is named once, and the missing serial number
        // leaves no "S/N" behind.
        QTest::newRow("manufacturer repeats the description") << QStringLiteral("FTDI") << QStringLiteral("FTDI")
                                                              << QString() << true << QStringLiteral("FTDI, 0403:6001");
        QTest::newRow("no ids") << QStringLiteral("ttyS0") << QString() << QString() << false
                                << QStringLiteral("ttyS0");
    }

    void describe()
    {
        QFETCH(QString, description);
        QFETCH(QString, manufacturer);
        QFETCH(QString, serial);
        QFETCH(bool, ids);
        QFETCH(QString, label);
        // The two ids are passed in every row, so the rows without ids prove that the flag, not
        // the numbers, decides whether they appear. They are written as four hex digits: 0x0403
        // becomes "0403".
        QCOMPARE(PortList::describe(description, manufacturer, serial, ids, 0x0403, 0x6001), label);
    }

    void merge_data()
    {
        QTest::addColumn<QVector<Port>>("ports");
        QTest::addColumn<QVector<Link>>("links");
        QTest::addColumn<QVector<Port>>("merged");
        const Port usb0{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FTDI, 0403:6001")};
        const Port s0{QStringLiteral("/dev/ttyS0"), QString()};
        const QString byId = QStringLiteral("/dev/serial/by-id/usb-FTDI_A1B2C3-if00-port0");
        const QString other = QStringLiteral("/dev/serial/by-id/usb-Prolific-if00");
        QTest::newRow("no links") << QVector<Port>{usb0, s0} << QVector<Link>() << QVector<Port>{usb0, s0};
        // The link goes straight after its target, ahead of ttyS0, and its label is an arrow, the
        // target's path and then the target's own label.
        QTest::newRow("link follows its port")
            << QVector<Port>{usb0, s0} << QVector<Link>{{byId, usb0.path}}
            << QVector<Port>{usb0, {byId, QStringLiteral("\u2192 /dev/ttyUSB0, FTDI, 0403:6001")}, s0};
        // The target isn't among the ports, so no label can be borrowed: the text ends after the
        // path, without a comma.
        QTest::newRow("link to a port not listed goes last")
            << QVector<Port>{s0} << QVector<Link>{{other, QStringLiteral("/dev/ttyUSB1")}}
            << QVector<Port>{s0, {other, QStringLiteral("\u2192 /dev/ttyUSB1")}};
        // Both kinds of repeat are dropped here: the second s0 among the ports, and a link whose
        // own path is already listed.
        QTest::newRow("a path is listed once")
            << QVector<Port>{s0, s0} << QVector<Link>{{s0.path, s0.path}} << QVector<Port>{s0};
        QTest::newRow("nothing") << QVector<Port>() << QVector<Link>() << QVector<Port>();
    }

    void merge()
    {
        QFETCH(QVector<Port>, ports);
        QFETCH(QVector<Link>, links);
        QFETCH(QVector<Port>, merged);
        QCOMPARE(PortList::merge(ports, links), merged);
    }

    void entries_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("remembered");
        QTest::addColumn<QVector<Entry>>("entries");
        const QVector<Port> ports{{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FTDI")},
                                  {QStringLiteral("/dev/ttyS0"), QString()}};
        QTest::newRow("ports keep the other items")
            << QStringLiteral("dev=127.0.0.1:10001;adr=5;parity=E") << QStringList()
            << QVector<Entry>{{QStringLiteral("dev=/dev/ttyUSB0;adr=5;parity=E"), QStringLiteral("FTDI"), true},
                              {QStringLiteral("dev=/dev/ttyS0;adr=5;parity=E"), QString(), true}};
        // A remembered string that a present port gives too is listed once, in its remembered place, as a port.
        QTest::newRow("remembered first, no string twice")
            << QStringLiteral("adr=5")
            << QStringList{QStringLiteral("dev=/dev/ttyS0;adr=5"), QStringLiteral("dev=h:1;adr=2"), QString()}
            << QVector<Entry>{{QStringLiteral("dev=/dev/ttyS0;adr=5"), QString(), true},
                              {QStringLiteral("dev=h:1;adr=2"), QString()},
                              {QStringLiteral("dev=/dev/ttyUSB0;adr=5"), QStringLiteral("FTDI"), true}};
        // The label comes from the matching port, since the remembered list holds only strings.
        // ttyUSB0 isn't offered again below, so only ttyS0 follows.
        QTest::newRow("a remembered port gets its label")
            << QStringLiteral("adr=5") << QStringList{QStringLiteral("dev=/dev/ttyUSB0;adr=5")}
            << QVector<Entry>{{QStringLiteral("dev=/dev/ttyUSB0;adr=5"), QStringLiteral("FTDI"), true},
                              {QStringLiteral("dev=/dev/ttyS0;adr=5"), QString(), true}};
        // The unfinished dev= is replaced, not added to, and no semicolon trails when there are no
        // other items.
        QTest::newRow("just typed dev=") << QStringLiteral("dev=") << QStringList()
                                         << QVector<Entry>{
                                                {QStringLiteral("dev=/dev/ttyUSB0"), QStringLiteral("FTDI"), true},
                                                {QStringLiteral("dev=/dev/ttyS0"), QString(), true}};
    }

    void entries()
    {
        QFETCH(QString, current);
        QFETCH(QStringList, remembered);
        QFETCH(QVector<Entry>, entries);
        // The expected rows spell out these two ports in this order, so a change here must be made
        // in the table as well.
        const QVector<Port> ports{{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FTDI")},
                                  {QStringLiteral("/dev/ttyS0"), QString()}};
        QCOMPARE(PortList::entries(current, remembered, ports), entries);
    }

    void forget_data()
    {
        QTest::addColumn<QStringList>("remembered");
        // The row counts in the merged list that entries() gives, not in the remembered strings.
        // With tcp remembered that list is tcp, usb, s0, so row 0 is tcp and row 5 is past the end
        // and changes nothing.
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("after"); // the texts still offered
        const QString usb = QStringLiteral("dev=/dev/ttyUSB0;adr=5");
        const QString s0 = QStringLiteral("dev=/dev/ttyS0;adr=5");
        const QString tcp = QStringLiteral("dev=h:1;adr=2");
        QTest::newRow("a remembered string goes") << QStringList{tcp} << 0 << QStringList{usb, s0};
        // Row 0 is usb, which is also a present port: it keeps its place in front of tcp.
        QTest::newRow("a remembered port stays") << QStringList{usb, tcp} << 0 << QStringList{usb, tcp, s0};
        QTest::newRow("the other remembered string goes") << QStringList{usb, tcp} << 1 << QStringList{usb, s0};
        QTest::newRow("no row") << QStringList{tcp} << 5 << QStringList{tcp, usb, s0};
    }

    // Delete forgets a remembered string; a port present now stays on offer all the same.
    void forget()
    {
        QFETCH(QStringList, remembered);
        QFETCH(int, row);
        QFETCH(QStringList, after);
        const QVector<Port> ports{{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FTDI")},
                                  {QStringLiteral("/dev/ttyS0"), QString()}};
        // Only the texts and their order are compared, not labels or port flags.
        QStringList texts;
        for (const Entry &e : PortList::forget(PortList::entries(QStringLiteral("adr=5"), remembered, ports), row))
            texts << e.text;
        QCOMPARE(texts, after);
    }

    // The ports the system has now, each once, every one of QSerialPortInfo's among them.
    void available()
    {
        // The result depends on the machine, so the test checks rules instead of a fixed list.
        // With no ports at all the loops have nothing to check and it passes.
        const QVector<Port> ports = PortList::available();
        QStringList paths;
        for (const Port &p : ports) {
            QVERIFY(!p.path.isEmpty());
            QVERIFY2(!paths.contains(p.path), qPrintable(p.path));
            paths << p.path;
        }
        // The check runs one way only: available() may list further paths, such as by-id links.
        // systemLocation() gives the full path, as /dev/ttyS0, which is the form the paths are
        // compared in.
        const auto infos = QSerialPortInfo::availablePorts();
        for (const QSerialPortInfo &info : infos)
            QVERIFY2(paths.contains(info.systemLocation()), qPrintable(info.systemLocation()));
    }

    void rememberedAdd_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("conn");
        QTest::addColumn<QStringList>("after");
        // Both ends are included: list(1, 3) is adr=1, adr=2, adr=3, and the front of the list is
        // the newest.
        auto list = [](int from, int to) {
            QStringList l;
            for (int i = from; i <= to; ++i)
                l << QStringLiteral("adr=%1").arg(i);
            return l;
        };
        QTest::newRow("into an empty list") << QStringList() << QStringLiteral("adr=1") << list(1, 1);
        QTest::newRow("goes in front") << list(2, 3) << QStringLiteral("adr=1") << list(1, 3);
        QTest::newRow("a repeat moves to the front")
            << list(1, 3) << QStringLiteral("adr=3")
            << QStringList{QStringLiteral("adr=3"), QStringLiteral("adr=1"), QStringLiteral("adr=2")};
        // list(2, 11) is already ten strings. Putting adr=1 in front makes eleven, so adr=11 at
        // the end drops out and adr=1 to adr=10 remain.
        QTest::newRow("ten at most, the oldest goes") << list(2, 11) << QStringLiteral("adr=1") << list(1, 10);
        QTest::newRow("an empty string is not kept") << list(1, 2) << QString() << list(1, 2);
    }

    void rememberedAdd()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, conn);
        QFETCH(QStringList, after);
        QCOMPARE(Remembered::add(before, conn), after);
    }
};

// No application object is created, so tests added here can't rely on one, for instance for an
// event loop.
QTEST_APPLESS_MAIN(TestPortList)
#include "tst_portlist.moc"
