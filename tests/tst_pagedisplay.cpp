// The window's page display: the document it builds from a reply frame shows exactly what the browser makes of
// the page's HTML, and a page shown again costs nothing.

#include "mythread.h"
#include "pagedisplay.h"
#include "protocol.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QtTest>

#include <memory>

namespace {

// The browser as the window has it (by default 261 pixels wide).
std::unique_ptr<QTextBrowser> makeBrowser(int width = 261)
{
    auto browser = std::make_unique<QTextBrowser>();
    QFont font(QStringLiteral("Courier New"), 14);
    font.setWeight(QFont::Bold);
    browser->setFont(font);
    browser->resize(width, 171);
    return browser;
}

QString windowHtml(const QByteArray &frame)
{
    return MyThread::toHtml(frame.constData(), frame.size());
}

// The same page with every code's spans left open to the end of the paragraph.
QString nestedHtml(const QByteArray &frame)
{
    return windowHtml(frame).remove(QStringLiteral("</span></span>"));
}

// Everything the document holds that shows: its text as stored (no-break spaces and line separators included),
// each block's format, and each character's format.
struct Content {
    QString text;
    QVector<QTextBlockFormat> blocks;
    // Property maps: the order in which a format's properties were set makes no difference to what shows.
    QVector<QMap<int, QVariant>> chars;
};

Content content(const QTextDocument *document)
{
    Content c;
    c.text = document->toRawText();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        c.blocks.append(block.blockFormat());
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            for (int i = 0; i < fragment.length(); ++i)
                c.chars.append(fragment.charFormat().properties());
        }
    }
    return c;
}

// The display may add line separators where the browser wraps a line. Takes them out of mine, so that it can be
// compared with what the HTML gives, and returns where they were, as positions in the HTML's text.
QVector<int> takeAddedSeparators(Content &mine, const QString &theirs)
{
    QVector<int> added;
    QString text;
    QVector<QMap<int, QVariant>> chars;
    int j = 0;
    for (int i = 0; i < mine.text.size(); ++i) {
        const QChar c = mine.text.at(i);
        if (c == QChar(QChar::LineSeparator) && (j >= theirs.size() || theirs.at(j) != c)) {
            added.append(j);
            continue;
        }
        text += c;
        if (i < mine.chars.size())
            chars.append(mine.chars.at(i));
        ++j;
    }
    mine.text = text;
    mine.chars = chars;
    return added;
}

// Whether the document's layout starts a line at position.
bool startsLine(const QTextDocument *document, int position)
{
    const QTextBlock block = document->findBlock(position);
    const QTextLayout *layout = block.layout();
    for (int i = 0; i < layout->lineCount(); ++i) {
        if (block.position() + layout->lineAt(i).textStart() == position)
            return true;
    }
    return false;
}

