#pragma once

#include <QString>

// Benchmarks whose set depends on the command line; main() registers them before the run.

// QTextBrowser::setHtml of the closed and the nested page at 2,000 to 16,000 colour codes; the nested page only
// up to nestedMaxCodes, since its cost grows with the square of the count.
void registerDisplayBenchmarks(int nestedMaxCodes);

// Whole exchanges of MyThread over loopback and the time to destroy a worker that waits for a reply, against
// the stand-in device at devicePath (or a responder inside this process when devicePath is empty).
void registerExchangeBenchmarks(const QString &devicePath);
