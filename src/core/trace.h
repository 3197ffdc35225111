#pragma once

#include <QByteArray>
#include <QString>

// The frames of every exchange on stderr, for when the line misbehaves: "12:03:04.217 tx 7f 42 01 b1 78",
// "12:03:04.321 rx 57 bytes 7f 42 01 ...", then the exchange's outcome. Off until enabled; process-wide,
// since stderr is. Safe to call from any thread: each line goes out in one write.
namespace Trace {

void setEnabled(bool on);

// The request as it goes out.
void tx(const QByteArray &frame);
// The reply as it was collected (the count comes first, since long replies are shortened); came, when larger,
// is the count of a reply that was longer than what was kept of it.
void rx(const QByteArray &reply, qint64 came = 0);
// What became of the exchange: "page", or the failure in words.
void outcome(const QString &text);

// One line as written: the local time to the millisecond, a blank, the text.
QString line(const QString &text);

} // namespace Trace
