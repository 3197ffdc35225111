#pragma once

#include "exchangeerror.h"

#include <QIODevice>

#include <memory>

// What opening a line hands back to the link: the device, open (serial) or connected (TCP), and why it can't be
// used when it can't. Both may be set: a port that opened but refused a setting stays open, so that the link
// closes it the way it closes any port.
struct OpenedLine {
    std::unique_ptr<QIODevice> device;
    ExchangeError error;
};
