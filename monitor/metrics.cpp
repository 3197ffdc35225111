#include "metrics.h"

#include "connection.h"
#include "devicehealth.h"
#include "version.h"

#include <CivetServer.h>
#include <civetweb.h>
#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <QHostAddress>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <exception>
#include <limits>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// What the HTTP server says while it starts, for the message of a listen() that fails. Set only on the thread that
// starts it, for as long as it starts: later messages from its own threads (a client gone mid-request) are dropped.
thread_local std::string *serverMessages = nullptr;

int onServerMessage(const mg_connection *, const char *message)
{
    if (serverMessages && message) {
        if (!serverMessages->empty())
            serverMessages->append("\n");
        serverMessages->append(message);
    }
    return 1; // handled: nothing goes to the server's own log
}

// The server's message as the end of ours: "cannot bind to 127.0.0.1:9745: 98 (Address already in use)" says
// "Address already in use".
QString why(const std::string &messages)
{
    const QString text = QString::fromStdString(messages);
    static const QRegularExpression bind(QStringLiteral("cannot bind to [^\\n]*: \\d+ \\(([^)\\n]+)\\)"));
    const QRegularExpressionMatch m = bind.match(text);
    if (m.hasMatch())
        return m.captured(1);
    if (text.contains(QLatin1String("invalid port")))
        return QStringLiteral("not an address of this machine to listen on");
    const QString first = text.section(QLatin1Char('\n'), 0, 0).trimmed();
    return first.isEmpty() ? QStringLiteral("the HTTP server did not start") : first;
}

double unixSeconds(const QDateTime &t)
{
    return t.isValid() ? double(t.toMSecsSinceEpoch()) / 1000 : 0.0;
}

std::string text(const QString &s)
{
    return s.toStdString();
}

prometheus::Labels deviceLabels(const std::string &line, int address, const std::string &name)
{
    return {{"line", line}, {"address", std::to_string(address)}, {"name", name}};
}

// The state label of each DeviceHealth::State, in the enum's order.
const char *const stateNames[] = {"unknown", "answering", "slow", "failing", "lost"};

} // namespace

MetricsExporter::MetricsExporter(const QString &monitorName, QObject *parent)
    : QObject(parent), mRegistry(std::make_shared<prometheus::Registry>())
{
    static_assert(DeviceHealth::Lost + 1 == StateCount, "one state series for each DeviceHealth::State");
    for (int s = 0; s < StateCount; ++s)
        Q_ASSERT(DeviceHealth::stateName(DeviceHealth::State(s)) == QLatin1String(stateNames[s]));

    prometheus::Registry &r = *mRegistry;
    mUp = &prometheus::BuildGauge()
               .Name("quilvex_device_up")
               .Help("1 while the device answers (answering or slow), 0 while it fails, is lost or was not asked yet")
               .Register(r);
    mState = &prometheus::BuildGauge()
                  .Name("quilvex_device_state")
                  .Help("1 for the device's current state (unknown, answering, slow, failing, lost), 0 for the others")
                  .Register(r);
    mLastPage = &prometheus::BuildGauge()
                     .Name("quilvex_device_last_page_timestamp_seconds")
                     .Help("Unix time of the device's last page of its own; 0 before the first")
                     .Register(r);
    mExchanges = &prometheus::BuildCounter()
                      .Name("quilvex_exchanges_total")
                      .Help("Exchanges with the device by outcome: page, or the failure (NoReply, BadChecksum, ...)")
                      .Register(r);
    // One histogram per line, not per device: with nine buckets, a histogram per device would be more than half of
    // every scrape's lines, and the library's text output is what a scrape's time goes on. A device's own latency
    // is in quilvex_device_latency_seconds.
    mDuration = &prometheus::BuildHistogram()
                     .Name("quilvex_exchange_duration_seconds")
                     .Help("How long the line's exchanges took, from their start to their end")
                     .Register(r);
    mLatency = &prometheus::BuildGauge()
                    .Name("quilvex_device_latency_seconds")
                    .Help("The device's latency (request to its reply's last byte) over its last 100 pages, by "
                          "quantile 0.5 and 0.95; NaN before the first page")
                    .Register(r);
    mRound = &prometheus::BuildGauge()
                  .Name("quilvex_line_round_seconds")
                  .Help("How long the line's last round of polls took")
                  .Register(r);
    mLastExchange = &prometheus::BuildGauge()
                         .Name("quilvex_line_last_exchange_timestamp_seconds")
                         .Help("Unix time of the last ended exchange on the line (its start before the first)")
                         .Register(r);
    mPortHeld = &prometheus::BuildCounter()
                     .Name("quilvex_line_port_held_total")
                     .Help("Exchanges that found the line's port held by another program")
                     .Register(r);
    mInfo = &prometheus::BuildGauge().Name("quilvex_monitor_info").Help("The monitor's name and version").Register(r);
    setMonitorName(monitorName);
}

