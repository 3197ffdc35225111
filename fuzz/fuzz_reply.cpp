// Any bytes as a reply frame: with its CRC appended the frame is accepted, with any one bit flipped it is
// rejected, and every CRC routine of the core agrees with Boost.CRC's independent CRC-16/MODBUS.
#include "mythread.h"
#include "protocol.h"

#include <QByteArray>

#include <boost/crc.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

quint16 referenceCrc(const char *data, int len)
{
    boost::crc_optimal<16, 0x8005, 0xFFFF, 0, true, true> crc;
    crc.process_bytes(data, size_t(len));
    return quint16(crc.checksum());
}

[[noreturn]] void fail(const char *what, const QByteArray &frame)
{
    std::fprintf(stderr, "fuzz_reply: %s\nframe: %s\n", what, frame.left(512).toHex().constData());
    std::abort();
}

void check(bool ok, const char *what, const QByteArray &frame)
{
    if (!ok)
        fail(what, frame);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One worker for the whole run: constructing a QThread per input would only measure Qt.
    static MyThread worker;

    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    const quint16 crc = Protocol::crc16(input.constData(), input.size());
    check(crc == referenceCrc(input.constData(), input.size()), "Protocol::crc16 differs from Boost.CRC", input);
    check(worker.crc16(input.constData(), input.size()) == crc, "MyThread::crc16 differs from Protocol::crc16", input);
    check(worker.mCRC16 == crc, "MyThread::crc16 did not keep its result in mCRC16", input);

    QByteArray frame = input;
    Protocol::appendCrc(frame);
    check(frame.size() == input.size() + Protocol::CrcSize, "appendCrc did not add two bytes", frame);
    check(uchar(frame.at(frame.size() - 2)) == (crc & 0xFF) && uchar(frame.at(frame.size() - 1)) == (crc >> 8),
          "appendCrc did not append the CRC low byte first", frame);
    // A frame with its CRC is a reply exactly when it can hold a header and a CRC.
    check(Protocol::replyAccepted(frame.constData(), frame.size()) == (frame.size() >= Protocol::MinReplySize),
          "a frame with its CRC was judged by more than its CRC and size", frame);

    // The bit to flip comes from the input itself, so the fuzzer steers it over the whole frame.
    const qint64 bits = qint64(frame.size()) * 8;
    quint32 pick = 0;
    for (int i = 0; i < qMin(4, input.size()); ++i)
        pick = (pick << 8) | uchar(input.at(i));
    const qint64 bit = qint64(pick ^ quint32(input.size())) % bits;
    QByteArray damaged = frame;
    damaged[int(bit / 8)] = char(uchar(damaged.at(int(bit / 8))) ^ (1u << (bit % 8)));
    check(!Protocol::replyAccepted(damaged.constData(), damaged.size()), "a frame with one bit flipped was accepted",
          damaged);

    check(!Protocol::replyAccepted(frame.constData(), 0), "an empty reply was accepted", frame);
    return 0;
}
