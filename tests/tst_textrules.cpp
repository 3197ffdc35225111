// The small text rules every part of the tool shares: control characters, HTML, times, endpoints, numbers.
#include "textrules.h"

#include <QTimeZone>
#include <QtTest>

// Runs the TextRules functions against fixed tables of inputs and expected results. Qt Test calls
// each slot ending in _data first, then runs the slot of the same name once for each row, and
// QFETCH takes the row's values by column name. A column's name and type must therefore match in
// both slots, or the fetch fails at run time. The slots share no state, so a new case is normally
// just a new row.
class TestTextRules : public QObject
{
    Q_OBJECT

private slots:
    // The rows stand on both sides of each edge: 0x1F and 0x20, 0x7E and 0x7F, 0x9F and 0xA0. Each
    // control character here also misleads, but not the other way round: the invisible marks and
    // direction changes from 0x061C on mislead without being controls.
    void characters_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("control");
        QTest::addColumn<bool>("misleads");
        QTest::newRow("NUL") << 0x00 << true << true;
        QTest::newRow("line feed") << 0x0A << true << true;
        QTest::newRow("ESC") << 0x1B << true << true;
        QTest::newRow("US, the last C0") << 0x1F << true << true;
        QTest::newRow("blank") << 0x20 << false << false;
        QTest::newRow("tilde") << 0x7E << false << false;
        QTest::newRow("DEL") << 0x7F << true << true;
        QTest::newRow("PAD, the first C1") << 0x80 << true << true;
        QTest::newRow("CSI") << 0x9B << true << true;
        QTest::newRow("APC, the last C1") << 0x9F << true << true;
        QTest::newRow("no-break space") << 0xA0 << false << false;
        QTest::newRow("Cyrillic A") << 0x0410 << false << false;
        QTest::newRow("Arabic letter mark") << 0x061C << false << true;
        QTest::newRow("zero-width space") << 0x200B << false << true;
        QTest::newRow("zero-width joiner") << 0x200D << false << true;
        QTest::newRow("left-to-right mark") << 0x200E << false << true;
        QTest::newRow("right-to-left mark") << 0x200F << false << true;
        QTest::newRow("en dash") << 0x2013 << false << false;
        // 0x2028 lies between two misleading groups, 0x200F below and 0x202A above, yet is
        // expected to pass. One wide range over both groups would fail here and at the en dash.
        QTest::newRow("line separator") << 0x2028 << false << false;
        QTest::newRow("left-to-right embedding") << 0x202A << false << true;
        QTest::newRow("right-to-left override") << 0x202E << false << true;
        // One past the right-to-left override at 0x202E, so it catches a range that ends too late.
        QTest::newRow("narrow no-break space") << 0x202F << false << false;
        QTest::newRow("word joiner") << 0x2060 << false << true;
        QTest::newRow("left-to-right isolate") << 0x2066 << false << true;
        QTest::newRow("pop directional isolate") << 0x2069 << false << true;
        QTest::newRow("byte order mark") << 0xFEFF << false << true;
        QTest::newRow("replacement character") << 0xFFFD << false << false;
    }

    void characters()
    {
        QFETCH(int, code);
        QFETCH(bool, control);
        QFETCH(bool, misleads);
        // The column is an int, but no code in the table exceeds 0xFFFD, so the cast to 16 bits
        // loses nothing. A code above 0xFFFF would be cut and test another character.
        QCOMPARE(TextRules::isControl(char16_t(code)), control);
        QCOMPARE(TextRules::misleadsReader(char16_t(code)), misleads);
    }

    void html()
    {
        QString out;
        // The function appends one character at a time and sees no context, so the ready-made
        // "&lt;" is escaped again: its "&" becomes "&amp;" and "lt;" follows unchanged. The ">"
        // and the last blank stay as they are.
        for (const QChar c : QStringLiteral("a<b&lt;>\u0416 "))
            TextRules::appendHtmlEscaped(out, c);
        QCOMPARE(out, QStringLiteral("a&lt;b&amp;lt;>\u0416 "));
    }

    void isoTime_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("offset");
        QTest::addColumn<QString>("utcAsZ");
        const QDate date(2026, 12, 16);
        const QTime clock(16, 30, 1, 456);
        // QTimeZone takes seconds east of UTC, so 3600 is +01:00. The clock time is already local
        // to that offset and must appear unshifted.
        QTest::newRow("an hour east") << QDateTime(date, clock, QTimeZone(3600))
                                      << QStringLiteral("2026-12-16T16:30:01.456+01:00")
                                      << QStringLiteral("2026-12-16T16:30:01.456+01:00");
        // 12600 s is 3 h and 1800 s, hence 03:30. The sign belongs to the whole offset and is
        // written once, before the hours.
        QTest::newRow("three and a half hours west")
            << QDateTime(date, clock, QTimeZone(-12600)) << QStringLiteral("2026-12-16T16:30:01.456-03:30")
            << QStringLiteral("2026-12-16T16:30:01.456-03:30");
        QTest::newRow("UTC") << QDateTime(date, clock, Qt::UTC) << QStringLiteral("2026-12-16T16:30:01.456+00:00")
                             << QStringLiteral("2026-12-16T16:30:01.456Z");
        // A zero offset must read the same as Qt::UTC, so the choice of "Z" can't rest on the
        // time's spec alone.
        QTest::newRow("a fixed zero offset")
            << QDateTime(date, clock, QTimeZone(0)) << QStringLiteral("2026-12-16T16:30:01.456+00:00")
            << QStringLiteral("2026-12-16T16:30:01.456Z");
        // Milliseconds are written even when they are zero, which keeps the text the same length
        // for a given form of offset.
        QTest::newRow("no milliseconds") << QDateTime(date, QTime(0, 0), QTimeZone(19800))
                                         << QStringLiteral("2026-12-16T00:00:00.000+05:30")
                                         << QStringLiteral("2026-12-16T00:00:00.000+05:30");
    }

    void isoTime()
    {
        QFETCH(QDateTime, time);
        QFETCH(QString, offset);
        QFETCH(QString, utcAsZ);
        QCOMPARE(TextRules::isoTime(time), offset);
        // The second argument changes only times at offset zero, from "+00:00" to "Z"; other
        // offsets are expected to match the first form.
        QCOMPARE(TextRules::isoTime(time, true), utcAsZ);
        // Read back, it is the same moment.
        QCOMPARE(QDateTime::fromString(offset, Qt::ISODateWithMs), time);
    }

    void endpoint_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("expected");
        QTest::newRow("IPv4") << QStringLiteral("127.0.0.1") << 10001 << QStringLiteral("127.0.0.1:10001");
        QTest::newRow("name") << QStringLiteral("plc.local") << 502 << QStringLiteral("plc.local:502");
        // An IPv6 host has colons of its own, so brackets are needed to tell where the port
        // begins.
        QTest::newRow("IPv6") << QStringLiteral("::1") << 10001 << QStringLiteral("[::1]:10001");
        // The scope stays inside the brackets, and port 0 is written out, not treated as absent.
        QTest::newRow("IPv6 with scope") << QStringLiteral("fe80::1%eth0") << 0 << QStringLiteral("[fe80::1%eth0]:0");
        QTest::newRow("highest port") << QStringLiteral("h") << 65535 << QStringLiteral("h:65535");
    }

    void endpoint()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, expected);
        QCOMPARE(TextRules::endpoint(host, quint16(port)), expected);
    }

    void numbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("digits");
        QTest::addColumn<bool>("optionalValue");
        QTest::addColumn<qint64>("value"); // in 100..86400000, or -1 for none
        QTest::newRow("100") << QStringLiteral("100") << true << true << qint64(100);
        QTest::newRow("a day") << QStringLiteral("86400000") << true << true << qint64(86400000);
        QTest::newRow("leading zeros") << QStringLiteral("000500") << true << true << qint64(500);
        QTest::newRow("below") << QStringLiteral("99") << true << true << qint64(-1);
        QTest::newRow("above") << QStringLiteral("86400001") << true << true << qint64(-1);
        // Too large for a qint64: the result must be no value, not a wrapped number that might
        // land within the limits. It still counts as digits, since isDigits judges form and not
        // size.
        QTest::newRow("beyond 64 bits") << QStringLiteral("99999999999999999999999") << true << true << qint64(-1);
        QTest::newRow("empty") << QString() << false << false << qint64(-1);
        // A sign before digits makes an optional value but not plain digits, so digitsNumber gives
        // nothing for it, even for "+500", whose amount is in range.
        QTest::newRow("minus") << QStringLiteral("-500") << false << true << qint64(-1);
        QTest::newRow("plus") << QStringLiteral("+500") << false << true << qint64(-1);
        QTest::newRow("a sign alone") << QStringLiteral("-") << false << false << qint64(-1);
        QTest::newRow("an option") << QStringLiteral("--trace") << false << false << qint64(-1);
        QTest::newRow("a command") << QStringLiteral("refresh") << false << false << qint64(-1);
        QTest::newRow("leading blank") << QStringLiteral(" 500") << false << false << qint64(-1);
        QTest::newRow("trailing blank") << QStringLiteral("500 ") << false << false << qint64(-1);
        // A regular expression ending in "$" would accept this text, because "$" also matches
        // before a final line feed.
        QTest::newRow("trailing line feed") << QStringLiteral("500\n") << false << false << qint64(-1);
        QTest::newRow("hex") << QStringLiteral("0x10") << false << false << qint64(-1);
        // QChar::isDigit is true for these characters, so the check has to be for 0 to 9 alone.
        QTest::newRow("Arabic-Indic digits") << QStringLiteral("\u0665\u0660\u0660") << false << false << qint64(-1);
    }

    void numbers()
    {
        QFETCH(QString, text);
        QFETCH(bool, digits);
        QFETCH(bool, optionalValue);
        QFETCH(qint64, value);
        QCOMPARE(TextRules::isDigits(text), digits);
        QCOMPARE(TextRules::isOptionalValue(text), optionalValue);
        const std::optional<qint64> n = TextRules::digitsNumber(text, 100, 86400000);
        // -1 can stand for no value because it lies outside the limits 100 to 86400000, both of
        // which are themselves accepted.
        QCOMPARE(n.value_or(-1), value);
    }
};

QTEST_APPLESS_MAIN(TestTextRules)
#include "tst_textrules.moc"
