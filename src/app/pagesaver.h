#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

class QMimeData;

// A page as it leaves the window: into a file (the page's own HTML, its text as quilvex-cli prints it, or the
// display's picture) or onto the clipboard. Everything here works from the reply frame and its HTML, never from
// the display's document, which holds line separators of its own where it wraps long lines. The page's HTML is
// made from the frame when it is needed: it takes well under a millisecond, and nothing keeps it.
namespace PageSaver {

enum class Format { Html, Text, Png };

// The format a file name's suffix names (.html and .htm, .txt, .png, in any case); fallback for any other.
Format formatOf(const QString &fileName, Format fallback);
// The suffix a file of the format gets when its name has none.
QString suffix(Format format);

// The page's text as UTF-8, exactly as `quilvex-cli --format text` prints it without colour: every control
// character but the line break shown as "?", and a line break at the end.
QByteArray text(const QByteArray &frame);

// Writes the page in the format: the frame's HTML (Page::html) as UTF-8, text(frame), or picture as PNG. The file is
// replaced whole or not at all, and a new one gets the user's default permissions. On failure error says why.
bool save(const QString &fileName, Format format, const QByteArray &frame, const QImage &picture, QString *error);

// The whole page for the clipboard: its text (as text(), without the line break added at its end) and its HTML.
QMimeData *mimeData(const QByteArray &frame);

} // namespace PageSaver
