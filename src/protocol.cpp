/*
 * Builds request frames and checks replies with a CRC table computed at compile time. requestFrame
 * lays down three bytes and appendCrc closes them; replyAccepted runs the same crc16 over a whole
 * reply.
 */
#include "protocol.h"

#include <array>

namespace Protocol {

namespace {

constexpr std::array<quint16, 256> makeCrcTable()
{
    std::array<quint16, 256> table{};
    for (int i = 0; i < 256; ++i) {
        quint16 crc = quint16(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
        table[size_t(i)] = crc;
    }
    return table;
}

constexpr std::array<quint16, 256> crcTable = makeCrcTable();

} // namespace

quint16 crc16(const char *data, int len)
{
    quint16 crc = 0xFFFF;
    for (int i = 0; i < len; ++i)
        crc = quint16((crc >> 8) ^ crcTable[(crc ^ uchar(data[i])) & 0xFF]);
    return crc;
}

void appendCrc(QByteArray &frame)
{
    const quint16 crc = crc16(frame.constData(), frame.size());
    // Low byte first lets a receiver run crc16 over the whole frame: the low byte cancels the low
    // half, the high byte the rest, leaving 0. For 7f 42 00 the CRC 0xB870 goes out as 70 b8.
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
        return SubRefresh;
    }
}

QByteArray requestFrame(int address, int mode)
{
    QByteArray frame;
    frame.reserve(RequestSize);
    frame.append(char(address & 0xFF));
    frame.append(Command);
    frame.append(subCommand(mode));
    appendCrc(frame);
    return frame;
}

bool replyAccepted(const char *data, int len)
{
    return len > 0 && crc16(data, len) == 0;
}

} // namespace Protocol
