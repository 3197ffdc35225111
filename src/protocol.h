#pragma once

#include <QByteArray>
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

// CRC-16/MODBUS (reflected polynomial 0xA001, initial value 0xFFFF, no final XOR).
quint16 crc16(const char *data, int len);

// Appends the CRC of everything in frame, low byte first.
void appendCrc(QByteArray &frame);

// The sub-command that a mode asks for; modes other than 1, 2, 3 ask for a refresh.
char subCommand(int mode);

// The five-byte request: low eight bits of the address, 0x42, the mode's sub-command, CRC low, CRC high.
QByteArray requestFrame(int address, int mode);

// A reply is good when it is not empty and its CRC, taken over all its bytes including the trailing CRC, is 0.
bool replyAccepted(const char *data, int len);

} // namespace Protocol
