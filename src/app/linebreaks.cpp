#include "linebreaks.h"

#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace LineBreaks {

namespace {

// The text with a line separator added at each break opportunity (so that every stretch without one starts a line
// of its own); origin maps its characters back to the text (-1 for the separators added).
struct Probe {
    QString text;
    QVector<int> origin;
};

Probe makeProbe(const QString &text)
{
    Probe probe;
    probe.text.reserve(text.size() + 16);
    probe.origin.reserve(text.size() + 16);
    const auto append = [&](int from, int to) {
        probe.text.append(text.constData() + from, to - from);
        for (int i = from; i < to; ++i)
            probe.origin.append(i);
    };
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    int done = 0;
    for (int at = finder.toNextBoundary(); at > 0 && at < text.size(); at = finder.toNextBoundary()) {
        append(done, at);
        done = at;
        if (text.at(at - 1) != QChar(QChar::LineSeparator)) {
            probe.text.append(QChar(QChar::LineSeparator));
            probe.origin.append(-1);
        }
    }
    append(done, text.size());
    return probe;
}

// stretchBreaks() of the probe. minLines, when given, gets the fewest lines of lineWidth that the text needs however
// it is broken, and lineHeight the height of its lines.
QVector<int> probeBreaks(const Probe &probe, const QFont &font, qreal width, qreal lineWidth = 0,
                         qreal *minLines = nullptr, qreal *lineHeight = nullptr)
{
    QTextLayout layout(probe.text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
        line.setLineWidth(width);
    layout.endLayout();

    if (minLines) {
        const auto endsWithPageSeparator = [&](int end) {
            return end > 0 && probe.text.at(end - 1) == QChar(QChar::LineSeparator) && probe.origin.at(end - 1) >= 0;
        };
        qreal lines = 0;
        qreal height = 0;
        qreal lineSoFar = 0; // the width of the text's line (between its own separators) so far
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            height = i == 0 ? line.height() : std::min(height, line.height());
            lineSoFar += line.naturalTextWidth();
            if (i == layout.lineCount() - 1 || endsWithPageSeparator(line.textStart() + line.textLength())) {
                lines += std::max(1.0, std::ceil(lineSoFar / lineWidth));
                lineSoFar = 0;
            }
        }
        *minLines = lines;
        *lineHeight = height;
    }

    QVector<int> breaks;
    for (int i = 0; i + 1 < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const int end = line.textStart() + line.textLength();
        const QChar last = probe.text.at(end - 1);
        // A line that ends at a separator ends there in the browser too. White space at the end of a wrapped line
        // hangs beyond its width, where a separator after it would make it count: the browser breaks that line
        // itself, searching no further than the next separator. A no-break space (what a blank becomes) is a
        // letter to the layout: it does not hang, and a line ending in one gets its separator like any other.
        if (last == QChar(QChar::LineSeparator) || (last.isSpace() && last.decompositionTag() != QChar::NoBreak) ||
            probe.origin.at(end) < 0)
            continue;
        breaks.append(probe.origin.at(end));
    }
    return breaks;
}

// The height of the lines as the browser lays out text that no longer has a stretch wider than a line.
qreal wrappedHeight(const QString &text, const QFont &font, qreal width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(width);
        height += line.height();
    }
    layout.endLayout();
    return height;
}

} // namespace

QVector<int> stretchBreaks(const QString &text, const QFont &font, qreal width)
{
    return probeBreaks(makeProbe(text), font, width);
}

QVector<int> wrapBreaks(const QString &text, const QFont &font, const Room &room)
{
    const Probe probe = makeProbe(text);
    qreal minLines = 0;
    qreal lineHeight = 0;
    const QVector<int> narrow = probeBreaks(probe, font, room.lineWidthWithBar, room.lineWidth, &minLines, &lineHeight);
    // The text on lines of the wider width, however broken, takes more lines than fit: the bar shows.
    if (minLines * lineHeight + room.around > room.height)
        return narrow;
    const QVector<int> wide = probeBreaks(probe, font, room.lineWidth);
    if (wrappedHeight(withBreaks(text, wide), font, room.lineWidth) + room.around <= room.height)
        return wide;
    return narrow;
}

QString withBreaks(const QString &text, const QVector<int> &breaks)
{
    QString broken;
    broken.reserve(text.size() + breaks.size());
    int from = 0;
    for (const int at : breaks) {
        broken.append(text.constData() + from, at - from);
        broken.append(QChar(QChar::LineSeparator));
        from = at;
    }
    broken.append(text.constData() + from, text.size() - from);
    return broken;
}

} // namespace LineBreaks