void MetricsExporter::setMonitorName(const QString &monitorName)
{
    if (mInfoSeries)
        mInfo->Remove(mInfoSeries);
    mInfoSeries = &mInfo->Add({{"monitor", text(monitorName)}, {"version", QUILVEX_VERSION}});
    mInfoSeries->Set(1);
}

void MetricsExporter::setHealth(const QString &line, const DeviceHealth &health)
{
    const auto lit = mLines.find(text(line));
    if (lit == mLines.end())
        return;
    const auto dit = lit->second.devices.find(health.address());
    if (dit == lit->second.devices.end())
        return;
    setState(dit->second, int(health.state()));
    setLatency(dit->second, health);
    dit->second.lastPage->Set(unixSeconds(health.lastPageTime()));
}

// The server stops (its threads joined) before the registry it reads goes.
MetricsExporter::~MetricsExporter()
{
    if (!mExposer)
        return;
    // CivetWeb looks at its stop flag only when its wait on the listening socket ends, every 2 s: a connection ends
    // that wait at once, so a stop (SIGTERM, a reload that moves the endpoint) takes milliseconds, not up to 2 s.
    // Connections until it has stopped, since one made before the flag is set only starts the next wait.
    const QHostAddress host(mHost);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(mPort);
    address.sin_addr.s_addr = host.protocol() == QAbstractSocket::IPv4Protocol && host != QHostAddress::AnyIPv4
                                  ? htonl(host.toIPv4Address())
                                  : htonl(INADDR_LOOPBACK);
    std::atomic<bool> stopped{false};
    std::thread waker([&stopped, address] {
        while (!stopped.load()) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd >= 0) {
                ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    mExposer.reset();
    stopped.store(true);
    waker.join();
}

std::vector<double> MetricsExporter::durationBuckets()
{
    return {0.01, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
}

bool MetricsExporter::listen(const QString &hostPort, QString *error)
{
    const auto fail = [&](const QString &reason) {
        if (error)
            *error = QStringLiteral("Cannot serve metrics on %1: %2").arg(hostPort, reason);
        return false;
    };
    if (mExposer)
        return fail(QStringLiteral("already serving on %1").arg(url()));

    const std::optional<Connection::HostPort> hp = Connection::splitHostPort(hostPort);
    bool portOk = false;
    const int port = hp ? hp->portText.toInt(&portOk) : -1;
    // The port is checked here because the server reads letters after it as options ("9745s": TLS).
    if (!hp || hp->host.isEmpty() || !hp->hasPort || hp->extraPieces || !portOk || port < 0 || port > 65535 ||
        hp->portText != QString::number(port))
        return fail(QStringLiteral("not HOST:PORT (an IPv6 address in brackets: [::1]:9745)"));
    const QHostAddress address(hp->host);
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    if (v6 && !hp->bracketed)
        return fail(QStringLiteral("an IPv6 address goes in brackets: [%1]:%2").arg(hp->host).arg(port));
    // Debian's civetweb is built without IPv6; it would only say the address is no port.
    if (v6 && mg_check_feature(8) == 0)
        return fail(QStringLiteral("the HTTP server library was built without IPv6"));

    const std::string bind = v6 ? text(QStringLiteral("[%1]:%2").arg(hp->host).arg(port))
                                : text(QStringLiteral("%1:%2").arg(hp->host).arg(port));
    CivetCallbacks callbacks;
    callbacks.log_message = onServerMessage;
    std::string messages;
    serverMessages = &messages;
    try {
        // Two threads: a scrape answers while another is under way; a client that stalls is dropped after 10 s.
        mExposer = std::make_unique<prometheus::Exposer>(
            std::vector<std::string>{"listening_ports", bind, "num_threads", "2", "request_timeout_ms", "10000"},
            &callbacks);
    } catch (const std::exception &e) {
        serverMessages = nullptr;
        if (messages.empty())
            messages = e.what();
        return fail(why(messages));
    }
    serverMessages = nullptr;
    const std::vector<int> ports = mExposer->GetListeningPorts();
    if (ports.empty()) {
        mExposer.reset();
        return fail(QStringLiteral("the HTTP server listens on no port"));
    }
    mExposer->RegisterCollectable(mRegistry);
    mHost = hp->host;
    mPort = quint16(ports.front());
    return true;
}

QString MetricsExporter::url() const
{
    if (!mExposer)
        return QString();
    const bool v6 = QHostAddress(mHost).protocol() == QAbstractSocket::IPv6Protocol;
    return QStringLiteral("http://%1:%2/metrics").arg(v6 ? QStringLiteral("[%1]").arg(mHost) : mHost).arg(mPort);
}

MetricsExporter::Line &MetricsExporter::addLine(const std::string &line)
{
    Line &l = mLines[line];
    const prometheus::Labels labels{{"line", line}};
    l.duration = &mDuration->Add(labels, durationBuckets());
    l.round = &mRound->Add(labels);
    l.lastExchange = &mLastExchange->Add(labels);
    l.portHeld = &mPortHeld->Add(labels);
    // Until its first exchange ends a line counts from its start, so a line stuck from the start shows too.
    l.lastExchange->Set(unixSeconds(QDateTime::currentDateTimeUtc()));
    return l;
}

MetricsExporter::Device &MetricsExporter::addDevice(const std::string &line, Line &l, int address,
                                                    const std::string &name)
{
    Device &d = l.devices[address];
    d.name = name;
    const prometheus::Labels labels = deviceLabels(line, address, name);
    d.up = &mUp->Add(labels);
    for (int s = 0; s < StateCount; ++s) {
        prometheus::Labels stateLabels = labels;
        stateLabels["state"] = stateNames[s];
        d.states[size_t(s)] = &mState->Add(stateLabels);
    }
    d.states[size_t(d.state)]->Set(1);
    d.lastPage = &mLastPage->Add(labels);
    prometheus::Labels quantile = labels;
    quantile["quantile"] = "0.5";
    d.median = &mLatency->Add(quantile);
    quantile["quantile"] = "0.95";
    d.p95 = &mLatency->Add(quantile);
    d.median->Set(std::numeric_limits<double>::quiet_NaN());
    d.p95->Set(std::numeric_limits<double>::quiet_NaN());
    // The common outcomes from the start, so that a rate over them counts their first exchange too.
    exchanges(line, address, d, "page");
    exchanges(line, address, d, "NoReply");
    return d;
}

void MetricsExporter::removeDevice(Device &d)
{
    mUp->Remove(d.up);
    for (prometheus::Gauge *g : d.states)
        mState->Remove(g);
    mLastPage->Remove(d.lastPage);
    for (const auto &entry : d.exchanges)
        mExchanges->Remove(entry.second);
    mLatency->Remove(d.median);
    mLatency->Remove(d.p95);
    d = Device();
}

prometheus::Counter &MetricsExporter::exchanges(const std::string &line, int address, Device &d,
                                                const std::string &outcome)
{
    prometheus::Counter *&c = d.exchanges[outcome];
    if (!c) {
        prometheus::Labels labels = deviceLabels(line, address, d.name);
        labels["outcome"] = outcome;
        c = &mExchanges->Add(labels);
    }
    return *c;
}

void MetricsExporter::setState(Device &d, int state)
{
    if (state < 0 || state >= StateCount)
        state = DeviceHealth::Unknown;
    if (state != d.state) {
        d.states[size_t(d.state)]->Set(0);
        d.states[size_t(state)]->Set(1);
        d.state = state;
    }
    d.up->Set(state == DeviceHealth::Answering || state == DeviceHealth::Slow ? 1 : 0);
}

void MetricsExporter::setLatency(Device &d, const DeviceHealth &health)
{
    const auto seconds = [](int ms) { return ms < 0 ? std::numeric_limits<double>::quiet_NaN() : ms / 1000.0; };
    d.median->Set(seconds(health.medianLatencyMs()));
    d.p95->Set(seconds(health.p95LatencyMs()));
}

void MetricsExporter::lineAdded(const MonitorLine &line)
{
    lineRemoved(line.name);
    const std::string name = text(line.name);
    Line &l = addLine(name);
    for (const MonitorDevice &d : line.devices)
        addDevice(name, l, d.address, text(d.name));
}

void MetricsExporter::lineRemoved(const QString &line)
{
    const auto it = mLines.find(text(line));
    if (it == mLines.end())
        return;
    Line &l = it->second;
    for (auto &entry : l.devices)
        removeDevice(entry.second);
    mDuration->Remove(l.duration);
    mRound->Remove(l.round);
    mLastExchange->Remove(l.lastExchange);
    mPortHeld->Remove(l.portHeld);
    mLines.erase(it);
}

void MetricsExporter::deviceRenamed(const QString &line, int address, const QString &name)
{
    const std::string lineName = text(line);
    const auto lit = mLines.find(lineName);
    if (lit == mLines.end())
        return;
    Line &l = lit->second;
    const auto dit = l.devices.find(address);
    if (dit == l.devices.end() || dit->second.name == text(name))
        return;

    // The name is a label: the device's series are made again under the new one, with the values they had, and the
    // old ones go, so no series is left behind under the old name.
    Device old = dit->second;
    l.devices.erase(dit);
    std::map<std::string, double> counts;
    for (const auto &entry : old.exchanges)
        counts[entry.first] = entry.second->Value();
    const double lastPage = old.lastPage->Value();
    const double median = old.median->Value();
    const double p95 = old.p95->Value();
    const int state = old.state;
    removeDevice(old);

    Device &d = addDevice(lineName, l, address, text(name));
    setState(d, state);
    d.lastPage->Set(lastPage);
    for (const auto &entry : counts)
        exchanges(lineName, address, d, entry.first).Increment(entry.second);
    d.median->Set(median);
    d.p95->Set(p95);
}

void MetricsExporter::exchangeEnded(const MonitorSample &sample)
{
    const std::string lineName = text(sample.line);
    auto lit = mLines.find(lineName);
    Line &l = lit != mLines.end() ? lit->second : addLine(lineName);
    l.lastExchange->Set(unixSeconds(sample.at.isValid() ? sample.at : QDateTime::currentDateTimeUtc()));
    if (sample.portHeld) {
        // No fault of the device: its health is unchanged, and the line counts it apart.
        l.portHeld->Increment();
        return;
    }
    if (sample.address < 0)
        return;
    auto dit = l.devices.find(sample.address);
    Device &d = dit != l.devices.end() ? dit->second : addDevice(lineName, l, sample.address, text(sample.name));
    if (!sample.outcome.isEmpty())
        exchanges(lineName, sample.address, d, text(sample.outcome)).Increment();
    l.duration->Observe(qMax(0.0, sample.seconds));
    setState(d, int(sample.health.state()));
    setLatency(d, sample.health);
    d.lastPage->Set(unixSeconds(sample.health.lastPageTime()));
}

void MetricsExporter::roundEnded(const QString &line, double seconds)
{
    const auto it = mLines.find(text(line));
    if (it != mLines.end())
        it->second.round->Set(seconds);
}
