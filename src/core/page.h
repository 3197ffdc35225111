#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>
#include <QtGlobal>

// The 64 letters U+0410..U+044F, in the order Windows-1251 gives them to the bytes 0xC0..0xFF.
extern const QString cyrillicLetters;

// A device page's text decoded once, for every way of showing it (the window's HTML, plain text, a terminal,
// JSON). Pure: bytes in, runs out, no I/O and nothing from QtGui.
namespace Page {

// A colour as 0xRRGGBB.
using Rgb = quint32;

struct Colours {
    Rgb foreground;
    Rgb background;
};

// The device marks its text with five codes, 0x01 to 0x05. Each sets the text and background colours for what follows
// it: the odd codes 1 and 3 put blue (1) or green (3) text on white, the even ones 2 and 4 the same two on a pale
// grey, and 5 dark olive on that grey. colours() gives their exact values.
constexpr int FirstColourCode = 0x01;
constexpr int LastColourCode = 0x05;
Colours colours(int code);
// A colour as HTML and CSS write it, "#rrggbb" in lower case.
QString colourName(Rgb rgb);

// What one byte of page text means.
enum class ByteClass {
    Colour,    // 0x01..0x05: the text after it takes that code's colours
    Stop,      // 0x07: nothing after it is shown
    LineBreak, // 0x0A
    Blank,     // 0x20
    Less,      // 0x3C, the less-than sign
    Ascii,     // any other byte 0x0B..0x7F: that character
    Unknown,   // 0x80..0xBF: shown as "?"
    Cyrillic,  // 0xC0..0xFF: a letter of cyrillicLetters
    Nothing,   // 0x00, 0x06, 0x08, 0x09: no trace
};
ByteClass classify(uchar b);

// The character a text byte stands for: '\n' for a line break, ' ' for a blank, '?' for 0x80..0xBF, the Cyrillic
// letter for 0xC0..0xFF. Null for bytes that stand for no character (colour codes, stop, no-trace bytes).
QChar character(uchar b);

// A stretch of text shown in one colour code. Every colour code starts a run, even when the run stays empty, so
// the runs hold every code the device sent. code is 0 for the text before the first code (the display's own
// colours).
struct Run {
    int code = 0;
    QString text;
};

// Decodes page text (the bytes between a reply's header and its CRC) up to a stop code.
QVector<Run> decodeText(const char *text, int len);
// Decodes the text of a whole reply frame: 3 header bytes, the text, 2 CRC bytes. Frames of 5 bytes or fewer
// hold no text.
QVector<Run> decodeFrame(const char *frame, int len);

// The page as the window shows it: a complete HTML document whose head and tail are always present. Each code
// opens two spans (closing the previous code's two), line breaks become "<br>", and "<", "&" and blanks are
// escaped.
QString html(const QVector<Run> &runs);

// The runs' text joined, without colours.
QString plainText(const QVector<Run> &runs);

// The page for a terminal. With colour, each code's text takes its colours as 24-bit foreground and background
// ("\e[38;2;R;G;Bm\e[48;2;R;G;Bm"), and a reset ("\e[0m") ends each coloured stretch: at the next code, before
// each line break and at the end. Text before the first code keeps the terminal's own colours. Without colour it
// is plainText().
QString ansiText(const QVector<Run> &runs, bool colour);

// A reply frame as text a terminal or an editor can take safely: ansiText() of its runs, with every control
// character other than the line feed (ESC, CR, the other C0 bytes, DEL) shown as "?", as 0x80..0xBF are, so
// that a device's bytes cannot rename, clear or overwrite a terminal; it ends with a line break.
QString terminalText(const QByteArray &frame, bool colour);

} // namespace Page
