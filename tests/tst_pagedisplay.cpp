// The window's page display: the document it builds from a reply frame holds exactly what the browser makes of
// the page's HTML, wraps every line within the browser's width where the browser would (or between letters where
// the browser's own layout does not wrap), and a page shown again costs nothing. Run under two monospace fonts with
// different metrics: Liberation Mono (Courier New's) and DejaVu Sans Mono, as scripts/setup installs them.

#include "mythread.h"
#include "page.h"
#include "pagedisplay.h"
#include "pagedocument.h"
#include "protocol.h"
#include "testpages.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

#if defined(__SANITIZE_ADDRESS__)
#define QUILVEX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILVEX_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

const QString LiberationMono = QStringLiteral("Liberation Mono");
const QString DejaVuSansMono = QStringLiteral("DejaVu Sans Mono");

// The browser as the window has it (by default 261 pixels wide), in the font named.
std::unique_ptr<QTextBrowser> makeBrowser(int width = 261, const QString &family = DejaVuSansMono)
{
    auto browser = std::make_unique<QTextBrowser>();
    QFont font(family, 14);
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

// Where the document's layout starts its lines, other than at its blocks' starts and after the page's own line
// separators: where it wraps. Positions in the document.
QVector<int> wrapStarts(const QTextDocument *document, const QVector<int> &added)
{
    QVector<int> starts;
    const QString text = document->toRawText();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        for (int i = 1; i < layout->lineCount(); ++i) {
            const int at = block.position() + layout->lineAt(i).textStart();
            if (text.at(at - 1) != QChar(QChar::LineSeparator) || added.contains(at - 1))
                starts.append(at);
        }
    }
    return starts;
}