QString describe(const QMap<int, QVariant> &properties)
{
    QStringList parts;
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        const QVariant &v = it.value();
        parts << QStringLiteral("%1=%2").arg(it.key()).arg(v.canConvert<QBrush>() ? v.value<QBrush>().color().name()
                                                                                  : v.toString());
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace

class TestPageDisplay : public QObject
{
    Q_OBJECT

private slots:
    void sameAsHtml_data()
    {
        QTest::addColumn<QByteArray>("text"); // page text as on the wire
        QTest::addColumn<int>("width");       // the browser's
        QTest::addColumn<bool>("broken");     // whether the display breaks the page's lines itself
        auto row = [](const char *name, const QByteArray &text, int width = 261, bool broken = false) {
            QTest::newRow(name) << text << width << broken;
        };
        row("empty page", QByteArray());
        row("text without a code", "plain text");
        row("text before the first code", "head\x01"
                                          "blue");
        row("every code", "\x01one\x02two\x03three\x04four\x05five");
        row("stop code ends the page", QByteArray("\x01shown\x07\x02hidden", 15));
        row("line feeds, at both ends and doubled", "\n\x03top\n\nmiddle\n\x04\nend\n");
        row("blanks: leading, doubled, trailing", "\x02  two  blanks  ");
        row("less-than and ampersand", "\x05a<b && c &lt; d <br> &nbsp;");
        row("Cyrillic 0xC0..0xFF", "\x01\xC0\xC1\xC2\xDF\n\x04\xE0\xE1\xFE\xFF");
        row("0x80..0xBF as question marks", "\x03\x80\x9B\xA0\xBF?");
        row("no-trace bytes", QByteArray("\x01"
                                         "a\x00"
                                         "b\x06"
                                         "c\x08"
                                         "d\x09"
                                         "e",
                                         10));
        row("empty runs: codes one after another", "\x01\x02\x03x\x04\x05\x01y\x02");
        row("a code at the very end", "text\x03");
        row("only codes", "\x01\x02\x03\x04\x05");
        row("other control bytes as characters", "\x02\x1b[2J\x1f\x7f|");
        row("CR, VT and FF between letters", "\x01"
                                             "a\rb\x0b"
                                             "c\x0c"
                                             "d");
        row("white space at the start and the end", "\r\x0b\x01\x0c"
                                                    "a\r");
        row("white space in a stretch across codes", "a\r\r\x02\r\x0b"
                                                     "b\x03\r\x04\rc");
        row("white space beside blanks and line feeds", "\x05"
                                                        "a \r b\r\n\rc\n\r");
        row("white space alone in a run", "\x01"
                                          "a\x02\r\x03"
                                          "b");
        row("a page of the stand-in device",
            "\x01\xD1\xD2\xC0\xCD\xD6\xC8\xDF 7\n\x03\xCD\xE0\xF1\xEE\xF1 1  \xF0\xE0\xE1\xEE\xF2\xE0\n\x05\xCD\xE0"
            "\xF1\xEE\xF1 2  \xF1\xF2\xEE\xEF\n\x02\xD3\xF0\xEE\xE2\xE5\xED\xFC 64 %\n\x04\xCE\xE1\xEC\xE5\xED "
            "000001");
        QByteArray pairs;
        for (int i = 0; i < 300; ++i)
            pairs.append(char(1 + i % 5)).append(i % 2 ? char(0xC0 + i % 64) : char('a' + i % 26));
        row("a code before every letter", pairs, 261, true);

        // Lines wider than the browser, where the display breaks them itself: each break must fall where the
        // browser's wrapping puts it, at other widths too. (Not at 333 pixels and more: there Qt's own layout of a
        // line without a break opportunity adds a horizontal scroll bar, the width of the whole line.)
        QByteArray largest;
        for (int i = 0; i < 8189; ++i)
            largest.append(char(1 + i % 5)).append(i % 2 ? char(0xC0 + i % 64) : char('A' + i % 26));
        row("the largest page", largest, 261, true);
        row("the largest page, narrower", largest, 200, true);
        row("the largest page, wider", largest, 300, true);
        row("a code before every letter, wider", pairs, 300, true);
        const auto repeat = [](const QByteArray &piece, int bytes) {
            QByteArray text;
            while (text.size() < bytes)
                text += piece;
            return text.left(bytes);
        };
        row("hyphens and slashes in a long line",
            repeat("\x01"
                   "abc-defghij/kl\x03\xC0\xC1\xC2-\xE0\xE1\xE2\xE3\xE4\xE5\xE6\xE7/\x04mnopqrstuvwxyz0123456789",
                   3000),
            261, true);
        row("break opportunities far apart",
            repeat("\x02\xD1\xD2\xC0\xCD\xD6\xC8\xDF"
                   "abcdefghijklmnopqrstuvwxyz\xE0\xE1\xE2\xE3\xE4\xE5-\x05"
                   "0123456789ABCDEF/",
                   3000),
            200, true);
        row("blanks between letters in a long line",
            repeat("\x01"
                   "ab cd\x02"
                   "ef  gh\x03ij   kl\x04\xC0 \xC1",
                   3000),
            261, true);
        row("a blank at the start of every code", repeat("\x01 A\x02 \xC1\x03 b\x04  \xE2\x05 c", 3000), 261, true);
        row("blanks where lines wrap",
            repeat("\x01"
                   "abcdefghijklmnopqrs     ",
                   3000),
            261, true);
        row("one blank where lines wrap",
            repeat("\x02"
                   "abcdefghijklmnopqrst ",
                   3000),
            261, true);
        row("line feeds among long lines",
            repeat("\x03"
                   "abcdefghijklmnopqrstuvwxyz\xC0\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9"
                   "abcdefghij\n\x04"
                   "short\n\n",
                   3000),
            261, true);
        row("CR between long stretches",
            repeat("\x05"
                   "abcdefghijklmnopqrstuvwxyz\xE0\xE1\xE2\xE3\r\x01"
                   "ABCDEFGHIJKLMNOPQRSTUVWXYZ?<&\r\r",
                   3000),
            261, true);
        row("question marks, less-than and ampersands",
            repeat("\x02"
                   "a<b&c?\x80\x03"
                   "d&e<f\xBF",
                   3000),
            261, false);
        row("a long line that fits without the scroll bar", repeat("\x01"
                                                                   "abcdefghij",
                                                                   60));
        row("a long line just taller than the browser", repeat("\x01"
                                                               "abcdefghij\x02\xC0\xC1",
                                                               130));
    }

    // The display and the browser's own reading of the window's HTML (as it is, and with every code's spans left
    // open) give the same document: text, paragraph and every character's colours, and the same picture.
    void sameAsHtml()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, width);
        QFETCH(bool, broken);
        const QByteArray frame = Protocol::replyFrame(text, 0x7F, Protocol::SubRefresh);

        auto built = makeBrowser(width);
        PageDisplay display(built.get());
        display.show(frame, windowHtml(frame));
        const Content shown = content(built->document());
        const QImage mineImage = built->grab().toImage();

        // The nested spans take the browser seconds on the long pages; the short ones show that both markups give
        // the same document.
        QStringList markups{windowHtml(frame)};
        if (text.size() < 1000)
            markups << nestedHtml(frame);
        for (const QString &html : std::as_const(markups)) {
            auto parsed = makeBrowser(width);
            parsed->setHtml(html);
            const Content theirs = content(parsed->document());
            QCOMPARE(parsed->grab().toImage(), mineImage);
            Content mine = shown;
            const QVector<int> added = takeAddedSeparators(mine, theirs.text);
            QCOMPARE(!added.isEmpty(), broken);
            for (const int position : added) {
                QVERIFY2(startsLine(parsed->document(), position),
                         qPrintable(
                             QStringLiteral("a line separator at %1, where the browser does not break").arg(position)));
            }
            QCOMPARE(mine.text, theirs.text);
            QCOMPARE(mine.blocks, theirs.blocks);
            QCOMPARE(mine.chars.size(), theirs.chars.size());
            for (int i = 0; i < mine.chars.size(); ++i) {
                QVERIFY2(mine.chars.at(i) == theirs.chars.at(i),
                         qPrintable(QStringLiteral("character %1 ('%2'): %3, HTML gives %4")
                                        .arg(i)
                                        .arg(mine.text.at(i))
                                        .arg(describe(mine.chars.at(i)), describe(theirs.chars.at(i)))));
            }
        }
    }

    // A page whose text is the one shown changes nothing in the document, so nothing is laid out again; another
    // page, and then the first again, are shown.
    void samePageCostsNothing()
    {
        auto browser = makeBrowser();
        PageDisplay display(browser.get());
        const QByteArray first = Protocol::replyFrame("\x01"
                                                      "P1 = 4.20\n\x03ok",
                                                      0x7F, Protocol::SubNext);
        const QByteArray second = Protocol::replyFrame("\x01"
                                                       "P1 = 4.21\n\x03ok",
                                                       0x7F, Protocol::SubRefresh);
        display.show(first, windowHtml(first));
        QTextDocument *document = browser->document();
        QSignalSpy changes(document, &QTextDocument::contentsChange);
        QSignalSpy layouts(document->documentLayout(), &QAbstractTextDocumentLayout::update);

        // The same text as the refresh's reply: the header and the CRC differ, the page does not.
        const QByteArray again = Protocol::replyFrame("\x01"
                                                      "P1 = 4.20\n\x03ok",
                                                      0x7F, Protocol::SubRefresh);
        display.show(again, windowHtml(again));
        QCOMPARE(browser->document(), document);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(layouts.count(), 0);

        display.show(second, windowHtml(second));
        QVERIFY(changes.count() > 0);
        QVERIFY(browser->toPlainText().contains(QStringLiteral("4.21")));
        display.show(first, windowHtml(first));
        QVERIFY(browser->toPlainText().contains(QStringLiteral("4.20")));

        // After something else was put into the browser, reset() makes the same page show again.
        browser->setHtml(QStringLiteral("<p>other</p>"));
        display.reset();
        display.show(first, windowHtml(first));
        QVERIFY(browser->toPlainText().contains(QStringLiteral("4.20")));
    }

    // Without a frame, the HTML is shown as it is.
    void htmlWithoutFrame()
    {
        auto browser = makeBrowser();
        PageDisplay display(browser.get());
        display.show(QByteArray(), QStringLiteral("<p>only <b>html</b></p>"));
        QCOMPARE(browser->toPlainText(), QStringLiteral("only html"));
    }
};

QTEST_MAIN(TestPageDisplay)
#include "tst_pagedisplay.moc"
