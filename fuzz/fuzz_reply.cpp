// Any bytes as a reply frame: with its CRC appended the frame is a page, also behind an echo of the request, with
// any one bit flipped it is not, and every CRC routine of the core agrees with Boost.CRC's independent
// CRC-16/MODBUS. Protocol::judgeReply is what the worker asks.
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
    // A frame with its CRC is a page exactly when it can hold a header and a CRC, whole, whatever its first bytes
    // (the request itself alone excepted).
    const bool fits = frame.size() >= Protocol::MinReplySize;
    // The request, too, comes from the input: its first byte is the address, its second picks the mode.
    const auto byte = [&input](int i) { return i < input.size() ? uchar(input.at(i)) : uchar(0); };
    const QByteArray request = Protocol::requestFrame(byte(0), 1 + byte(1) % 3);
    const Protocol::Reply whole = Protocol::judgeReply(request, frame.constData(), frame.size());
    check(Protocol::replyAccepted(frame.constData(), frame.size()) == fits,
          "a frame with its CRC was judged by more than its CRC and size", frame);
    if (fits && frame != request)
        check(whole.verdict == Protocol::Reply::Page && whole.offset == 0 && whole.length == frame.size(),
              "a frame that checks as a whole was not taken whole", frame);

    // Behind an echo of the request it is still a page; the echo alone is none.
    const QByteArray echoed = request + frame;
    const Protocol::Reply behind = Protocol::judgeReply(request, echoed.constData(), echoed.size());
    if (fits)
        check(behind.verdict == Protocol::Reply::Page && behind.offset + behind.length == echoed.size(),
              "a page behind an echo was not found", echoed);
    check(Protocol::judgeReply(request, request.constData(), request.size()).verdict == Protocol::Reply::EchoOnly,
          "the request heard back alone was not told as such", request);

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
    // With no request to echo, judging is the CRC rule alone.
    check(Protocol::judgeReply(QByteArray(), damaged.constData(), damaged.size()).verdict ==
              Protocol::Reply::BadChecksum,
          "a frame with one bit flipped was taken for a page", damaged);

    check(Protocol::judgeReply(request, frame.constData(), 0).verdict == Protocol::Reply::Nothing,
          "an empty reply was not told as nothing", frame);
    return 0;
}
