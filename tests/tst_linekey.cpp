// Which strings are one line: the key of the first string of each row, and whether the second has the same one.
// Serial ports' symbolic links are real ones, in a temporary folder: %1 in a row stands for it.
#include "linekey.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Feeds pairs of connection strings to LineKey::of() and checks the exact key of the first and
// whether the second gets an equal one. Qt Test runs initTestCase() first, which builds a folder
// of plain files and symbolic links, then key() once for each row of key_data(). Rows name that
// folder by a placeholder, which key() replaces with the folder's path in the strings and with its
// resolved path in the expected key. The folder is the one state the methods share.
class TestLineKey : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(mDir.isValid());
#ifndef Q_OS_WIN // the rows with links are Unix's

        const QDir dir(mDir.path());
        for (const char *name : {"ttyFAKE0", "ttyFAKE1"}) {
            // Opening for writing is what creates the file. An empty regular file is enough, since
            // the rows only need a path that a link can be resolved to.
            QFile file(dir.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(dir.mkdir(QStringLiteral("by-id")));
        // As udev makes them: relative links, here also one to another link.
        QVERIFY(QFile::link(QStringLiteral("../ttyFAKE0"), dir.filePath(QStringLiteral("by-id/usb-Adapter_A-if00"))));
        // The target is relative to the folder holding the link, so alias-A leads to
        // usb-Adapter_A-if00 beside it, and from there to ../ttyFAKE0: two steps to resolve.
        QVERIFY(QFile::link(QStringLiteral("usb-Adapter_A-if00"), dir.filePath(QStringLiteral("by-id/alias-A"))));
#endif
    }

    void key_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("key"); // the first's; %1: the temporary folder, its links resolved
        QTest::addColumn<bool>("same");

        QTest::newRow("baud, framing, address and timeout make no other line")
            << QStringLiteral("dev=COM7;baud=9600;adr=1")
            << QStringLiteral("dev=COM7;baud=19200;adr=5;parity=even;stop=2;data=7;timeout=100")
            << QStringLiteral("serial:COM7") << true;
        // Unescaped, the second string is dev=\\.\com3: the prefix is dropped and the name put in
        // capitals before the keys are compared.
        QTest::newRow("COM3 and \\\\.\\com3")
            << QStringLiteral("dev=COM3") << QStringLiteral("dev=\\\\.\\com3") << QStringLiteral("serial:COM3") << true;
        QTest::newRow("COM3 and COM4") << QStringLiteral("dev=com3") << QStringLiteral("dev=COM4")
                                       << QStringLiteral("serial:COM3") << false;
        QTest::newRow("the last dev= decides") << QStringLiteral("dev=COM1;adr=3;dev=COM2")
                                               << QStringLiteral("dev=COM2") << QStringLiteral("serial:COM2") << true;
        QTest::newRow("host in any case")
            << QStringLiteral("dev=GATEWAY.example:4001;adr=1") << QStringLiteral("dev=gateway.Example:4001;adr=2")
            << QStringLiteral("tcp:gateway.example:4001") << true;
        QTest::newRow("another port of the host")
            << QStringLiteral("dev=10.0.0.5:4001") << QStringLiteral("dev=10.0.0.5:4002")
            << QStringLiteral("tcp:10.0.0.5:4001") << false;
        QTest::newRow("an IPv6 address written two ways")
            << QStringLiteral("dev=[::1]:10001") << QStringLiteral("dev=[0:0::1]:10001")
            << QStringLiteral("tcp:[::1]:10001") << true;
        QTest::newRow("IPv6 in any case") << QStringLiteral("dev=[FE80::A]:1") << QStringLiteral("dev=[fe80::a]:1")
                                          << QStringLiteral("tcp:[fe80::a]:1") << true;
        QTest::newRow("a host name is not looked up")
            << QStringLiteral("dev=localhost:10001") << QStringLiteral("dev=127.0.0.1:10001")
            << QStringLiteral("tcp:localhost:10001") << false;
        // Without a device the key is empty, while the second string still has one, so the two
        // differ.
        QTest::newRow("no device, no line")
            << QStringLiteral("dev=;adr=1") << QStringLiteral("dev=COM1") << QString() << false;
#ifndef Q_OS_WIN
        // A bare name gains /dev/ here, yet the COM rows above, which run on Unix as well, expect
        // their names without it.
        QTest::newRow("a name without a path is /dev's")
            << QStringLiteral("dev=ttyQuilvexNone") << QStringLiteral("dev=/dev/ttyQuilvexNone")
            << QStringLiteral("serial:/dev/ttyQuilvexNone") << true;
        QTest::newRow("a by-id link is the device it points to")
            << QStringLiteral("dev=%1/by-id/usb-Adapter_A-if00;baud=19200") << QStringLiteral("dev=%1/ttyFAKE0")
            << QStringLiteral("serial:%1/ttyFAKE0") << true;
        QTest::newRow("a link to a link")
            << QStringLiteral("dev=%1/by-id/alias-A") << QStringLiteral("dev=%1/by-id/usb-Adapter_A-if00")
            << QStringLiteral("serial:%1/ttyFAKE0") << true;
        QTest::newRow("a path with a detour")
            << QStringLiteral("dev=%1/by-id/../ttyFAKE1") << QStringLiteral("dev=%1/ttyFAKE1")
            << QStringLiteral("serial:%1/ttyFAKE1") << true;
        QTest::newRow("two devices") << QStringLiteral("dev=%1/ttyFAKE0") << QStringLiteral("dev=%1/ttyFAKE1")
                                     << QStringLiteral("serial:%1/ttyFAKE0") << false;
        QTest::newRow("a serial port and an endpoint")
            << QStringLiteral("dev=/dev/ttyS0") << QStringLiteral("dev=127.0.0.1:10001")
            << QStringLiteral("serial:/dev/ttyS0") << false;
#endif
    }

    void key()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, key);
        QFETCH(bool, same);
        const QString dir = mDir.path();
        // The temporary folder may itself lie behind a link. The strings get the path as it is and
        // the expected key the resolved one, or the rows with links would fail on such a system.
        const QString canonical = QFileInfo(dir).canonicalFilePath();
        // QString::arg() warns when the text has no placeholder, so strings without one are passed
        // through untouched.
        const auto in = [&dir](QString text) { return text.contains(QLatin1String("%1")) ? text.arg(dir) : text; };
        const QString firstKey = LineKey::of(in(first));
        QCOMPARE(firstKey, key.contains(QLatin1String("%1")) ? key.arg(canonical) : key);
        // The second key is compared with the first but not spelled out, so a row with same =
        // false says nothing about its value.
        QCOMPARE(LineKey::of(in(second)) == firstKey, same);
    }

private:
    // Removes the folder when the test object is destroyed, so the links last through all the
    // rows.
    QTemporaryDir mDir;
};

QTEST_GUILESS_MAIN(TestLineKey)
#include "tst_linekey.moc"
