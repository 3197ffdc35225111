// Where the page display breaks a paragraph's lines itself: inside every stretch without a break opportunity that
// is wider than a line, between the letters a layout that breaks anywhere breaks at, and for the width the page ends
// up with (beside the scroll bar when it is taller than the browser). Widths are counted in letters of a monospace
// font, under the two the window's suites use: Liberation Mono (Courier New's metrics) and DejaVu Sans Mono.

#include "linebreaks.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QTextLayout>
#include <QtTest>

namespace {

const QString LiberationMono = QStringLiteral("Liberation Mono");
const QString DejaVuSansMono = QStringLiteral("DejaVu Sans Mono");

// The window's page font.
QFont pageFont(const QString &family)
{
    QFont font(family, 14);
    font.setWeight(QFont::Bold);
    return font;
}

const QChar Nbsp(QChar::Nbsp);
const QChar Separator(QChar::LineSeparator);

QString letters(int count, char first = 'a')
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QLatin1Char(char(first + i % 26));
    return text;
}

// Half a letter of slack, so that a width of n letters holds n of them and never n + 1.
qreal lettersWide(const QFont &font, qreal count)
{
    return (count + 0.5) * QFontMetricsF(font).horizontalAdvance(QLatin1Char('a'));
}

// The font, or a skip when it is not installed.
#define REQUIRE_FONT(font)                                                                                             \
    do {                                                                                                               \
        if (QFontInfo(font).family() != (font).family())                                                               \
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/setup installs it)").arg((font).family()))); \
    } while (false)

} // namespace

class TestLineBreaks : public QObject
{
    Q_OBJECT

private slots:
    void stretchBreaks_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width"); // in letters
        QTest::addColumn<QVector<int>>("breaks");
        for (const QString &family : {LiberationMono, DejaVuSansMono}) {
            const auto row = [&family](const char *name, const QString &text, int width, const QVector<int> &breaks) {
                QTest::addRow("%s: %s", qPrintable(family), name) << family << text << width << breaks;
            };
            row("empty text", QString(), 10, {});
            row("a stretch as wide as a line", letters(10), 10, {});
            row("a letter more than a line", letters(11), 10, {10});
            row("a stretch of several lines", letters(25), 10, {10, 20});
            row("a stretch after a word starts a line of its own", QStringLiteral("ab-") + letters(25), 10, {13, 23});
            row("words that fit are the browser's to wrap", QStringLiteral("abcdef-ghi/jk-mnopqr-stuvwx"), 10, {});
            row("slashes and hyphens: only the wide stretch", QStringLiteral("abc/de-") + letters(12), 10, {17});
            row("no-break spaces are letters", letters(5) + Nbsp + letters(5, 'f') + Nbsp + letters(5, 'k'), 10, {10});
            row("a no-break space where a line ends", letters(10) + Nbsp + letters(3), 10, {10});
            // The blank hangs beyond the width: the browser breaks after it itself.
            row("a blank where a line ends", letters(10) + QLatin1Char(' ') + letters(16), 10, {21});
            row("a line separator starts a line", letters(12) + Separator + letters(12), 10, {10, 23});
            row("a line separator where a line ends", letters(10) + Separator + letters(10), 10, {});
            row("Cyrillic letters", QString(12, QChar(0x0416)) + QLatin1Char('-') + QString(4, QChar(0x0436)), 10,
                {10});
            row("a narrow line", letters(9), 4, {4, 8});
        }
    }

    // The breaks are those expected, and with them put in, the browser's own wrapping (at word boundaries or
    // anywhere) gives no line wider than the width.
    void stretchBreaks()
    {
        QFETCH(QString, family);
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(QVector<int>, breaks);
        const QFont font = pageFont(family);
        REQUIRE_FONT(font);
        const qreal lineWidth = lettersWide(font, width);

        QCOMPARE(LineBreaks::stretchBreaks(text, font, lineWidth), breaks);

        const QString broken = LineBreaks::withBreaks(text, breaks);
        QCOMPARE(broken.size(), text.size() + breaks.size());
        QCOMPARE(QString(broken).remove(Separator), QString(text).remove(Separator));
        QTextLayout layout(broken, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(lineWidth);
            QVERIFY2(line.naturalTextWidth() <= lineWidth,
                     qPrintable(QStringLiteral("the line from %1 is wider than the width").arg(line.textStart())));
        }
        layout.endLayout();
    }

    void withBreaks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVector<int>>("breaks");
        QTest::addColumn<QString>("broken");
        QTest::newRow("none") << QStringLiteral("abc") << QVector<int>{} << QStringLiteral("abc");
        QTest::newRow("inside") << QStringLiteral("abcdef") << QVector<int>{2, 4}
                                << QStringLiteral("ab") + Separator + QStringLiteral("cd") + Separator +
                                       QStringLiteral("ef");
        QTest::newRow("at the start and the end")
            << QStringLiteral("ab") << QVector<int>{0, 2} << Separator + QStringLiteral("ab") + Separator;
    }

    void withBreaks()
    {
        QFETCH(QString, text);
        QFETCH(QVector<int>, breaks);
        QFETCH(QString, broken);
        QCOMPARE(LineBreaks::withBreaks(text, breaks), broken);
    }

    void wrapBreaks_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qreal>("height"); // the viewport's, in lines
        QTest::addColumn<qreal>("around"); // what the document adds to the lines' height, in lines
        QTest::addColumn<QVector<int>>("breaks");
        // Lines of 10 letters, 8 beside the scroll bar.
        const QVector<int> wide{10, 20, 30};
        const QVector<int> narrow{8, 16, 24, 32};
        for (const QString &family : {LiberationMono, DejaVuSansMono}) {
            const auto row = [&family](const char *name, const QString &text, qreal height, qreal around,
                                       const QVector<int> &breaks) {
                QTest::addRow("%s: %s", qPrintable(family), name) << family << text << height << around << breaks;
            };
            row("fits without the scroll bar", letters(40), 4.5, 0, wide);
            row("a line taller than the viewport: beside the scroll bar", letters(40), 3.5, 0, narrow);
            row("what the document adds counts", letters(40), 4.5, 1, narrow);
            row("room to spare", letters(40), 20, 2, wide);
            // Enough room for the letters (3 lines), not for the lines the browser wraps them into (4).
            const QString words = QStringLiteral("aaaaaa-bbbbbb-") + letters(12);
            row("wrapped at words: taller than the letters alone", words, 3.5, 0, {22});
            row("wrapped at words: fits", words, 4.5, 0, {24});
            // Each line between the text's own separators takes whole lines.
            const QString lines = QStringLiteral("ab") + Separator + QStringLiteral("cd") + Separator +
                                  QStringLiteral("ef") + Separator + letters(9);
            row("short lines between separators: taller than the viewport", lines, 3.5, 0, {17});
            row("short lines between separators: fit", lines, 4.5, 0, {});
        }
    }

    void wrapBreaks()
    {
        QFETCH(QString, family);
        QFETCH(QString, text);
        QFETCH(qreal, height);
        QFETCH(qreal, around);
        QFETCH(QVector<int>, breaks);
        const QFont font = pageFont(family);
        REQUIRE_FONT(font);
        const qreal line = QFontMetricsF(font).lineSpacing();
        LineBreaks::Room room;
        room.lineWidth = lettersWide(font, 10);
        room.lineWidthWithBar = lettersWide(font, 8);
        room.height = height * line;
        room.around = around * line;
        QCOMPARE(LineBreaks::wrapBreaks(text, font, room), breaks);
    }
};

QTEST_MAIN(TestLineBreaks)
#include "tst_linebreaks.moc"
