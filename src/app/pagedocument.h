#pragma once

#include "page.h"

#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QVector>

#include <optional>

class QFontMetricsF;

// What the rich-text importer makes of the window's HTML for a page, as rules the page display builds its document
// by: the text it stores, the paragraph's format, each colour code's character format, and which characters of a
// document built before change when the page changes.
namespace PageDocument {

// The format property that marks the line separators the display puts in, so that copying leaves them out.
constexpr int AddedBreak = QTextFormat::UserProperty + 1;

// The decoded runs' text as the importer stores it: blanks ("&nbsp;") as no-break spaces, line feeds ("<br>") as
// line separators, and the white space that is left (CR, VT and FF) collapsed as in any HTML paragraph.
QVector<Page::Run> documentRuns(QVector<Page::Run> runs);

// The paragraph's format: what the importer gives "<p align=center>" around the page's text.
QTextBlockFormat blockFormat(bool anyText);

// The characters' format for a colour code; code 0 (text before any code) keeps the browser's own colours.
QTextCharFormat codeFormat(int code);

// Characters of the document shown to replace: from and to are positions in the paragraph as shown (the separators
// put in counted), text takes code's format.
struct Change {
    int from = 0;
    int to = 0;
    int code = 0;
    QString text;

    bool operator==(const Change &other) const
    {
        return from == other.from && to == other.to && code == other.code && text == other.text;
    }
};

// Past this many changed stretches a page is built anew rather than patched.
constexpr int MostChanges = 256;

// What turns the paragraph shown (the document runs shown, with line separators put in at breaks) into the one of
// runs, when only letters and digits changed into others of the same width: the page keeps its break opportunities
// and every line its width, so the breaks put in stay right. Each change stops at a break put in. No value: the page
// is to be built anew (another colour, another size, another kind of character, too many changes).
std::optional<QVector<Change>> diff(const QVector<Page::Run> &shown, const QVector<int> &breaks,
                                    const QVector<Page::Run> &runs, const QFontMetricsF &metrics);

} // namespace PageDocument
