#pragma once

#include <QByteArray>

// Pages made up for trying the tool out and measuring it: the stand-in device serves them, the tests and the
// benchmarks feed them through. Kept apart from the page decoder, which knows nothing of any line.
namespace TestPages {

// How many (colour code, letter) pairs the largest page holds: as many as a reply of the link's buffer less its
// terminating byte takes around the header and the CRC (8,189 in a 16,383-byte reply).
int largestPagePairs();

// The largest page a reply holds, as it goes on the wire: largestPagePairs() pairs of a colour code and one
// letter. The codes go round 1..5 and the letters are Latin and Cyrillic (Windows-1251) in turn, so no two
// neighbours share colours or script. The last letters are replaced by ending's bytes (a counter's digits, say;
// at most one a pair), so that the text still fills the reply to the byte.
QByteArray largestText(const QByteArray &ending = QByteArray());

} // namespace TestPages