// The layout's line that holds position, or an invalid line.
QTextLine lineAt(const QTextDocument *document, int position)
{
    const QTextBlock block = document->findBlock(position);
    return block.layout()->lineForTextPosition(position - block.position());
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
        QTest::addColumn<QString>("family");  // the browser's font
        QTest::addColumn<QByteArray>("text"); // page text as on the wire
        QTest::addColumn<int>("width");       // the browser's
        for (const QString &family : {LiberationMono, DejaVuSansMono}) {
            const auto row = [&family](const char *name, const QByteArray &text, int width = 261) {
                QTest::addRow("%s: %s", qPrintable(family), name) << family << text << width;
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
            row("a code before every letter", pairs);

            // Lines wider than the browser, where the display breaks them itself, at other widths too.
            const QByteArray largest = TestPages::largestText();
            row("the largest page", largest);
            row("the largest page, narrower", largest, 200);
            row("the largest page, wider", largest, 300);
            row("a code before every letter, wider", pairs, 300);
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
                261);
            row("break opportunities far apart",
                repeat("\x02\xD1\xD2\xC0\xCD\xD6\xC8\xDF"
                       "abcdefghijklmnopqrstuvwxyz\xE0\xE1\xE2\xE3\xE4\xE5-\x05"
                       "0123456789ABCDEF/",
                       3000),
                200);
            row("blanks between letters in a long line",
                repeat("\x01"
                       "ab cd\x02"
                       "ef  gh\x03ij   kl\x04\xC0 \xC1",
                       3000),
                261);
            row("a blank at the start of every code", repeat("\x01 A\x02 \xC1\x03 b\x04  \xE2\x05 c", 3000));
            row("blanks where lines wrap",
                repeat("\x01"
                       "abcdefghijklmnopqrs     ",
                       3000),
                261);
            row("one blank where lines wrap",
                repeat("\x02"
                       "abcdefghijklmnopqrst ",
                       3000),
                261);
            row("line feeds among long lines",
                repeat("\x03"
                       "abcdefghijklmnopqrstuvwxyz\xC0\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9"
                       "abcdefghij\n\x04"
                       "short\n\n",
                       3000),
                261);
            row("CR between long stretches",
                repeat("\x05"
                       "abcdefghijklmnopqrstuvwxyz\xE0\xE1\xE2\xE3\r\x01"
                       "ABCDEFGHIJKLMNOPQRSTUVWXYZ?<&\r\r",
                       3000),
                261);
            row("question marks, less-than and ampersands",
                repeat("\x02"
                       "a<b&c?\x80\x03"
                       "d&e<f\xBF",
                       3000),
                261);
            row("a code before every blank", repeat("\x01 \x02 \x03 \x04 \x05 ", 3000));
            row("a code, a letter and a blank", repeat("\x01"
                                                       "a \x02\xC1 \x03"
                                                       "b \x04\xE2 \x05"
                                                       "c ",
                                                       3000));
            row("blanks only", QByteArray(3000, ' '));
            row("short lines with hyphens", repeat("\x02"
                                                   "ab-c\n",
                                                   3000));
            row("the largest page, wide", largest, 400);
            row("a long line that fits without the scroll bar", repeat("\x01"
                                                                       "abcdefghij",
                                                                       60));
            row("a long line just taller than the browser", repeat("\x01"
                                                                   "abcdefghij\x02\xC0\xC1",
                                                                   130));
        }
    }

    // The display and the browser's own reading of the window's HTML (as it is, and with every code's spans left
    // open) give the same document: text, paragraph and every character's colours, but for the line separators the
    // display puts in. Every line of the display fits the browser's width (no horizontal scroll bar) and wraps
    // where the browser wraps, or, where the browser's own layout leaves a line wider than the browser, at a break
    // opportunity or between letters of a stretch without one that is wider than a line. Where the browser's lines
    // fit, the picture is the browser's.
    void sameAsHtml()
    {
        QFETCH(QString, family);
        QFETCH(QByteArray, text);
        QFETCH(int, width);
#ifdef QUILVEX_ADDRESS_SANITIZER
        // The browser's own reading of a page this long takes minutes with every allocation's stack recorded; the
        // normal build compares these pages, this one watches the display's memory on all the others.
        if (text.size() > 4000)
            QSKIP("a page this long is compared in the build without AddressSanitizer");
#endif
        auto built = makeBrowser(width, family);
        if (QFontInfo(built->font()).family() != family)
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/setup installs it)").arg(family)));
        const QByteArray frame = Protocol::replyFrame(text, 0x7F, Protocol::SubRefresh);

        PageDisplay display(built.get());
        display.show(frame, windowHtml(frame));
        const QImage mineImage = built->grab().toImage();
        const Content shown = content(built->document());
        // No horizontal scroll bar: every line is within the width, but for a glyph's overhang of a fraction.
        QCOMPARE(built->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(built->document()->size().width() < built->viewport()->width() + 1);

        // The nested spans take the browser seconds on the long pages; the short ones show that both markups give
        // the same document.
        QStringList markups{windowHtml(frame)};
        if (text.size() < 1000)
            markups << nestedHtml(frame);
        for (const QString &html : std::as_const(markups)) {
            auto parsed = makeBrowser(width, family);
            parsed->setHtml(html);
            const QImage theirImage = parsed->grab().toImage();
            const Content theirs = content(parsed->document());
            Content mine = shown;
            const QVector<int> added = takeAddedSeparators(mine, theirs.text);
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

            // Each line the display wraps, as a position in the HTML's text.
            QVector<int> addedInDocument;
            for (int i = 0; i < added.size(); ++i)
                addedInDocument.append(added.at(i) + i);
            const QVector<int> starts = wrapStarts(built->document(), addedInDocument);
            const bool browserFits = parsed->horizontalScrollBar()->maximum() == 0;
            QTextBoundaryFinder opportunities(QTextBoundaryFinder::Line, theirs.text);
            const QFontMetricsF metrics(built->document()->defaultFont());
            for (const int start : starts) {
                const int at = start - int(std::lower_bound(addedInDocument.cbegin(), addedInDocument.cend(), start) -
                                           addedInDocument.cbegin());
                const QString where = QStringLiteral("a line wrapped at %1").arg(at);
                QVERIFY2(lineAt(built->document(), start).naturalTextWidth() <=
                             lineAt(built->document(), start).width() + 0.5,
                         qPrintable(where + QStringLiteral(" is wider than the browser")));
                if (startsLine(parsed->document(), at))
                    continue;
                // The browser does not break here: only where its own layout leaves the line wider than it.
                const QTextLine theirLine = lineAt(parsed->document(), at);
                QVERIFY2(!browserFits && theirLine.naturalTextWidth() > lineAt(built->document(), start).width(),
                         qPrintable(where + QStringLiteral(", where the browser does not break")));
                opportunities.setPosition(at);
                if (opportunities.isAtBoundary())
                    continue;
                const int from = opportunities.toPreviousBoundary();
                opportunities.setPosition(at);
                const int to = opportunities.toNextBoundary();
                QVERIFY2(metrics.horizontalAdvance(theirs.text.mid(from, to - from)) >
                             lineAt(built->document(), start).width(),
                         qPrintable(where + QStringLiteral(", inside a stretch that fits a line")));
            }
            if (browserFits) {
                QCOMPARE(starts.size(), wrapStarts(parsed->document(), {}).size());
                QCOMPARE(theirImage, mineImage);
            }
        }
    }

    // Copying the page, or the browser's selection of it, gives the page's text: its own line breaks, blanks as
    // blanks, and none of the separators the display put in.
    void copyLeavesOutAddedSeparators_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("the largest page") << TestPages::largestText();
        QTest::newRow("long lines with line feeds and blanks")
            << QByteArray("\x01"
                          "abcdefghijklmnopqrstuvwxyz0123456789abcdef"
                          "ghij\n\x02  \xC0\xC1\xC2 x\n\x03"
                          "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCDEF");
    }

    void copyLeavesOutAddedSeparators()
    {
        QFETCH(QByteArray, text);
        auto browser = makeBrowser();
        PageDisplay display(browser.get());
        const QByteArray frame = Protocol::replyFrame(text, 0x7F, Protocol::SubRefresh);
        display.show(frame, windowHtml(frame));
        const QString page = Page::plainText(Page::decodeFrame(frame.constData(), frame.size()));
        QVERIFY(browser->document()->toRawText().count(QChar(QChar::LineSeparator)) > page.count(QLatin1Char('\n')));

        QCOMPARE(display.plainText(), page);
        browser->selectAll();
        QCOMPARE(display.selectedText(), page);
        const std::unique_ptr<QMimeData> data(display.createMimeDataFromSelection());
        QCOMPARE(data->text(), page);
        QTextDocument pasted;
        pasted.setHtml(data->html());
        QCOMPARE(pasted.toPlainText(), page);

        // Ctrl+C in the browser, as the operator copies.
        QGuiApplication::clipboard()->clear();
        QTest::keySequence(browser.get(), QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), page);

        // Part of a line.
        QTextCursor part(browser->document());
        part.setPosition(3);
        part.setPosition(40, QTextCursor::KeepAnchor);
        browser->setTextCursor(part);
        QCOMPARE(display.selectedText(),
                 page.mid(3, 40 - 3 - browser->document()->toRawText().left(40).count(QChar(QChar::LineSeparator)) +
                                 page.left(40).count(QLatin1Char('\n'))));
    }

    // A page that differs from the one shown in a few letters or digits is patched in place: the document changes
    // only there, and holds what it would hold had the page been shown afresh. Other changes build it anew.
    void changedPagePatchedInPlace_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("a counter at the end of the largest page")
            << TestPages::largestText("000001") << TestPages::largestText("000002") << true;
        QTest::newRow("letters in a short page")
            << QByteArray("\x01P1 = 4.20\n\x03ok") << QByteArray("\x01P1 = 4.31\n\x03ok") << true;
        QTest::newRow("a letter becomes a blank")
            << TestPages::largestText("000001") << TestPages::largestText("0 0001") << false;
        QTest::newRow("a letter becomes a hyphen")
            << TestPages::largestText("000001") << TestPages::largestText("000-01") << false;
        QTest::newRow("another colour") << QByteArray("\x01P1\x02ok") << QByteArray("\x01P1\x03ok") << false;
        QTest::newRow("a letter more") << QByteArray("\x01P1\x02ok") << QByteArray("\x01P12\x02ok") << false;
    }

    void changedPagePatchedInPlace()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(bool, inPlace);
        auto browser = makeBrowser();
        PageDisplay display(browser.get());
        const QByteArray firstFrame = Protocol::replyFrame(first, 0x7F, Protocol::SubRefresh);
        const QByteArray secondFrame = Protocol::replyFrame(second, 0x7F, Protocol::SubRefresh);
        display.show(firstFrame, windowHtml(firstFrame));
        const QTextDocument *document = browser->document();
        const int size = document->characterCount();
        QSignalSpy changes(document, &QTextDocument::contentsChange);
        display.show(secondFrame, windowHtml(secondFrame));
        QVERIFY(!changes.isEmpty());
        int changed = 0;
        for (const QList<QVariant> &change : std::as_const(changes))
            changed += change.at(2).toInt();
        QCOMPARE(changed < second.size() / 2, inPlace);
        if (inPlace)
            QCOMPARE(browser->document()->characterCount(), size);

        auto fresh = makeBrowser();
        PageDisplay freshDisplay(fresh.get());
        freshDisplay.show(secondFrame, windowHtml(secondFrame));
        const Content patched = content(browser->document());
        const Content built = content(fresh->document());
        QCOMPARE(patched.text, built.text);
        QCOMPARE(patched.blocks, built.blocks);
        QVERIFY(patched.chars == built.chars);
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

    // The document text the display builds from, against the browser's reading of the window's HTML for every page
    // of up to five bytes of letters, blanks, line feeds, the white space the importer collapses (CR, VT, FF) and a
    // colour code: the same characters, each in the same format.
    void documentRunsAsHtml()
    {
        const QByteArray alphabet("a \n\r\x0b\x0c\x02");
        QByteArray text;
        const std::function<void(int)> check = [&](int left) {
            const QVector<Page::Run> runs = Page::decodeText(text.constData(), text.size());
            QTextDocument parsed;
            parsed.setHtml(Page::html(runs));
            QString theirs;
            QVector<QMap<int, QVariant>> theirFormats;
            for (QTextBlock block = parsed.begin(); block.isValid(); block = block.next()) {
                for (auto it = block.begin(); !it.atEnd(); ++it) {
                    theirs += it.fragment().text();
                    for (int i = 0; i < it.fragment().length(); ++i)
                        theirFormats.append(it.fragment().charFormat().properties());
                }
            }
            QString mine;
            QVector<QMap<int, QVariant>> myFormats;
            for (const Page::Run &run : PageDocument::documentRuns(runs)) {
                mine += run.text;
                for (int i = 0; i < run.text.size(); ++i)
                    myFormats.append(PageDocument::codeFormat(run.code).properties());
            }
            const QString page = QString::fromLatin1(text.toPercentEncoding());
            QVERIFY2(mine == theirs, qPrintable(QStringLiteral("the text of \"%1\"").arg(page)));
            QVERIFY2(myFormats == theirFormats, qPrintable(QStringLiteral("the colours of \"%1\"").arg(page)));
            if (left == 0)
                return;
            for (const char byte : alphabet) {
                text.append(byte);
                check(left - 1);
                text.chop(1);
                if (QTest::currentTestFailed())
                    return;
            }
        };
        check(5);
    }

    // What patching the page shown takes: the changed letters and digits as positions in the paragraph shown (the
    // separators put in counted), or a new document.
    void diff_data()
    {
        QTest::addColumn<QString>("family");   // whose metrics tell widths
        QTest::addColumn<QByteArray>("shown"); // page text as on the wire
        QTest::addColumn<QVector<int>>("breaks");
        QTest::addColumn<QByteArray>("now");
        QTest::addColumn<QStringList>("changes"); // "from-to code text", or "rebuild"
        const QStringList rebuild{QStringLiteral("rebuild")};
        const auto row = [](const char *name, const QByteArray &shown, const QByteArray &now,
                            const QStringList &changes, const QVector<int> &breaks = {},
                            const QString &family = DejaVuSansMono) {
            QTest::newRow(name) << family << shown << breaks << now << changes;
        };
        const QByteArray reading("\x01P1 = 4.20\n\x03ok");
        const QByteArray newReading("\x01P1 = 4.31\n\x03ok");
        row("nothing changed", reading, reading, {});
        row("neighbouring digits: one change", reading, newReading, {QStringLiteral("7-9 1 31")});
        row("a break put in between them: two", reading, newReading,
            {QStringLiteral("7-8 1 3"), QStringLiteral("9-10 1 1")}, {8});
        row("breaks put in before a change move it on", reading, "\x01P1 = 4.21\n\x03ok", {QStringLiteral("10-11 1 1")},
            {2, 5});
        row("a break put in where a change starts", reading, newReading, {QStringLiteral("8-10 1 31")}, {7});
        row("neighbours in two runs: two",
            "\x01"
            "ab\x02"
            "cd",
            "\x01"
            "ax\x02yd",
            {QStringLiteral("1-2 1 x"), QStringLiteral("2-3 2 y")});
        row("letters apart: two",
            "\x01"
            "abcd",
            "\x01xbcy", {QStringLiteral("0-1 1 x"), QStringLiteral("3-4 1 y")});
        row("text before the first code",
            "ab\x01"
            "cd",
            "xb\x01"
            "cd",
            {QStringLiteral("0-1 0 x")});
        row("Cyrillic letters", "\x04\xC0\xC1", "\x04\xC0\xC2", {QStringLiteral("1-2 4 ") + QChar(0x0412)});
        row("digits of the same width in a proportional font", "\x01x 123", "\x01x 124", {QStringLiteral("4-5 1 4")},
            {}, QStringLiteral("DejaVu Sans"));
        row("a wider letter in a proportional font", "\x01iii", "\x01imi", rebuild, {}, QStringLiteral("DejaVu Sans"));
        row("another colour",
            "\x01"
            "ab",
            "\x02"
            "ab",
            rebuild);
        row("a letter more",
            "\x01"
            "ab",
            "\x01"
            "abc",
            rebuild);
        row("a code more",
            "\x01"
            "ab",
            "\x01"
            "ab\x02",
            rebuild);
        row("a letter becomes a blank",
            "\x01"
            "abc",
            "\x01"
            "a c",
            rebuild);
        row("a blank becomes a letter",
            "\x01"
            "a c",
            "\x01"
            "abc",
            rebuild);
        row("a digit becomes a hyphen",
            "\x01"
            "000001",
            "\x01"
            "000-01",
            rebuild);
        row("a line feed becomes a letter",
            "\x01"
            "a\nb",
            "\x01"
            "axb",
            rebuild);
        QByteArray apart, changed;
        QStringList most;
        for (int i = 0; i < PageDocument::MostChanges; ++i) {
            apart += "a.";
            changed += "b.";
            most << QStringLiteral("%1-%2 1 b").arg(2 * i).arg(2 * i + 1);
        }
        row("as many changes as are patched", "\x01" + apart, "\x01" + changed, most);
        row("a change more", "\x01" + apart + "a", "\x01" + changed + "b", rebuild);
    }

    void diff()
    {
        QFETCH(QString, family);
        QFETCH(QByteArray, shown);
        QFETCH(QVector<int>, breaks);
        QFETCH(QByteArray, now);
        QFETCH(QStringList, changes);
        const QFont font(family, 14);
        if (QFontInfo(font).family() != family)
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/setup installs it)").arg(family)));
        const auto runs = [](const QByteArray &text) {
            return PageDocument::documentRuns(Page::decodeText(text.constData(), text.size()));
        };
        const std::optional<QVector<PageDocument::Change>> found =
            PageDocument::diff(runs(shown), breaks, runs(now), QFontMetricsF(font));
        QStringList described;
        if (!found) {
            described << QStringLiteral("rebuild");
        } else {
            for (const PageDocument::Change &change : *found)
                described
                    << QStringLiteral("%1-%2 %3 %4").arg(change.from).arg(change.to).arg(change.code).arg(change.text);
        }
        QCOMPARE(described, changes);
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
