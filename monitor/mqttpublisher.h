#pragma once

#include "devicehealth.h"
#include "monitor.h"
#include "monitorconfig.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <map>
#include <memory>

// Publishes the monitor's and its devices' health to an MQTT broker (libmosquitto), all retained:
//
//   quilvex/MONITOR/status                 "online" once connected; "offline" on a clean stop, and as the will
//   quilvex/MONITOR/LINE/ADDRESS/state     "unknown", "answering", "slow", "failing", "lost", when it changes
//   quilvex/MONITOR/LINE/ADDRESS/health    JSON (healthJson()), at most once per the line's interval
//
// Every state and health is published again after each (re)connect, and a removed line's topics are cleared. The
// network is served by a thread of its own: a broker that is down, slow or gone never holds up the Qt thread, and
// is tried again with a back-off of 1 s doubling up to 60 s.
class MqttPublisher : public QObject
{
    Q_OBJECT

public:
    static constexpr int FirstRetrySec = 1;
    static constexpr int LastRetrySec = 60;
    // How long stop() waits for "offline" to reach the broker.
    static constexpr int StopWaitMs = 2000;

    MqttPublisher(const MonitorMqtt &settings, const QString &monitorName, QObject *parent = nullptr);
    ~MqttPublisher() override;

    // Settings that can never work (a certificate file that cannot be read, a port out of range): false with a
    // message. Touches no network.
    static bool check(const MonitorMqtt &settings, QString *error);
    // Checks the settings and starts connecting in the background; false with a message when they can never work.
    bool start(QString *error);
    // Publishes "offline" (waiting for the broker's acknowledgement at most StopWaitMs) and disconnects.
    void stop();

    bool isConnected() const { return mConnected; }
    const MonitorMqtt &settings() const { return mSettings; }
    QString monitorName() const { return mMonitorName; }
    QString endpoint() const;

    // quilvex/MONITOR/status, and quilvex/MONITOR/LINE/ADDRESS/LEAF.
    static QString statusTopic(const QString &monitor);
    static QString deviceTopic(const QString &monitor, const QString &line, int address, const QString &leaf);
    // The health topic's payload; name empty: null.
    static QByteArray healthJson(const QString &monitor, const QString &line, const QString &name,
                                 const DeviceHealth &health);

public slots:
    void lineAdded(const MonitorLine &line);
    void lineRemoved(const QString &line);
    void deviceRenamed(const QString &line, int address, const QString &name);
    void exchangeEnded(const MonitorSample &sample);
    // A device's health without an exchange: for a publisher made while its lines already run.
    void setHealth(const QString &line, const DeviceHealth &health);

signals:
    // One line for the log on each change of the connection: "MQTT: connected to HOST:PORT", "MQTT: lost
    // HOST:PORT: why; trying again in N s", "MQTT: cannot connect to HOST:PORT: why; trying again in N s".
    void message(const QString &line);

private:
    struct Net;
    struct Device {
        QString name;
        DeviceHealth health;
        QString publishedState; // empty: none since the last connect
        bool pending = false;   // a health newer than the one published waits for its turn
        qint64 lastHealthMs = -1;
    };
    struct Watched {
        int periodMs = 1000;
        std::map<int, Device> devices;
    };

    void onConnected();
    void onFailed(bool wasConnected, const QString &why, int retrySec);
    void publish(const QString &topic, const QByteArray &payload, int qos = 0);
    void publishDevice(const QString &line, int address, Device &device, bool force);
    void flushPending();
    void scheduleFlush();

    MonitorMqtt mSettings;
    QString mMonitorName;
    std::shared_ptr<Net> mNet;
    bool mConnected = false;
    QString mLastFailure; // the failure last told, so a retry storm of the same is told once
    QSet<QString> mStale; // removed devices' topics, cleared on the next connect
    std::map<QString, Watched> mLines;
    QElapsedTimer mClock;
    QTimer mFlush;
};
