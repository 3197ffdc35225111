#pragma once

#include "lineserver.h"

class PageBook;
class QObject;
class ReplayBook;
struct DeviceOptions;

// Listens on the options' HOST:PORT and serves each client with the page book or the recording, and prints
// "listening on HOST:PORT"; ends the process when the address is wrong or can't be listened on.
void serveTcp(const DeviceOptions &options, PageBook *book, ReplayBook *replayBook, const LineServer::Log &log,
              QObject *parent);
