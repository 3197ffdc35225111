#pragma once

#include "lineserver.h"

class PageBook;
class QObject;
class ReplayBook;
struct DeviceOptions;

// Serves the serial line the options name (a port, or a new pseudo-terminal) with the page book or the
// recording, and prints "serial on PATH"; ends the process when the line can't be had.
void serveSerial(const DeviceOptions &options, PageBook *book, ReplayBook *replayBook, const LineServer::Log &log,
                 QObject *parent);
