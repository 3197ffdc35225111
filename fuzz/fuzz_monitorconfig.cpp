// Any bytes as quilvex-monitor's configuration file: parsing must never crash; a mistake names the file; a file it
// takes names at least one line, and every line a name, a connection, and addresses from 0 to 255 in ascending
// order, each once, with its interval and pause within their bounds.
#include "monitorconfig.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool ok, const char *what, const QByteArray &text)
{
    if (ok)
        return;
    std::fprintf(stderr, "fuzz_monitorconfig: %s\ntext: %s\n", what, text.constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), int(size));
    MonitorConfig config;
    QString error;
    if (!MonitorConfig::parse(text, QStringLiteral("m.toml"), &config, &error)) {
        check(error.startsWith(QLatin1String("m.toml")), "a mistake that does not name the file", text);
        return 0;
    }
    check(!config.lines.isEmpty(), "a file without lines taken", text);
    for (const MonitorLine &l : config.lines) {
        check(!l.name.isEmpty() && !l.connection.trimmed().isEmpty() && !l.devices.isEmpty(),
              "a line without a name, a connection or devices taken", text);
        int last = -1;
        for (const MonitorDevice &d : l.devices) {
            check(d.address > last && d.address <= 255, "addresses out of range or order taken", text);
            last = d.address;
        }
        check(l.intervalMs >= 0 && l.pauseMs >= -1, "a negative interval or pause taken", text);
    }
    return 0;
}
