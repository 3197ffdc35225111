// Any bytes as a recording file: reading never crashes or hangs and ends on an exchange or an event, the end or an
// error; every exchange and event it reads is written back as one line with no raw control character, within the
// line limit, that reads back as the same. A recording is what an engineer receives by mail: it is untrusted input.
#include "recording.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace Recording;

namespace {

[[noreturn]] void fail(const char *what, const QByteArray &line)
{
    std::fprintf(stderr, "fuzz_recording: %s\nline: %s\n", what, line.left(512).constData());
    std::abort();
}

QString describe(const Exchange &e)
{
    QStringList chunks;
    for (const Chunk &c : e.chunks)
        chunks << QStringLiteral("%1:%2").arg(c.atMs).arg(QString::fromLatin1(c.bytes.toHex()));
    // The instant and its offset: a time read without an offset is local time, written back with the local offset.
    return QStringList{QString::number(e.time.toMSecsSinceEpoch()),
                       QString::number(e.time.offsetFromUtc()),
                       e.connection,
                       QString::number(e.mode),
                       QString::fromLatin1(e.request.toHex()),
                       chunks.join(QLatin1Char(' ')),
                       outcomeText(e.outcome),
                       e.message,
                       QString::number(e.length),
                       QString::number(e.endMs),
                       endingText(e.ending),
                       QString::number(e.silenceMs)}
        .join(QLatin1Char('|'));
}

QString describe(const Event &e)
{
    return QStringList{QString::number(e.time.toMSecsSinceEpoch()),
                       QString::number(e.time.offsetFromUtc()),
                       e.lost ? QStringLiteral("lost") : QStringLiteral("back"),
                       QString::number(e.address),
                       QString::number(e.goneMs),
                       e.connection}
        .join(QLatin1Char('|'));
}

QString describe(const Item &item)
{
    return item.kind == Item::EventItem ? describe(item.event) : describe(item.exchange);
}

QString scratchFile(const char *name)
{
    return QStringLiteral("/tmp/fuzz_recording-%1-%2").arg(::getpid()).arg(QLatin1String(name));
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

// Qt 5.15's JSON parser leaks on an object whose key repeats with an array for a value (a plain
// QJsonDocument::fromJson shows it under ASan): not this reader's leak. The tests' ASan build checks the reader.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString input = scratchFile("input");
    static const QString again = scratchFile("again");
    if (!writeFile(input, QByteArray(reinterpret_cast<const char *>(data), int(size))))
        std::abort();

    RecordingReader reader;
    if (!reader.open(input))
        return 0;
    Item item;
    int read = 0;
    while (reader.nextItem(&item)) {
        if (++read > int(size))
            fail("more lines read than bytes", QByteArray());
        const QByteArray line = item.kind == Item::EventItem ? eventLine(item.event) : exchangeLine(item.exchange);
        if (!line.endsWith('\n') || line.count('\n') != 1)
            fail("an exchange or event written as other than one line", line);
        if (hasRawControl(line))
            fail("a raw control character written", line);
        if (line.size() > MaxLineBytes + 64 * 1024)
            fail("a line far past the reader's limit written", line.left(200));
        if (!writeFile(again, headerLine(reader.header()) + line))
            std::abort();
        RecordingReader back;
        Item copy;
        if (!back.open(again) || !back.nextItem(&copy) || copy.kind != item.kind)
            fail("a written exchange or event does not read back", line);
        if (describe(copy) != describe(item))
            fail("an exchange or event reads back as another", line);
    }
    if (reader.error().isEmpty() && !reader.atEnd())
        fail("stopped without an error or the end", QByteArray());
    return 0;
}
