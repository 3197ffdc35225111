/*
 * Checks MyThread::toHtml, which turns a framed, Windows-1251 style byte reply into an HTML page.
 * Expected pages are assembled from the same small markup pieces, so the table-driven test
 * compares whole strings exactly, down to the spaces. Further tests check the letter table, count
 * span openings and closings over a long run of colour codes, and compare rendered pixels to show
 * that closing spans leaves the picture unchanged. QTextBrowser needs the application object that
 * the test main creates.
 */
#include "mythread.h"
#include "page.h"

#include <QApplication>
#include <QImage>
#include <QTextBrowser>
#include <QtTest>

namespace {

const QString head = QStringLiteral("<html><head/><body><p align=center>");
const QString tail = QStringLiteral("</p></body></html>");
// Each colour code uses this piece twice, once for the text colour and once for the background,
// and closeSpans ends that pair.
const QString S = QStringLiteral("<span/><span style= ");
const QString closeSpans = QStringLiteral("</span></span>");

QString codeMarkup(int code)
{
    switch (code) {
    case 1:
        return S + QStringLiteral(" background-color:#ffffff; >") + S + QStringLiteral(" color:#0000ff; >");
    case 2:
        return S + QStringLiteral(" background-color:#efefef; >") + S + QStringLiteral(" color:#0000ff; >");
    case 3:
        return S + QStringLiteral(" background-color:#ffffff; >") + S + QStringLiteral(" color:#008f00; >");
    case 4:
        return S + QStringLiteral(" background-color:#efefef; >") + S + QStringLiteral(" color:#008f00; >");
    // Serves code 5, and would also catch a number outside 1 to 5. Here the text colour comes
    // before the background, the reverse of the other cases, and the order matters because pages
    // are compared as strings.
    default:
        return S + QStringLiteral("color:#4f4f00; >") + S + QStringLiteral(" background-color:#efefef; >");
    }
}

// A frame around text: three header bytes that must never show, two CRC bytes that must never show.
QByteArray frame(const QByteArray &text)
{
    // Explicit lengths fix the frame at 3 + n + 2 bytes. All five extra bytes are printable, so a
    // leaked one would appear in the page as a letter or an escaped "<" and fail the comparison.
    return QByteArray("\x41\x42\x43", 3) + text + QByteArray("\x3C\x3C", 2);
}

QString render(const QByteArray &bytes)
{
    return MyThread::toHtml(bytes.constData(), bytes.size());
}

// The page text the window and the benchmarks also use for a realistic page.
QByteArray richText()
{
    QByteArray text;
    text += "\x01Temp&nbsp;< 20 C\n";
    text += "\x02\xD2\xE5\xEC\xEF\xE5\xF0\xE0\xF2\xF3\xF0\xE0\n"; // "Температура" in Windows-1251
    text += "\x03OK  ok\n\x04\xCD\xEE\xF0\xEC\xE0\n";             // "Норма"
    text += "\x05Level: 42\n\x01 end";
    return text;
}

QImage grab(const QString &html)
{
    // The widget is never shown; grab() paints it off screen. Font and size are fixed so that two
    // images can differ only through their HTML.
    QTextBrowser browser;
    QFont font(QStringLiteral("Courier New"), 14);
    font.setWeight(QFont::Bold);
    browser.setFont(font);
    browser.resize(261, 171);
    browser.setHtml(html);
    return browser.grab().toImage();
}

} // namespace

