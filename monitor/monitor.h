#pragma once

#include "devicehealth.h"
#include "monitorconfig.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <map>
#include <memory>

class Line;
class Recorder;
struct ExchangeResult;

// One ended exchange of a watched device, as the exporters take it.
struct MonitorSample {
    QString line; // the line's name
    int address = 0;
    QString name;    // the device's name; empty when none
    QString outcome; // "page", a failure as recordings name it ("NoReply"), or "OtherAddress"
    // The port was held by another program (the window or quilvex-cli on the same port): no fault of the device, so
    // its health is unchanged and the outcome is "PortBusy"; exporters count these apart.
    bool portHeld = false;
    double seconds = 0;  // how long the exchange took, from its start to its end
    QDateTime at;        // when it ended
    DeviceHealth health; // the device's health after it
};
Q_DECLARE_METATYPE(MonitorSample)
Q_DECLARE_METATYPE(MonitorLine)

// Polls every line of a configuration, each through its own Line, and tells what comes of it. Headless: QtCore,
// QtNetwork and QtSerialPort only.
class Monitor : public QObject
{
    Q_OBJECT

public:
    explicit Monitor(QObject *parent = nullptr);
    ~Monitor() override;

    // Starts polling what config names, or brings the running lines to it: lines that are gone stop, new ones
    // start, a line whose polling changed starts again with fresh health, a line with only new device names keeps
    // its counters. False with error ("Cannot record to FILE: ...") when a line cannot start; lines that did
    // start run on.
    bool apply(const MonitorConfig &config, QString *error = nullptr);
    const MonitorConfig &config() const { return mConfig; }

    QStringList lineNames() const;
    Line *line(const QString &name) const;
    // The health of a device of a line (a DeviceHealth of address -1 when there is no such device).
    DeviceHealth health(const QString &line, int address) const;

    // Stops every poll (one in flight is cut within one slice) and every recording; stopped() follows once every
    // line is idle, at once when none is busy.
    void stop();

signals:
    // A line started (after apply): exporters make its devices' series, all "not asked yet".
    void lineAdded(const MonitorLine &line);
    // A line stopped (after apply or stop): exporters drop its series.
    void lineRemoved(const QString &line);
    // A device's name changed without its line starting again.
    void deviceRenamed(const QString &line, int address, const QString &name);
    void exchangeEnded(const MonitorSample &sample);
    void roundEnded(const QString &line, double seconds);
    void lost(const QString &line, int address, qint64 goneMs);
    void back(const QString &line, int address, qint64 goneMs);
    // A line's recording failed and stopped ("Recording stopped: why"); the polling goes on.
    void recordingStopped(const QString &line, const QString &message);
    void stopped();

private:
    struct Watched;
    bool startLine(const MonitorLine &config, QString *error);
    void stopLine(const QString &name);
    void checkStopped();

    MonitorConfig mConfig;
    std::map<QString, std::unique_ptr<Watched>> mLines;
    bool mStopping = false;
};
