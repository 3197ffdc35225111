#pragma once

#include "protocol.h"

#include <QByteArray>
#include <QString>

// Reply pages for the benchmarks, the same bytes on every run.
namespace BenchPages {

// Page text of exactly textBytes bytes: ASCII words, Cyrillic words (Windows-1251 0xC0..0xFF), blanks, '<', a
// line break every ~40 bytes and a colour code every ~20 bytes, as a busy device page has them.
QByteArray mixedText(int textBytes);

// Page text with exactly codes colour codes, each followed by one letter (ASCII and Cyrillic in turn) and a line
// break after every 16 codes: the page where the cost of the colour spans shows.
QByteArray codedText(int codes);

// The largest page a reply can hold (TestPages::largestText()): 8,189 (colour code, letter) pairs, 16,378 text bytes in
// a 16,383-byte frame.
QByteArray worstText();

// The reply frame a device sends for text: address, command, sub-command, text, CRC low byte first.
using Protocol::replyFrame;

// The page toHtml makes of a frame, and the same page with the colour spans left open to the end of the
// paragraph (every "</span></span>" removed), as pages were rendered before the spans were closed.
QString closedPage(const QByteArray &frame);
QString nestedPage(const QByteArray &frame);

} // namespace BenchPages