class TestToHtml : public QObject
{
    Q_OBJECT

private slots:
    void pages_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("page");
        auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };

        row("empty reply") << QByteArray() << head + tail;
        // Three header bytes plus two CRC bytes leave no text. The third byte, 0x01, is also a
        // colour code, so treating it as text would add spans.
        row("five bytes: head and tail only") << QByteArray("\xFF\x42\x01\xFF\xFF", 5) << head + tail;
        row("header and CRC never shown") << frame("A") << head + QStringLiteral("A") + tail;
        row("escapes") << frame("a<b & c>d") << head + QStringLiteral("a&lt;b&nbsp;&amp;&nbsp;c>d") + tail;
        // Device text that looks like an entity shows as it stands, not as the character it names.
        row("entities stay text") << frame("&lt;&nbsp;") << head + QStringLiteral("&amp;lt;&amp;nbsp;") + tail;
        row("line break") << frame("a\nb") << head + QStringLiteral("a<br>b") + tail;
        // The length 6 is needed because a plain literal would end at the zero byte after "a".
        row("ignored bytes") << frame(QByteArray("a\x00\x06\x08\x09z", 6)) << head + QStringLiteral("az") + tail;
        row("carriage return and quote pass") << frame("\r\"'") << head + QStringLiteral("\r\"'") + tail;
        // The literal is split because "\x07cd" would be read as one long hex escape.
        row("stop code ends text") << frame("ab\x07"
                                            "cd\x01")
                                   << head + QStringLiteral("ab") + tail;
        row("0x80..0xBF are ?") << frame("\x80\xA8\xB8\xBF") << head + QStringLiteral("????") + tail;
        row("Cyrillic") << frame("\xC0\xDF\xE0\xFF") << head + QStringLiteral("\u0410\u042F\u0430\u044F") + tail;
        row("DEL passes") << frame("\x7F") << head + QString(QChar(0x7F)) + tail;
        for (int code = 1; code <= 5; ++code) {
            const QByteArray name = "colour code " + QByteArray::number(code);
            QTest::newRow(name.constData())
                << frame(QByteArray(1, char(code)) + "x") << head + codeMarkup(code) + QStringLiteral("x") + tail;
        }
        // The first code has nothing to close. Each later one closes the pair before it, and the
        // last pair stays open up to the tail even with no text after it.
        row("codes after the first close the previous spans")
            << frame("\x01"
                     "a\x05"
                     "b\x05")
            << head + codeMarkup(1) + QStringLiteral("a") + closeSpans + codeMarkup(5) + QStringLiteral("b") +
                   closeSpans + codeMarkup(5) + tail;
    }

    void pages()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, page);
        QCOMPARE(render(bytes), page);
    }

    void allCyrillicLetters()
    {
        // The size check comes first because a failed QCOMPARE leaves the function, which keeps
        // at(i) within range. The last step, i = 63, expects 0x044F.
        QCOMPARE(cyrillicLetters.size(), 64);
        for (int i = 0; i < 64; ++i)
            QCOMPARE(cyrillicLetters.at(i).unicode(), ushort(0x0410 + i));
    }

    void nestingNeverExceedsTwo()
    {
        const QString page = render(frame(QByteArray(1000, '\x03')));
        // 1000 codes open two spans each, giving 2000. Every code but the first closes a pair,
        // giving 999.
        QCOMPARE(page.count(S), 2000);
        QCOMPARE(page.count(closeSpans), 999);
    }

    // Closing each code's spans must not change what the operator sees: the page in the deeply nested form
    // (every code's spans left open until the paragraph ends) renders to the same pixels.
    void closedFormRendersLikeNestedForm()
    {
        const QString closed = render(frame(richText()));
        QString nested = closed;
        nested.remove(closeSpans);
        // Proves that closers were really removed; otherwise the pixel comparison would set a page
        // against itself.
        QVERIFY(nested != closed);

        const QImage a = grab(closed);
        const QImage b = grab(nested);
        // Holds at a device pixel ratio of 1, since grab() scales the image by that ratio.
        QCOMPARE(a.size(), QSize(261, 171));
        QVERIFY(a == b);
        // The comparison means something only if the page drew text and colour.
        QVERIFY(a != grab(head + tail));
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in a source file,
// not a header.
QTEST_MAIN(TestToHtml)
#include "tst_tohtml.moc"
