/*
 * Checks how page text from the device becomes runs of a colour code and text, and how single
 * bytes and codes are classified and coloured. The decode rows pass through describe(), which
 * flattens the runs to one string, and each row is decoded twice, bare and inside a reply frame.
 * The remaining tests call Page directly and share no state, so their order does not matter.
 */
#include "page.h"
#include "protocol.h"

#include <QtTest>

namespace {

// Runs written compactly: "code:text|code:text".
QString describe(const QVector<Page::Run> &runs)
{
    // A run with empty text still yields its code and colon, so a dropped or merged run changes
    // the string: codes 1, 2 and 5 before "z" give "1:|2:|5:z".
    QStringList parts;
    for (const Page::Run &run : runs)
        parts << QString::number(run.code) + QLatin1Char(':') + run.text;
    return parts.join(QLatin1Char('|'));
}

} // namespace

class TestPage : public QObject
{
    Q_OBJECT

private slots:
    void decode_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("runs");
        QTest::newRow("empty") << QByteArray() << QStringLiteral("0:");
        QTest::newRow("plain") << QByteArray("a<b & c") << QStringLiteral("0:a<b & c");
        QTest::newRow("code first") << QByteArray("\x01Hi") << QStringLiteral("1:Hi");
        QTest::newRow("text before a code") << QByteArray("x\x03y") << QStringLiteral("0:x|3:y");
        // Every code the device sent stays, also one whose text is empty.
        QTest::newRow("codes in a row") << QByteArray("\x01\x02\x05z") << QStringLiteral("1:|2:|5:z");
        // The literal is split because a hex escape takes every hex digit after it, so "\x01cd"
        // would be read as one escape.
        QTest::newRow("stop ends the text") << QByteArray("ab\x07\x01"
                                                          "cd")
                                            << QStringLiteral("0:ab");
        // The length 6 is passed explicitly, since without it QByteArray would stop at the zero
        // byte and hold only "a".
        QTest::newRow("no-trace bytes") << QByteArray("a\x00\x06\x08\x09"
                                                      "b",
                                                      6)
                                        << QStringLiteral("0:ab");
        QTest::newRow("line break and CR") << QByteArray("a\nb\rc") << QStringLiteral("0:a\nb\rc");
        QTest::newRow("0x80..0xBF") << QByteArray("\x80\xA8\xB8\xBF") << QStringLiteral("0:????");
        QTest::newRow("Cyrillic") << QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2 \xC0\xFF") << QStringLiteral("0:Привет Ая");
    }

    void decode()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, runs);
        QCOMPARE(describe(Page::decodeText(text.constData(), text.size())), runs);
        // The frame around the same text decodes the same; its header and CRC never show.
        const QByteArray frame = Protocol::replyFrame(text, '\x01', '\x02');
        QCOMPARE(describe(Page::decodeFrame(frame.constData(), frame.size())), runs);
    }

    void shortFramesHoldNoText()
    {
        // The bound is inclusive: a frame of exactly MinReplySize bytes must still give one empty
        // run of code 0.
        for (int len = 0; len <= Protocol::MinReplySize; ++len)
            QCOMPARE(describe(Page::decodeFrame("\x01\x41\x42\x43\x44\x45", len)), QStringLiteral("0:"));
    }

    void coloursOfTheCodes()
    {
        // Foreground comes first, then background; code 1 is at index 0, hence code - 1 below.
        const QVector<Page::Rgb> expected[] = {{0x0000ff, 0xffffff},
                                               {0x0000ff, 0xefefef},
                                               {0x008f00, 0xffffff},
                                               {0x008f00, 0xefefef},
                                               {0x4f4f00, 0xefefef}};
        for (int code = 1; code <= 5; ++code) {
            const Page::Colours c = Page::colours(code);
            QCOMPARE((QVector<Page::Rgb>{c.foreground, c.background}), expected[code - 1]);
        }
    }

    void classesCoverEveryByte()
    {
        int colour = 0, nothing = 0, cyrillic = 0, unknown = 0;
        // An int counter is needed, as a uchar would wrap from 255 to 0 and never end the loop.
        for (int b = 0; b < 256; ++b) {
            const Page::ByteClass c = Page::classify(uchar(b));
            colour += c == Page::ByteClass::Colour;
            nothing += c == Page::ByteClass::Nothing;
            cyrillic += c == Page::ByteClass::Cyrillic;
            unknown += c == Page::ByteClass::Unknown;
            // A byte stands for a character exactly when it is not a code, the stop or a no-trace byte.
            const bool silent =
                c == Page::ByteClass::Colour || c == Page::ByteClass::Stop || c == Page::ByteClass::Nothing;
            QCOMPARE(Page::character(uchar(b)).isNull(), silent);
        }
        QCOMPARE(colour, 5);
        QCOMPARE(nothing, 4);
        QCOMPARE(cyrillic, 64);
        QCOMPARE(unknown, 64);
    }

    void plainTextJoinsRuns()
    {
        const QByteArray text("\x01One\n\x04"
                              "two");
        // The line break comes from the first run's own text; joining adds nothing between runs.
        QCOMPARE(Page::plainText(Page::decodeText(text.constData(), text.size())), QStringLiteral("One\ntwo"));
    }
};

QTEST_GUILESS_MAIN(TestPage)
#include "tst_page.moc"
