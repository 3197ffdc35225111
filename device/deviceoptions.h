#pragma once

#include "lineserver.h"
#include "responder.h"
#include "station.h"

#include <QMap>
#include <QString>

class QCoreApplication;

// What the stand-in device's command line asks for.
struct DeviceOptions {
    Faults faults;
    AddressSet addresses = AddressSet().set(127);
    QMap<int, StationFaults> stationFaults; // by address, for those --fault names
    quint32 seed = 0;                       // of the flaky faults' choices
    bool flaky = false;                     // some address has a flaky fault
    int acceptDelayMs = 0;
    int idleSeconds = 60;
    bool logging = true;
    bool largestPage = false;
    bool frozen = false;

    bool serial = false;
    QString serialPort; // with serial: the port to open; empty: a new pseudo-terminal
    int baud = 9600;
    QString baudError; // what is wrong with --baud, told only when a port is opened with it

    bool tcp = true; // --listen, or no --serial
    QString listen;  // HOST:PORT, read when the listener is set up

    bool replaying = false;
    QString replayPath;
    double replaySpeed = 1.0;
    bool loop = false;
};

// Parses the device's command line; --help, --version and mistakes end the process here.
DeviceOptions parseDeviceOptions(const QCoreApplication &app);

// A mistake or a failure at start-up: "quilvex-device: message" on stderr, and the process ends with status 2.
[[noreturn]] void fail(const QString &message);

// Prints one line on stdout at once, for the scripts and tests that wait for it.
void announce(const QString &line);

// Writes log lines on stderr, or nothing when logging is off.
LineServer::Log stderrLog(bool logging);
