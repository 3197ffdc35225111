#pragma once

#include "lineserver.h"

class QObject;
class ReplayBook;
class Stations;
struct DeviceOptions;

// Serves the serial line the options name (a port, or a new pseudo-terminal) as the stations or the
// recording, and prints "serial on PATH"; ends the process when the line can't be had.
void serveSerial(const DeviceOptions &options, Stations *stations, ReplayBook *replayBook, const LineServer::Log &log,
                 QObject *parent);
