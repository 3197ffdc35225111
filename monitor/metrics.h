#pragma once

#include "monitor.h"

#include <QObject>
#include <QString>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace prometheus {
class Counter;
class Exposer;
class Gauge;
class Histogram;
class Registry;
template <typename T> class Family;
} // namespace prometheus

// The monitor's Prometheus endpoint: every device's health as series that a scrape reads.
//
// The slots run on the Qt thread and only set values in the registry; scrapes run on the HTTP server's own threads
// and only read the registry, whose families and metrics lock for themselves. So a scrape never waits on an
// exchange, and nothing a scrape reads lives in a Qt container.
//
// Series (labels line, address and name, the device's name or "" when none):
//   quilvex_device_up                                 1 answering or slow; 0 failing, lost or not asked yet
//   quilvex_device_state{state}                       1 for the current of unknown/answering/slow/failing/lost
//   quilvex_device_last_page_timestamp_seconds        Unix time of the last page of its own; 0 before the first
//   quilvex_exchanges_total{outcome}                  exchanges by outcome; a port held by another program not
//   quilvex_device_latency_seconds{quantile}          0.5 and 0.95 of the last 100 pages' latencies; NaN before
// and per line (label line):
//   quilvex_exchange_duration_seconds                 histogram of how long the line's exchanges took
//   quilvex_line_round_seconds                        how long the last round of polls took
//   quilvex_line_last_exchange_timestamp_seconds      Unix time of the line's last ended exchange (the time the
//                                                     line started before the first): a stuck line's stops moving
//   quilvex_line_port_held_total                      exchanges that found the port held by another program
// and quilvex_monitor_info{monitor, version} 1.
class MetricsExporter : public QObject
{
    Q_OBJECT

public:
    explicit MetricsExporter(const QString &monitorName, QObject *parent = nullptr);
    ~MetricsExporter() override;

    // Serves the metrics on "HOST:PORT" (port 0: a free one; IPv6 as "[::1]:9745"), at /metrics. On failure false,
    // and error says "Cannot serve metrics on HOST:PORT: why". Once only.
    bool listen(const QString &hostPort, QString *error);
    // The port served on; 0 before listen() succeeded.
    quint16 port() const { return mPort; }
    // "http://127.0.0.1:9745/metrics"; empty before listen() succeeded.
    QString url() const;

    // The monitor's name in quilvex_monitor_info.
    void setMonitorName(const QString &monitorName);
    // Sets a device's state, up and last page from its health without counting an exchange: for an exporter made
    // while its lines run.
    void setHealth(const QString &line, const DeviceHealth &health);

    // Histogram buckets of quilvex_exchange_duration_seconds, from a fast gateway's 5 ms to a slow line's 10 s.
    static std::vector<double> durationBuckets();

public slots:
    // A line started: its devices' series, all "not asked yet". A line of that name already here starts afresh.
    void lineAdded(const MonitorLine &line);
    // A line stopped: every series of it goes.
    void lineRemoved(const QString &line);
    // A device's name changed: its series move to the new name (their values with them); the old ones go.
    void deviceRenamed(const QString &line, int address, const QString &name);
    void exchangeEnded(const MonitorSample &sample);
    void roundEnded(const QString &line, double seconds);

private:
    static constexpr int StateCount = 5; // DeviceHealth::Unknown .. DeviceHealth::Lost

    // A device's series; owned by the families, which delete them on Remove.
    struct Device {
        std::string name;
        prometheus::Gauge *up = nullptr;
        std::array<prometheus::Gauge *, StateCount> states{};
        int state = 0;
        prometheus::Gauge *lastPage = nullptr;
        std::map<std::string, prometheus::Counter *> exchanges; // by outcome
        prometheus::Gauge *median = nullptr;
        prometheus::Gauge *p95 = nullptr;
    };
    struct Line {
        prometheus::Histogram *duration = nullptr;
        prometheus::Gauge *round = nullptr;
        prometheus::Gauge *lastExchange = nullptr;
        prometheus::Counter *portHeld = nullptr;
        std::map<int, Device> devices;
    };

    Line &addLine(const std::string &line);
    Device &addDevice(const std::string &line, Line &l, int address, const std::string &name);
    void removeDevice(Device &d);
    prometheus::Counter &exchanges(const std::string &line, int address, Device &d, const std::string &outcome);
    void setState(Device &d, int state);
    void setLatency(Device &d, const DeviceHealth &health);

    std::shared_ptr<prometheus::Registry> mRegistry;
    prometheus::Family<prometheus::Gauge> *mUp = nullptr;
    prometheus::Family<prometheus::Gauge> *mState = nullptr;
    prometheus::Family<prometheus::Gauge> *mLastPage = nullptr;
    prometheus::Family<prometheus::Counter> *mExchanges = nullptr;
    prometheus::Family<prometheus::Histogram> *mDuration = nullptr;
    prometheus::Family<prometheus::Gauge> *mLatency = nullptr;
    prometheus::Family<prometheus::Gauge> *mRound = nullptr;
    prometheus::Family<prometheus::Gauge> *mLastExchange = nullptr;
    prometheus::Family<prometheus::Counter> *mPortHeld = nullptr;
    std::map<std::string, Line> mLines; // the Qt thread's alone
    prometheus::Family<prometheus::Gauge> *mInfo = nullptr;
    prometheus::Gauge *mInfoSeries = nullptr;

    std::unique_ptr<prometheus::Exposer> mExposer;
    QString mHost;
    quint16 mPort = 0;
};
