#include "serialsetup.h"

#include "deviceoptions.h"
#include "ptydevice.h"
#include "replayer.h"
#include "responder.h"

#include <QSerialPort>

namespace {

// The port the options name, set up as the device's line is: 8N1, no flow control.
QIODevice *openPort(const DeviceOptions &options, QObject *parent)
{
    auto *port = new QSerialPort(options.serialPort, parent);
    if (!port->open(QIODevice::ReadWrite))
        fail(QStringLiteral("cannot open %1: %2").arg(options.serialPort, port->errorString()));
    if (!options.baudError.isEmpty())
        fail(options.baudError);
    port->setBaudRate(options.baud);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
    // Read ahead only a little, so that input the server holds back stays in the kernel.
    port->setReadBufferSize(LineServer::MaxUnsent);
    return port;
}

} // namespace

void serveSerial(const DeviceOptions &options, Stations *stations, ReplayBook *replayBook, const LineServer::Log &log,
                 QObject *parent)
{
    QIODevice *io = nullptr;
    PtyDevice *pty = nullptr;
    if (options.serialPort.isEmpty()) {
        pty = new PtyDevice(parent);
        QString error;
        if (!pty->create(&error))
            fail(QStringLiteral("cannot create a pseudo-terminal: %1").arg(error));
        io = pty;
        announce(QStringLiteral("serial on %1").arg(pty->slaveName()));
    } else {
        io = openPort(options, parent);
        announce(QStringLiteral("serial on %1").arg(options.serialPort));
    }
    if (options.faults.hangUp)
        log(QStringLiteral("note: --hang-up has no effect on a serial line"));
    if (options.replaying) {
        auto *replayer = new Replayer(io, replayBook, options.replaySpeed, log, parent);
        replayer->setCanHangUp(false);
        if (pty)
            replayer->onRequest = [pty] { pty->discardUnread(); };
        return;
    }
    auto *responder = new Responder(io, stations, options.faults, log, parent);
    // A late reply stays for the client to read: on a line of several addresses it is what the client must tell
    // apart from the reply it asked for.
    if (pty)
        responder->onRequest = [pty, responder] {
            if (!responder->takeLateSent())
                pty->discardUnread();
        };
}
