// Any bytes as a connection string: parsing must never crash, the device link and the parser must read the
// same settings, a string that names no device keeps the default one, and the device text splits into a target
// the link can use.
#include "connection.h"
#include "devicelink.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

[[noreturn]] void fail(const char *what, const QString &text)
{
    std::fprintf(stderr, "fuzz_connection: %s\ntext: %s\n", what, text.toUtf8().constData());
    std::abort();
}

void check(bool ok, const char *what, const QString &text)
{
    if (!ok)
        fail(what, text);
}

void checkTarget(const QString &dev)
{
    const Connection::Target t = Connection::target(dev);
    // Brackets enclose an IPv6 host only where a ':' says host and port; without one it is a port's name.
    if (dev.startsWith(QLatin1Char('[')) && dev.contains(QLatin1Char(':'))) {
        check(t.kind == Connection::Target::Tcp, "a bracketed device with ':' is not TCP", dev);
        check(!t.host.contains(QLatin1Char(']')), "a bracketed host keeps its closing bracket", dev);
        check(QStringView(dev).mid(1).startsWith(t.host), "a bracketed host is not what the brackets enclose", dev);
        return;
    }
    if (t.kind == Connection::Target::Serial) {
        check(!dev.contains(QLatin1Char(':')), "a device with ':' taken for a serial port", dev);
        check(t.portName == dev, "a serial port name differs from the device", dev);
        check(t.host.isEmpty() && t.port == 0, "a serial target carries a host or port", dev);
        return;
    }
    check(dev.contains(QLatin1Char(':')), "a device without ':' taken for TCP", dev);
    check(!t.host.contains(QLatin1Char(':')), "a TCP host contains ':'", dev);
    check(dev.startsWith(t.host + QLatin1Char(':')), "a TCP host is not the text before the first ':'", dev);
    check(t.portName.isEmpty(), "a TCP target carries a serial port name", dev);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // DeviceLink::parse takes a C string, so the text ends at the first NUL byte.
    QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const QString text = QString::fromUtf8(bytes.constData());

    // DeviceLink holds a 16 KB buffer: keep it off the fuzzer's stack.
    const auto link = std::make_unique<DeviceLink>();
    link->parse(bytes.constData());
    const Connection::Settings s = Connection::parse(text);

    check(link->mDev == s.dev, "DeviceLink::parse and Connection::parse disagree on dev", text);
    check(link->mBaud == s.baud, "DeviceLink::parse and Connection::parse disagree on baud", text);
    check(link->mAdr == s.adr, "DeviceLink::parse and Connection::parse disagree on adr", text);
    if (!text.contains(QLatin1String("dev=")))
        check(s.dev == Connection::defaultDevice(), "a string without dev= changed the device", text);
    if (!text.contains(QLatin1String("baud=")))
        check(s.baud == 9600, "a string without baud= changed the baud rate", text);
    if (!text.contains(QLatin1String("adr=")))
        check(s.adr == 0, "a string without adr= changed the address", text);
    check(!s.dev.contains(QLatin1Char(';')), "a device text kept a ';'", text);

    // Parsing again from what the first parse gave changes nothing: the settings are applied left to right.
    const Connection::Settings again = Connection::parse(text, s);
    check(again.dev == s.dev && again.baud == s.baud && again.adr == s.adr, "parsing twice changed the result", text);

    checkTarget(s.dev);
    // The whole text as a device, to reach shapes a "dev=" value can't have (with ';' or '=').
    checkTarget(text);
    return 0;
}
