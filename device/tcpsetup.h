#pragma once

#include "lineserver.h"

class QObject;
class ReplayBook;
class Stations;
struct DeviceOptions;

// Listens on the options' HOST:PORT and serves each client as the stations or the recording, and prints
// "listening on HOST:PORT"; ends the process when the address is wrong or can't be listened on.
void serveTcp(const DeviceOptions &options, Stations *stations, ReplayBook *replayBook, const LineServer::Log &log,
              QObject *parent);
