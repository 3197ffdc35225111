#include "pagedocument.h"

#include <QColor>
#include <QFontMetricsF>

#include <algorithm>
#include <utility>

namespace PageDocument {

namespace {

// The white space the importer collapses that a page's document text can hold: blanks are no-break spaces and line
// feeds line separators by then, and the decoder drops tabs.
bool collapsible(QChar c)
{
    return c.unicode() >= 0x0B && c.unicode() <= 0x0D;
}

// As the importer reads a paragraph with white-space: normal (the window's HTML has no 'p { white-space: pre-wrap }'
// in its head): each stretch of white space becomes one blank, or none at the start of the paragraph and after a
// line break. White space before a line break stays, and the colour spans' edges neither start nor end a stretch.
void collapseWhiteSpace(QVector<Page::Run> &runs)
{
    bool lineStart = true; // nothing but collapsed white space since the paragraph's start or a line break
    bool blank = false;    // white space already given its blank since the last character kept
    for (Page::Run &run : runs) {
        if (std::none_of(run.text.cbegin(), run.text.cend(), collapsible)) {
            if (!run.text.isEmpty()) {
                lineStart = run.text.back() == QChar(QChar::LineSeparator);
                blank = false;
            }
            continue;
        }
        QString text;
        text.reserve(run.text.size());
        for (const QChar c : std::as_const(run.text)) {
            if (!collapsible(c)) {
                text += c;
                lineStart = c == QChar(QChar::LineSeparator);
                blank = false;
            } else if (!lineStart && !blank) {
                text += QLatin1Char(' ');
                blank = true;
            }
        }
        run.text = text;
    }
}

} // namespace

QVector<Page::Run> documentRuns(QVector<Page::Run> runs)
{
    for (Page::Run &run : runs) {
        for (QChar &c : run.text) {
            if (c == QLatin1Char(' '))
                c = QChar(QChar::Nbsp);
            else if (c == QLatin1Char('\n'))
                c = QChar(QChar::LineSeparator);
        }
    }
    collapseWhiteSpace(runs);
    return runs;
}

QTextBlockFormat blockFormat(bool anyText)
{
    // Every block the importer makes is left to right; the paragraph's default margins (12 pixels above and below)
    // and its "align=center" come with its text. A paragraph without text is left the first block of the document,
    // with no indent and nothing of the paragraph's own. The properties are set in the importer's order: formats that
    // differ in it are equal to the eye but not to QTextFormat's comparison.
    QTextBlockFormat format;
    format.setLayoutDirection(Qt::LeftToRight);
    if (anyText) {
        format.setTopMargin(12);
        format.setBottomMargin(12);
        format.setAlignment(Qt::AlignHCenter);
    } else {
        format.setIndent(0);
    }
    return format;
}

QTextCharFormat codeFormat(int code)
{
    QTextCharFormat format;
    if (code == 0)
        return format; // the browser's own colours, as before any span
    const Page::Colours colours = Page::colours(code);
    format.setForeground(QColor(QRgb(colours.foreground)));
    format.setBackground(QColor(QRgb(colours.background)));
    return format;
}

std::optional<QVector<Change>> diff(const QVector<Page::Run> &shown, const QVector<int> &breaks,
                                    const QVector<Page::Run> &runs, const QFontMetricsF &metrics)
{
    if (runs.size() != shown.size())
        return std::nullopt;
    QVector<Change> changes;
    int lastRun = -1; // the run of the last change
    int at = 0;       // where the run starts in the paragraph's text (without the separators put in)
    for (int r = 0; r < runs.size(); ++r) {
        const QString &now = runs.at(r).text;
        const QString &before = shown.at(r).text;
        if (runs.at(r).code != shown.at(r).code || now.size() != before.size())
            return std::nullopt;
        for (int i = 0; i < now.size(); ++i) {
            const QChar a = before.at(i), b = now.at(i);
            if (a == b)
                continue;
            if (!a.isLetterOrNumber() || !b.isLetterOrNumber() ||
                metrics.horizontalAdvance(a) != metrics.horizontalAdvance(b) || changes.size() >= MostChanges)
                return std::nullopt;
            const int p = at + i;
            const bool breakBefore = std::binary_search(breaks.cbegin(), breaks.cend(), p);
            if (!changes.isEmpty() && changes.last().to == p && lastRun == r && !breakBefore) {
                ++changes.last().to;
                changes.last().text += b;
            } else {
                changes.append({p, p + 1, runs.at(r).code, QString(b)});
                lastRun = r;
            }
        }
        at += now.size();
    }
    // Each separator put in before a change moves it one on in the paragraph shown.
    for (Change &change : changes) {
        const int added = int(std::upper_bound(breaks.cbegin(), breaks.cend(), change.from) - breaks.cbegin());
        change.from += added;
        change.to += added;
    }
    return changes;
}

} // namespace PageDocument
