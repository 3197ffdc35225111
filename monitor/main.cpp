// quilvex-monitor: polls every device of every line its configuration names and exports their health. Runs in
// the foreground (systemd's Type=notify), logs to stderr one line per event, never one per exchange.

#include "line.h"
#include "metrics.h"
#include "monitor.h"
#include "monitorconfig.h"
#include "mqttpublisher.h"
#include "version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <systemd/sd-daemon.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// Exit statuses: systemd's RestartPreventExitStatus=2 keeps a service with a broken file from restarting in a loop.
constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;
constexpr int ExitConfig = 2;

// A stop that waits on a driver call that never returns must still end the process.
constexpr int StopDeadlineMs = 10000;

void say(const QString &line)
{
    // stderr is the journal under systemd; a line that cannot be written has nowhere else to go.
    const QByteArray bytes = line.toUtf8() + '\n';
    [[maybe_unused]] const size_t n = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

QString device(const QString &line, int address, const QString &name)
{
    return name.isEmpty() ? QStringLiteral("%1 adr=%2").arg(line).arg(address)
                          : QStringLiteral("%1 adr=%2 (%3)").arg(line).arg(address).arg(name);
}

QString duration(qint64 ms)
{
    if (ms < 60000)
        return QStringLiteral("%1 s").arg(double(ms) / 1000, 0, 'f', 1);
    if (ms < 3600000)
        return QStringLiteral("%1 min").arg(ms / 60000);
    return QStringLiteral("%1 h %2 min").arg(ms / 3600000).arg(ms / 60000 % 60);
}

int devices(const MonitorConfig &config)
{
    int n = 0;
    for (const MonitorLine &l : config.lines)
        n += l.devices.size();
    return n;
}

int signalPipe[2] = {-1, -1};

void onSignal(int signo)
{
    // Only async-signal-safe work here: the event loop hears of it through the pipe.
    const char byte = char(signo);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

bool catchSignals()
{
    if (::pipe(signalPipe) != 0)
        return false;
    for (int fd : signalPipe)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signo : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signo, &action, nullptr);
    return true;
}

// The running service: the monitor, its exporters, and what systemd is told.
class Service : public QObject
{
public:
    // metricsOverride: --metrics was given, with metrics as its value.
    Service(const QString &file, bool metricsOverride, const QString &metrics)
        : mFile(file), mMetricsOverride(metricsOverride), mMetrics(metrics)
    {
        connect(&mMonitor, &Monitor::lost, this, [this](const QString &line, int address, qint64 goneMs) {
            const DeviceHealth h = mMonitor.health(line, address);
            QString why = h.lastFailure();
            say(QStringLiteral("%1 lost: no page for %2%3")
                    .arg(device(line, address, h.name()), duration(goneMs),
                         why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why)));
            notify(status());
        });
        connect(&mMonitor, &Monitor::back, this, [this](const QString &line, int address, qint64 goneMs) {
            say(QStringLiteral("%1 back after %2")
                    .arg(device(line, address, mMonitor.health(line, address).name()), duration(goneMs)));
            notify(status());
        });
        connect(&mMonitor, &Monitor::recordingStopped, this,
                [](const QString &line, const QString &message) { say(QStringLiteral("%1: %2").arg(line, message)); });
        connect(&mMonitor, &Monitor::stopped, this, [] { QCoreApplication::exit(ExitOk); });
    }

    // Loads the file and starts everything; the exit status when it cannot.
    int start()
    {
        MonitorConfig config;
        QString error;
        if (!MonitorConfig::load(mFile, &config, &error)) {
            say(error);
            return ExitConfig;
        }
        if (mMetricsOverride)
            config.metrics = mMetrics;
        if (!startExporters(config, &error)) {
            say(error);
            return ExitFailure;
        }
        if (!mMonitor.apply(config, &error)) {
            say(error);
            return ExitFailure;
        }
        say(QStringLiteral("quilvex-monitor %1: watching %2 on %3 (%4)")
                .arg(QStringLiteral(QUILVEX_VERSION), devicesText(config), linesText(config), mFile));
        notify(QStringLiteral("READY=1\n") + status());
        startWatchdog();
        return -1;
    }

    void reload()
    {
        notify(QStringLiteral("RELOADING=1"));
        MonitorConfig config;
        QString error;
        if (!MonitorConfig::load(mFile, &config, &error)) {
            say(QStringLiteral("Reload failed, the configuration in force stays: %1").arg(error));
            notify(QStringLiteral("READY=1"));
            return;
        }
        if (mMetricsOverride)
            config.metrics = mMetrics;
        if (!startExporters(config, &error))
            say(QStringLiteral("Reload: %1").arg(error));
        if (!mMonitor.apply(config, &error))
            say(QStringLiteral("Reload: %1").arg(error));
        say(QStringLiteral("Reloaded %1: watching %2 on %3").arg(mFile, devicesText(config), linesText(config)));
        notify(QStringLiteral("READY=1\n") + status());
    }

    void stop(int signo)
    {
        if (mStopping)
            return;
        mStopping = true;
        say(QStringLiteral("Stopping (%1)").arg(QLatin1String(signo == SIGINT ? "SIGINT" : "SIGTERM")));
        notify(QStringLiteral("STOPPING=1"));
        mMonitor.stop();
        QTimer::singleShot(StopDeadlineMs, this, [] {
            say(QStringLiteral("A line did not stop within %1 s; ending anyway").arg(StopDeadlineMs / 1000));
            QCoreApplication::exit(ExitOk);
        });
    }

private:
    // What `systemctl status` shows: the plant at a glance.
    QString status() const
    {
        const MonitorConfig &c = mMonitor.config();
        int lost = 0;
        for (const MonitorLine &l : c.lines) {
            for (const MonitorDevice &d : l.devices)
                lost += mMonitor.health(l.name, d.address).state() == DeviceHealth::Lost ? 1 : 0;
        }
        return QStringLiteral("STATUS=Watching %1 on %2; %3 lost").arg(devicesText(c), linesText(c)).arg(lost);
    }

    static QString devicesText(const MonitorConfig &c)
    {
        const int n = devices(c);
        return n == 1 ? QStringLiteral("1 device") : QStringLiteral("%1 devices").arg(n);
    }
    static QString linesText(const MonitorConfig &c)
    {
        const int n = c.lines.size();
        return n == 1 ? QStringLiteral("1 line") : QStringLiteral("%1 lines").arg(n);
    }

    // The exporters of config: those whose settings changed are made again; false with a message when one cannot
    // start (the old one, if any, stays).
    bool startExporters(const MonitorConfig &config, QString *error)
    {
        // Each is brought to config, also when the other cannot be: a reload's mistake in one keeps the other's news.
        QString metricsError;
        QString mqttError;
        const bool metricsOk = startMetrics(config, &metricsError);
        const bool mqttOk = startMqtt(config, &mqttError);
        if (error) {
            QStringList errors;
            if (!metricsOk)
                errors << metricsError;
            if (!mqttOk)
                errors << mqttError;
            *error = errors.join(QStringLiteral("; "));
        }
        return metricsOk && mqttOk;
    }

    // The Prometheus endpoint: made again when its address changed (the old one serves on when the new one cannot),
    // gone when the address is "". A new one is told of the lines that already run.
    bool startMetrics(const MonitorConfig &config, QString *error)
    {
        if (config.metrics.isEmpty()) {
            if (mMetricsExporter)
                say(QStringLiteral("No longer serving metrics on %1").arg(mMetricsExporter->url()));
            mMetricsExporter.reset();
            mMetricsAt.clear();
            return true;
        }
        if (mMetricsExporter && config.metrics == mMetricsAt) {
            mMetricsExporter->setMonitorName(config.name);
            return true;
        }
        auto metrics = std::make_unique<MetricsExporter>(config.name);
        if (!metrics->listen(config.metrics, error))
            return false;
        attach(metrics.get());
        connect(&mMonitor, &Monitor::roundEnded, metrics.get(), &MetricsExporter::roundEnded);
        mMetricsExporter = std::move(metrics);
        mMetricsAt = config.metrics;
        say(QStringLiteral("Serving metrics on %1").arg(mMetricsExporter->url()));
        return true;
    }

    // MQTT: made again when its settings or the monitor's name changed (the old one stays when the new settings
    // can never work), gone without an [mqtt] table. A new one is told of the lines that already run.
    bool startMqtt(const MonitorConfig &config, QString *error)
    {
        const bool mqttChanged =
            config.mqtt.enabled ? !mMqtt || !(mMqtt->settings() == config.mqtt) || mMqtt->monitorName() != config.name
                                : bool(mMqtt);
        if (mqttChanged) {
            if (config.mqtt.enabled && !MqttPublisher::check(config.mqtt, error))
                return false;
            // The old one says offline before the new one connects, perhaps under the same client id.
            mMqtt.reset();
            if (config.mqtt.enabled) {
                auto mqtt = std::make_unique<MqttPublisher>(config.mqtt, config.name);
                connect(mqtt.get(), &MqttPublisher::message, this, [](const QString &line) { say(line); });
                attach(mqtt.get());
                if (!mqtt->start(error))
                    return false;
                mMqtt = std::move(mqtt);
            }
        }
        return true;
    }

    // A new exporter follows the monitor from now on, and learns the lines already running (a reload does not add
    // them again) with their devices' health.
    template <typename Exporter> void attach(Exporter *exporter)
    {
        connect(&mMonitor, &Monitor::lineAdded, exporter, &Exporter::lineAdded);
        connect(&mMonitor, &Monitor::lineRemoved, exporter, &Exporter::lineRemoved);
        connect(&mMonitor, &Monitor::deviceRenamed, exporter, &Exporter::deviceRenamed);
        connect(&mMonitor, &Monitor::exchangeEnded, exporter, &Exporter::exchangeEnded);
        for (const QString &name : mMonitor.lineNames()) {
            const MonitorLine *line = mMonitor.config().line(name);
            if (!line)
                continue;
            exporter->lineAdded(*line);
            for (const MonitorDevice &d : line->devices)
                exporter->setHealth(name, mMonitor.health(name, d.address));
        }
    }

    static void notify(const QString &state) { sd_notify(0, state.toUtf8().constData()); }

    void startWatchdog()
    {
        uint64_t usec = 0;
        if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
            return;
        // Pinged from the event loop, so a loop that hangs is what systemd sees and restarts.
        mWatchdog.setInterval(int(qBound<uint64_t>(100, usec / 2000, 60000)));
        connect(&mWatchdog, &QTimer::timeout, this, [] { sd_notify(0, "WATCHDOG=1"); });
        mWatchdog.start();
    }

    QString mFile;
    bool mMetricsOverride = false;
    QString mMetrics;
    Monitor mMonitor;
    std::unique_ptr<MetricsExporter> mMetricsExporter; // after mMonitor: it goes first, its connections with it
    QString mMetricsAt;                                // the HOST:PORT it was asked to serve on
    // After the monitor, so it goes first: its last word on the way out is "offline".
    std::unique_ptr<MqttPublisher> mMqtt;
    QTimer mWatchdog;
    bool mStopping = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quilvex-monitor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILVEX_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Polls every device of the lines its configuration file names and exports\n"
                       "their health to Prometheus and MQTT. Runs in the foreground; logs to stderr.\n"
                       "SIGHUP reads the file again; SIGTERM stops."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption check(QStringList{QStringLiteral("check")},
                                   QStringLiteral("Only check FILE: exit 0 when it is good, 2 with the mistake."),
                                   QStringLiteral("FILE"));
    const QCommandLineOption metrics(
        QStringList{QStringLiteral("metrics")},
        QStringLiteral(
            "Serve Prometheus metrics on HOST:PORT (default: the file's, else 127.0.0.1:9745); \"\" for none."),
        QStringLiteral("HOST:PORT"));
    parser.addOption(check);
    parser.addOption(metrics);
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("The configuration file (default /etc/quilvex/monitor.toml)."));
    if (!parser.parse(QCoreApplication::arguments())) {
        say(QStringLiteral("quilvex-monitor: %1").arg(parser.errorText()));
        return ExitConfig;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(ExitOk);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();

    const QStringList args = parser.positionalArguments();
    if (args.size() > 1 || (parser.isSet(check) && !args.isEmpty())) {
        say(QStringLiteral("quilvex-monitor: one configuration file, not %1").arg(args.join(QLatin1Char(' '))));
        return ExitConfig;
    }

    if (parser.isSet(check)) {
        const QString file = parser.value(check);
        MonitorConfig config;
        QString error;
        if (!MonitorConfig::load(file, &config, &error)) {
            say(error);
            return ExitConfig;
        }
        std::printf("%s: good: %d %s, %d %s\n", qPrintable(file), int(config.lines.size()),
                    config.lines.size() == 1 ? "line" : "lines", devices(config),
                    devices(config) == 1 ? "device" : "devices");
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            say(QStringLiteral("quilvex-monitor: cannot write the output: %1")
                    .arg(QString::fromLocal8Bit(std::strerror(errno))));
            return ExitFailure;
        }
        return ExitOk;
    }

    const QString file = args.value(0, QStringLiteral("/etc/quilvex/monitor.toml"));

    if (!catchSignals()) {
        say(QStringLiteral("quilvex-monitor: cannot set up its signals: %1")
                .arg(QString::fromLocal8Bit(strerror(errno))));
        return ExitFailure;
    }
    Service service(file, parser.isSet(metrics), parser.value(metrics));
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &service, [&service] {
        char byte = 0;
        if (::read(signalPipe[0], &byte, 1) != 1)
            return;
        if (byte == SIGHUP)
            service.reload();
        else
            service.stop(byte);
    });
    const int failed = service.start();
    if (failed >= 0)
        return failed;
    return app.exec();
}
