#pragma once

#include "exchangeerror.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The wire protocol: pure functions on bytes, no I/O.
namespace Protocol {

constexpr char Command = 0x42;
constexpr int RequestSize = 5;
// Header (address, command, sub-command) before the page text, CRC after it.
constexpr int ReplyHeaderSize = 3;
constexpr int CrcSize = 2;

// Exchange modes chosen by the window's buttons.
enum Mode { PreviousPage = 1, NextPage = 2, Refresh = 3 };

// Sub-commands carried in byte 2 of a request.
enum SubCommand : char { SubRefresh = 0x00, SubNext = 0x01, SubPrevious = 0x02 };

// CRC-16/MODBUS (reflected polynomial 0xA001, initial value 0xFFFF, no final XOR). crc carries the register on
// from bytes that came before data.
quint16 crc16(const char *data, int len, quint16 crc = 0xFFFF);

// Appends the CRC of everything in frame, low byte first.
void appendCrc(QByteArray &frame);

// The sub-command that a mode asks for; modes other than 1, 2, 3 ask for a refresh.
char subCommand(int mode);

// The five-byte request: low eight bits of the address, 0x42, the mode's sub-command, CRC low, CRC high.
QByteArray requestFrame(int address, int mode);

// A reply frame as a device sends it: address, 0x42, the sub-command, the page text, CRC low byte first.
QByteArray replyFrame(const QByteArray &text, char address = 0x7F, char sub = SubNext);

// The smallest reply that is a page: the 3 header bytes and the CRC around an empty text.
constexpr int MinReplySize = ReplyHeaderSize + CrcSize;

// A reply is good when it holds at least a header and a CRC, and its CRC, taken over all its bytes including the
// trailing CRC, is 0.
bool replyAccepted(const char *data, int len);

// How many leading bytes of a reply are the request heard back (a two-wire line hears itself): RequestSize when
// the reply starts with the request, else 0.
int echoLength(const QByteArray &request, const char *data, int len);

// What the bytes collected for a request hold. The one place that decides whether a reply is a page.
struct Reply {
    enum Verdict {
        Nothing,     // no byte came
        Page,        // a page frame: length bytes from offset
        EchoOnly,    // the request heard back, and nothing after it
        BadChecksum, // bytes came, but no page checks among them; offset and length name what was judged
    };
    Verdict verdict = Nothing;
    int offset = 0; // RequestSize when an echo of the request was dropped before the page
    int length = 0;
};
// The bytes as a whole are a page when they check, whatever their first bytes are, unless they are the request
// and nothing else. Only when they do not check and they start with the request are those bytes taken for an
// echo and the rest judged on its own.
Reply judgeReply(const QByteArray &request, const char *data, int len);

// What an exchange's collected bytes come to, the one place that names its outcome: no error and the page's frame
// in *frame, or the failure. lineError is what the line itself told (ExchangeError() when it told nothing): a reply
// longer than a reply may be is never a page, and a line that went away or took no request says more than what
// little came before. When the request's own bytes alone came back, the failure is EchoOnly and *frame holds them:
// they check as a frame, a device's empty page. where names the line in the failures made here.
ExchangeError outcome(const QByteArray &request, const char *data, int len, const ExchangeError &lineError,
                      const QString &where, QByteArray *frame);

// What the header of an accepted reply says that does not fit the request it answers, for the operator: "The
// reply's header names address 5", "... names command 0xC2", "... names sub-command 0x02", joined by "; " when
// several differ; empty when address, command and sub-command match. Such a page is still shown: only its CRC
// decides that.
QString headerNote(const QByteArray &request, const QByteArray &frame);

// Bytes as hex pairs separated by blanks; longer than limit bytes: the first 16, " ... ", the last 2 and, unless
// the caller says the count itself, the count, e.g. "7f 42 01 ... 3a 9c (57 bytes)".
QString hexBytes(const QByteArray &bytes, int limit = 256, bool withCount = true);

} // namespace Protocol
