/*
 * Builds request and reply frames and judges what came back on the line. A frame ends with its
 * CRC, low byte first, and this makes the CRC over the whole frame come out as 0; appendCrc() and
 * replyAccepted() both rest on it. outcome() brings the parts together: it weighs the line's own
 * error against the verdict of judgeReply(), which tells an echo of the request from the device's
 * answer. No state is kept between calls.
 */
#include "protocol.h"

#include <QCoreApplication>
#include <QStringList>

#include <array>

namespace Protocol {

namespace {

// Slicing-by-8: table k gives the CRC of a byte followed by k zero bytes, so eight bytes are folded into the
// register with eight independent lookups instead of eight dependent ones.
using CrcTables = std::array<std::array<quint16, 256>, 8>;

constexpr CrcTables makeCrcTables()
{
    CrcTables t{};
    for (int i = 0; i < 256; ++i) {
        quint16 crc = quint16(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
        t[0][size_t(i)] = crc;
    }
    // Each table extends the one before by one more zero byte, so they must be filled in rising
    // order, after t[0].
    for (size_t k = 1; k < t.size(); ++k)
        for (size_t i = 0; i < 256; ++i)
            t[k][i] = quint16((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
    return t;
}

constexpr CrcTables crcTables = makeCrcTables();

} // namespace

// crc is the register to start from, so data in pieces can be summed by passing each result on to
// the next call.
quint16 crc16(const char *data, int len, quint16 crc)
{
    const auto *p = reinterpret_cast<const uchar *>(data);
    const auto &t = crcTables;
    for (; len >= 8; len -= 8, p += 8) {
        // The register is two bytes wide, so only the first two bytes are mixed with it; the other
        // six go straight to their tables. p[0] has seven bytes after it and uses t[7], p[7] has
        // none and uses t[0]. A length of 13 takes one pass here and five single steps below.
        crc ^= quint16(p[0] | p[1] << 8);
        crc = quint16(t[7][crc & 0xFF] ^ t[6][crc >> 8] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^
                      t[1][p[6]] ^ t[0][p[7]]);
    }
    for (; len > 0; --len, ++p)
        crc = quint16((crc >> 8) ^ t[0][(crc ^ *p) & 0xFF]);
    return crc;
}

void appendCrc(QByteArray &frame)
{
    const quint16 crc = crc16(frame.constData(), frame.size());
    // With the low byte first the register cancels itself out: 0x1234 is sent as 34 12, the first
    // byte leaves 0x12 in the register and the second leaves 0.
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
}

char subCommand(int mode)
{
    switch (mode) {
    case PreviousPage:
        return SubPrevious;
    case NextPage:
        return SubNext;
    default:
        // Any other mode is sent as a refresh too.
        return SubRefresh;
    }
}

QByteArray requestFrame(int address, int mode)
{
    QByteArray frame;
    frame.reserve(RequestSize);
    // Only the low eight bits go out, so 256 would address device 0.
    frame.append(char(address & 0xFF));
    frame.append(Command);
    frame.append(subCommand(mode));
    appendCrc(frame);
    return frame;
}

QByteArray replyFrame(const QByteArray &text, char address, char sub)
{
    QByteArray frame;
    frame.reserve(ReplyHeaderSize + text.size() + CrcSize);
    frame.append(address).append(Command).append(sub).append(text);
    appendCrc(frame);
    return frame;
}

bool replyAccepted(const char *data, int len)
{
    return len >= MinReplySize && crc16(data, len) == 0;
}

int echoLength(const QByteArray &request, const char *data, int len)
{
    // The length is checked first because the comparison below reads RequestSize bytes from data.
    if (request.size() != RequestSize || len < RequestSize)
        return 0;
    return QByteArray::fromRawData(data, RequestSize) == request ? RequestSize : 0;
}

Reply judgeReply(const QByteArray &request, const char *data, int len)
{
    if (len <= 0)
        return {Reply::Nothing, 0, 0};
    const int echo = echoLength(request, data, len);
    // The request checks as a frame of its own; heard back alone it is a silent device on a two-wire line far
    // more often than an empty page.
    if (echo != 0 && len == echo)
        return {Reply::EchoOnly, echo, 0};
    // The whole is tried before an echo is cut off, so a reply whose own first bytes equal the
    // request keeps them.
    if (replyAccepted(data, len))
        return {Reply::Page, 0, len};
    if (echo == 0)
        return {Reply::BadChecksum, 0, len};
    // With 5 bytes of echo and a 40-byte reply, len is 45, and the page is found at offset 5 with
    // length 40.
    const int rest = len - echo;
    return {replyAccepted(data + echo, rest) ? Reply::Page : Reply::BadChecksum, echo, rest};
}

QString headerNote(const QByteArray &request, const QByteArray &frame)
{
    // A differing header does not reject the page; it only yields remarks, and an empty string
    // when all three bytes agree.
    if (request.size() < ReplyHeaderSize || frame.size() < ReplyHeaderSize)
        return QString();
    const auto hex = [](char byte) {
        // Through uchar, since a signed char would turn 0x85 into a negative number.
        return QString::number(uchar(byte), 16).toUpper().rightJustified(2, QLatin1Char('0'));
    };
    QStringList notes;
    if (frame.at(0) != request.at(0)) {
        notes << QCoreApplication::translate("Protocol", "The reply's header names address %1")
                     .arg(int(uchar(frame.at(0))));
    }
    if (frame.at(1) != request.at(1))
        notes << QCoreApplication::translate("Protocol", "The reply's header names command 0x%1").arg(hex(frame.at(1)));
    // A device answers with the sub-command it was asked: another one is the answer to another request.
    if (frame.at(2) != request.at(2)) {
        notes << QCoreApplication::translate("Protocol", "The reply's header names sub-command 0x%1")
                     .arg(hex(frame.at(2)));
    }
    return notes.join(QStringLiteral("; "));
}

QString hexBytes(const QByteArray &bytes, int limit, bool withCount)
{
    // A longer array shows its first 16 bytes and its last 2, which in a frame are the CRC. A
    // limit of at least 17 keeps the two parts from overlapping.
    const bool cut = bytes.size() > limit;
    QString text = QString::fromLatin1((cut ? bytes.left(16) : bytes).toHex(' '));
    if (cut) {
        text += QStringLiteral(" ... ") + QString::fromLatin1(bytes.right(2).toHex(' '));
        if (withCount)
            text += QStringLiteral(" (%1 bytes)").arg(bytes.size());
    }
    return text;
}

ExchangeError outcome(const QByteArray &request, const char *data, int len, const ExchangeError &lineError,
                      const QString &where, QByteArray *frame)
{
    frame->clear();
    // Decided before the bytes are judged, because the buffer holds only the beginning of such a
    // reply.
    if (lineError.kind == ExchangeError::ReplyTooLong)
        return lineError;
    const Reply reply = judgeReply(request, data, len);
    // A complete page wins over a line error, even when the port was lost after it arrived. The
    // bytes are copied, so the frame outlives the caller's buffer.
    if (reply.verdict == Reply::Page) {
        *frame = QByteArray(data + reply.offset, reply.length);
        return ExchangeError();
    }
    // Without a page, a lost port or a failed write explains more than the bad checksum or lone
    // echo it left behind.
    if (lineError.kind == ExchangeError::PortLost || lineError.kind == ExchangeError::WriteFailed)
        return lineError;
    switch (reply.verdict) {
    case Reply::EchoOnly:
        *frame = QByteArray(data, RequestSize);
        return ExchangeError(ExchangeError::EchoOnly, where);
    case Reply::BadChecksum:
        return ExchangeError(ExchangeError::BadChecksum, where);
    default:
        return lineError;
    }
}

} // namespace Protocol
