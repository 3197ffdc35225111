#pragma once

#include <QString>

// Which line a connection string's device is on, as one text: two strings with the same key share one port or
// one endpoint, and so one line, whatever else they say. Pure but for resolving symbolic links of serial ports.
namespace LineKey {

// "serial:/dev/ttyUSB0", "serial:COM3" or "tcp:host:port"; empty when the string names no device.
// - Baud rate, framing, address and timeout are the exchange's, not the line's: they make no other line.
// - A serial port is its device: a name without a path is the one in /dev, and a symbolic link (the stable names in
//   /dev/serial/by-id/) is the device it points to, when it exists. "COM3" and "\\.\COM3" are one port, in any
//   case; on Windows every port name is, in any case.
// - A TCP endpoint is its host, in any case, and its port; an IP address is written one way ("[::1]:10001" for
//   "[0:0::1]:10001"). Host names are not looked up: "localhost" and "127.0.0.1" are two lines to this key.
QString of(const QString &connection);
// The same for the value of a "dev=" item.
QString ofDevice(const QString &dev);

} // namespace LineKey
