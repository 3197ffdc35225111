// The connection string's new keys and the warnings the field shows while typing: pure functions, as tables.
#include "connection.h"
#include "devicelink.h"

#include <QtTest>

// Tables for Connection's warnings(), visible(), parse() and withDevice(). The framing rows also
// go through DeviceLink, which must arrive at the same values. Warnings are matched by a piece of
// their text, so wording outside that piece can change freely, while their number and order
// cannot.
class TestConnectionWarnings : public QObject
{
    Q_OBJECT

private slots:
    void warnings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected"); // each warning must contain its piece, in this order
        auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
        // QTestData checks the type of every value against its column, so "no warnings" has to be
        // a typed empty QStringList.
        const QStringList none;
        row("window default") << QStringLiteral("dev=127.0.0.1:10001;adr=127") << none;
        // Every key here has a good value, so a check that grows too strict shows up in this row.
        row("serial with every key") << QStringLiteral("dev=/dev/ttyUSB0;baud=19200;adr=5;parity=E;stop=2;data=7;"
                                                       "timeout=300")
                                     << none;
        row("empty string and empty items") << QStringLiteral(";;") << none;
        row("IPv6 in brackets") << QStringLiteral("dev=[::1]:10001") << none;
        row("unknown key") << QStringLiteral("speed=1;adr=2") << QStringList{QStringLiteral("unknown key \"speed\"")};
        // A known key in the wrong case gets its own hint instead of the plain "unknown key" text.
        row("capital key") << QStringLiteral("Adr=5")
                           << QStringList{QStringLiteral("\"Adr\" is not a key: keys are lower case")};
        // The blank belongs to the key, which is why the message quotes it: the quotes make the
        // blank visible.
        row("blank before key") << QStringLiteral(" adr=5") << QStringList{QStringLiteral("\" adr\" is not a key")};
        row("item without =") << QStringLiteral("dev;adr=3")
                              << QStringList{QStringLiteral("\"dev\" has no \"=\" and is ignored")};
        row("second = cuts the value") << QStringLiteral("dev=a=b")
                                       << QStringList{QStringLiteral("dev=a=b: the text from the second \"=\"")};
        row("address not a number") << QStringLiteral("adr=0x10")
                                    << QStringList{QStringLiteral("adr \"0x10\" is not a number: address 0")};
        // 300 - 256 = 44. The warning names the address that is really reached, not just the
        // broken limit.
        row("address over 255") << QStringLiteral("adr=300")
                                << QStringList{QStringLiteral(
                                       "adr 300 is outside 0-255: only its low 8 bits are sent, so it talks to 44")};
        // In two's complement the low 8 bits of -1 are all set, which is 255.
        row("address below 0") << QStringLiteral("adr=-1") << QStringList{QStringLiteral("so it talks to 255")};
        row("address 255 is fine") << QStringLiteral("adr=255") << none;
        // This is 2^32, which does not fit a 32-bit int, so it is reported as no number and not as
        // outside 0-255.
        row("address out of 32-bit range")
            << QStringLiteral("adr=4294967296") << QStringList{QStringLiteral("is not a number")};
        // 99999 - 65536 = 34463, the same port that Connection::target() yields for this number.
        row("port over 65535") << QStringLiteral("dev=127.0.0.1:99999")
                               << QStringList{QStringLiteral(
                                      "port 99999 is outside 0-65535: only its low 16 bits count, so it connects to "
                                      "34463")};
        row("port 65535 is fine") << QStringLiteral("dev=h:65535") << none;
        // The colon turns the port name into a host, so the warning is about an empty port.
        row("port not a number") << QStringLiteral("dev=COM3:")
                                 << QStringList{QStringLiteral("port \"\" is not a number: connects to port 0")};
        // Split at its colons, this text has an empty second piece where the port belongs. Two
        // warnings follow: first the hint about brackets, then the unreadable port.
        row("IPv6 without brackets") << QStringLiteral("dev=::1:10001")
                                     << QStringList{QStringLiteral("goes in brackets"),
                                                    QStringLiteral("port \"\" is not a number")};
        row("empty dev") << QStringLiteral("dev=") << QStringList{QStringLiteral("dev is empty")};
        row("baud not a number") << QStringLiteral("baud=fast")
                                 << QStringList{QStringLiteral("baud \"fast\" is not a number: taken as 0")};
        // Zero and negative speeds are readable numbers, so they get a message of their own, apart
        // from "not a number".
        row("baud 0") << QStringLiteral("baud=0") << QStringList{QStringLiteral("baud 0: the port refuses it")};
        row("negative baud") << QStringLiteral("baud=-9600")
                             << QStringList{QStringLiteral("baud -9600: the port refuses it")};
        // An unusual speed is only pointed out; the message does not say that the port refuses it.
        row("odd baud") << QStringLiteral("baud=9601")
                        << QStringList{QStringLiteral("baud 9601 is not a speed that standard lines use")};
        row("bad parity") << QStringLiteral("parity=x") << QStringList{QStringLiteral("parity \"x\" is not none")};
        row("bad stop") << QStringLiteral("stop=1.5") << QStringList{QStringLiteral("stop \"1.5\" is not 1 or 2")};
        row("bad data") << QStringLiteral("data=9") << QStringList{QStringLiteral("data \"9\" is not 5, 6, 7 or 8")};
        row("negative timeout") << QStringLiteral("timeout=-1")
                                << QStringList{QStringLiteral("timeout -1 is negative")};
        // The number is too long for 64 bits and must still be called negative, so the check
        // cannot rest on an integer conversion alone.
        row("negative timeout beyond 64 bits") << QStringLiteral("timeout=-99999999999999999999999")
                                               << QStringList{QStringLiteral("is negative: ignored")};
        // A leading minus is not enough to be called negative: what follows it has to be digits.
        row("timeout that is no number") << QStringLiteral("timeout=-x")
                                         << QStringList{
                                                QStringLiteral("timeout \"-x\" is not a number of milliseconds")};
        // A day is 24 * 60 * 60 * 1000 = 86400000 ms. This is one more; the limit itself passes
        // two rows below.
        row("timeout over a day") << QStringLiteral("timeout=86400001")
                                  << QStringList{QStringLiteral("timeout 86400001 is more than a day: 86400000 ms")};
        row("timeout of a day is fine") << QStringLiteral("timeout=86400000") << none;
        // Too long for any integer type, yet it must be reported as too large and not as
        // unreadable.
        row("timeout beyond any integer")
            << QStringLiteral("timeout=99999999999999999999999")
            << QStringList{QStringLiteral("timeout 99999999999999999999999 is more than a day")};
        // Warnings follow the items from left to right and are not grouped by key or by kind.
        row("several, in item order") << QStringLiteral("adr=300;foo;baud=0")
                                      << QStringList{QStringLiteral("talks to 44"), QStringLiteral("\"foo\" has no"),
                                                     QStringLiteral("baud 0")};
        // Characters the operator cannot see or that turn the text around: warned about, and shown as marks in
        // every warning that quotes them.
        row("line break in a value") << QStringLiteral("dev=/dev/ttyUSB0\n;adr=1")
                                     << QStringList{QStringLiteral("\"dev=/dev/ttyUSB0\u21b5\" holds a line break")};
        // A number reads past the blanks around it, line breaks among them: only the break is warned about.
        row("CR LF is one break") << QStringLiteral("adr=1\r\n")
                                  << QStringList{QStringLiteral("\"adr=1\u21b5\" holds a line break")};
        // An item that holds only a line break is not an empty item, so it draws two warnings: one
        // for the character, then one for the missing "=".
        row("line break alone between items")
            << QStringLiteral("adr=1;\n;baud=9600")
            << QStringList{QStringLiteral("holds a line break"), QStringLiteral("\"\u21b5\" has no \"=\"")};
        // The invisible character becomes part of the key. The item therefore no longer sets the
        // address, and a second warning says so.
        row("right-to-left override") << QStringLiteral("dev=COM3;\u202Eadr=5")
                                      << QStringList{QStringLiteral("\"<U+202E>adr=5\" holds a right-to-left override"),
                                                     QStringLiteral("unknown key \"<U+202E>adr\" is ignored")};
        // Two controls of the same kind in one item give one warning, which names the first of
        // them.
        row("isolate and its end") << QStringLiteral("dev=\u2067COM3\u2069")
                                   << QStringList{QStringLiteral("bidirectional control (U+2067)")};
        // Unlike a line break, this mark is not white space to the number conversion, so "5" with
        // the mark in front is unreadable and a second warning follows.
        row("left-to-right mark") << QStringLiteral("adr=\u200E5")
                                  << QStringList{QStringLiteral("bidirectional control (U+200E)"),
                                                 QStringLiteral("adr \"<U+200E>5\" is not a number")};
        row("zero-width space") << QStringLiteral("dev=COM3\u200B")
                                << QStringList{QStringLiteral("\"dev=COM3<U+200B>\" holds a zero-width character")};
        // A byte order mark at the start of the text sticks to the first key and makes it unknown.
        row("byte order mark") << QStringLiteral("\uFEFFdev=COM3")
                               << QStringList{QStringLiteral("zero-width character (U+FEFF)"),
                                              QStringLiteral("unknown key \"<U+FEFF>dev\"")};
        // The hex escape ends at "[", which is not a hex digit, so the value holds U+001B followed
        // by plain text.
        row("escape") << QStringLiteral("dev=COM3\x1b[31m")
                      << QStringList{QStringLiteral("control character (U+001B)")};
        row("every kind in one item") << QStringLiteral("dev=a\nb\u202Ec\u2066d\u200De\x01")
                                      << QStringList{QStringLiteral("line break"),
                                                     QStringLiteral("right-to-left override"),
                                                     QStringLiteral("bidirectional control (U+2066)"),
                                                     QStringLiteral("zero-width character (U+200D)"),
                                                     QStringLiteral("control character (U+0001)")};
        // Only invisible and direction-changing characters are warned about. A Cyrillic device
        // path must pass without a word.
        row("letters from other scripts are fine") << QStringLiteral("dev=/dev/\u043f\u043e\u0440\u0442;adr=5") << none;
    }

    void visible_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
        row("plain") << QStringLiteral("Cannot open COM3: No such port")
                     << QStringLiteral("Cannot open COM3: No such port");
        // Visible characters outside ASCII are kept as they are, arrows and dots included.
        row("Cyrillic and symbols stay") << QStringLiteral("\u041f\u043e\u0440\u0442 \u2192 \u00b7 \u2026")
                                         << QStringLiteral("\u041f\u043e\u0440\u0442 \u2192 \u00b7 \u2026");
        row("LF") << QStringLiteral("a\nb") << QStringLiteral("a\u21b5b");
        // CR followed by LF is one line end and gives one mark. In the order LF, CR they are two
        // separate breaks and give two marks.
        row("CR LF once, LF CR twice") << QStringLiteral("a\r\nb\n\rc") << QStringLiteral("a\u21b5b\u21b5\u21b5c");
        row("vertical tab, form feed, NEL, line and paragraph separators")
            << QStringLiteral("1\v2\f3\u00854\u20285\u20296") << QStringLiteral("1\u21b52\u21b53\u21b54\u21b55\u21b56");
        row("bidi controls") << QStringLiteral("\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069\u200E\u200F")
                             << QStringLiteral("<U+202A><U+202B><U+202C><U+202D><U+202E><U+2066><U+2067><U+2068>"
                                               "<U+2069><U+200E><U+200F>");
        row("zero-width") << QStringLiteral("a\u200Bb\u200Cc\u200Dd\uFEFF")
                          << QStringLiteral("a<U+200B>b<U+200C>c<U+200D>d<U+FEFF>");
        // A tab does not break the line, so it is shown by its code like the other controls and
        // not by the line break mark.
        row("C0 and C1 controls") << QStringLiteral("\t\x1b\x7f\u0090")
                                  << QStringLiteral("<U+0009><U+001B><U+007F><U+0090>");
    }

    // A message stays one line and reads in its own order, whatever the string it quotes holds.
    void visible()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(Connection::visible(text), shown);
        QCOMPARE(Connection::visible(shown), shown); // marks are plain text: marking again changes nothing
    }

    void warnings()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        const QStringList got = Connection::warnings(text);
        // The count is checked first. A mismatch leaves the function here, so the loop below can
        // index both lists safely, and the failure message shows everything that was returned.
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
        // The column holds an int, so the enum value is converted once here; streamed as the enum
        // it would not match the column's type.
        const int none = QSerialPort::NoParity;
        // A string without the newer keys must give 8 data bits, no parity, 1 stop bit and 6000
        // ms.
        row("old string: 8N1, 6 s") << QStringLiteral("dev=COM3;baud=19200;adr=5") << none << 8 << 1 << 6000 << 5;
        row("8E1 in words") << QStringLiteral("parity=even") << int(QSerialPort::EvenParity) << 8 << 1 << 6000 << 0;
        row("8E1 by letter") << QStringLiteral("parity=E") << int(QSerialPort::EvenParity) << 8 << 1 << 6000 << 0;
        row("7O2") << QStringLiteral("data=7;parity=o;stop=2") << int(QSerialPort::OddParity) << 7 << 2 << 6000 << 0;
        row("mark and space") << QStringLiteral("parity=mark;parity=space") << int(QSerialPort::SpaceParity) << 8 << 1
                              << 6000 << 0;
        // Parity ends as none although "even" came first, so N is read as a value. Were it ignored
        // as a bad one, even would remain.
        row("none") << QStringLiteral("parity=even;parity=N") << none << 8 << 1 << 6000 << 0;
        row("5 data bits") << QStringLiteral("data=5") << none << 5 << 1 << 6000 << 0;
        row("timeout") << QStringLiteral("timeout=300;adr=1") << none << 8 << 1 << 300 << 1;
        // Zero is a valid budget and must not be mistaken for "not set", which would give 6000.
        row("timeout 0") << QStringLiteral("timeout=0") << none << 8 << 1 << 0 << 0;
        // A bad value here leaves the earlier one in force: even survives "x", 7 survives "9", 2
        // survives "3", and 500 survives both "-1" and "abc". This differs from baud and adr,
        // where an unreadable value gives 0.
        row("bad values leave the keys as they were")
            << QStringLiteral("parity=even;parity=x;data=7;data=9;stop=2;stop=3;timeout=500;timeout=-1;timeout=abc")
            << int(QSerialPort::EvenParity) << 7 << 2 << 500 << 0;
        // The budget is cut to a day; a value that no integer holds is still a long budget, a negative one none.
        row("timeout 2^31-1") << QStringLiteral("timeout=2147483647") << none << 8 << 1 << 86400000 << 0;
        // The low 32 bits of 2^40 are all zero, so a conversion that cuts to an int before
        // limiting would give 0 and not a day.
        row("timeout 2^40") << QStringLiteral("timeout=1099511627776") << none << 8 << 1 << 86400000 << 0;
        row("timeout beyond 64 bits") << QStringLiteral("timeout=99999999999999999999999") << none << 8 << 1 << 86400000
                                      << 0;
        // A negative budget is ignored, so the default of 6000 stays.
        row("timeout -2^31") << QStringLiteral("timeout=-2147483648") << none << 8 << 1 << 6000 << 0;
        // The low 32 bits are zero here too: cut to an int first, this would pass as a valid
        // timeout of 0.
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
        // The gap timeout must be 90 in every row, whatever timeout= says: that key changes only
        // the wait for the first reply.
        QCOMPARE(link.mGapTimeout, 90);
    }

    void withDevice_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result");
        const QString port = QStringLiteral("/dev/ttyUSB0");
        auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
        // The new device takes the place of the old one in the string, so the order of the items
        // is kept.
        row("replaces the device, keeps the rest") << QStringLiteral("dev=127.0.0.1:10001;adr=127;parity=E")
                                                   << QStringLiteral("dev=/dev/ttyUSB0;adr=127;parity=E");
        // Replacing the first dev would have no effect, because a later item overrides it when
        // parsed. The unused "dev=a" is left in the string.
        row("the last dev decides, so it is the one replaced")
            << QStringLiteral("dev=a;adr=1;dev=b") << QStringLiteral("dev=a;adr=1;dev=/dev/ttyUSB0");
        row("no dev: put in front") << QStringLiteral("adr=5") << QStringLiteral("dev=/dev/ttyUSB0;adr=5");
        row("empty") << QString() << QStringLiteral("dev=/dev/ttyUSB0");
        // Parsing ignores an item without "=", so it is neither replaced nor removed, and a real
        // dev item is put in front.
        row("item without = is not a dev item")
            << QStringLiteral("dev;adr=2") << QStringLiteral("dev=/dev/ttyUSB0;dev;adr=2");
        // The whole item goes, including the "=b" that parsing would have dropped.
        row("dev with a second =") << QStringLiteral("dev=a=b;adr=2") << QStringLiteral("dev=/dev/ttyUSB0;adr=2");
    }

    void withDevice()
    {
        QFETCH(QString, text);
        QFETCH(QString, result);
        const QString got = Connection::withDevice(text, QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(got, result);
        // Reading the result back proves that the new device is the one in force, and the next
        // line that the address did not change on the way.
        QCOMPARE(Connection::parse(got).dev, QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(Connection::parse(got).adr, Connection::parse(text).adr);
    }
};

// No application object is created, so code under test here must not need QCoreApplication or an
// event loop.
QTEST_APPLESS_MAIN(TestConnectionWarnings)
#include "tst_connectionwarnings.moc"
