/*
 * Turns each exchange event into one line of text and passes it to write(), which stamps it with
 * the time and sends it to stderr while the process-wide switch is on.
 */
#include "trace.h"

#include "protocol.h"

#include <QTime>

#include <atomic>
#include <cstdio>

namespace Trace {

namespace {

std::atomic<bool> on{false};

void write(const QString &text)
{
    // Relaxed order is enough, because the flag guards no other data.
    if (!on.load(std::memory_order_relaxed))
        return;
    const QByteArray bytes = (line(text) + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace

void setEnabled(bool enable)
{
    on.store(enable);
}

QString line(const QString &text)
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")) + QLatin1Char(' ') + text;
}

void tx(const QByteArray &frame)
{
    write(QStringLiteral("tx ") + Protocol::hexBytes(frame, 64));
}

void rx(const QByteArray &reply, qint64 came)
{
    // The larger count wins: 64 bytes kept of 500 print "rx 500 bytes", and came left at 0 gives
    // the reply's size.
    write(QStringLiteral("rx %1 bytes").arg(qMax<qint64>(reply.size(), came)) +
          (reply.isEmpty() ? QString() : QLatin1Char(' ') + Protocol::hexBytes(reply, 64, false)));
}

void outcome(const QString &text)
{
    write(text);
}

} // namespace Trace
