/*
 * Keeps one Line polling for each configured line and turns what the lines report into the
 * monitor's own signals. apply() stops running lines that no longer fit the wanted configuration,
 * then starts what is absent and renames devices in place. startLine() wires a line's signals to
 * handlers that add names, timings and health and feed the optional recorder. Stopping everything
 * is asynchronous: stop() cuts the polls and checkStopped() reports once no line is busy.
 */
#include "monitor.h"

#include "exchange.h"
#include "line.h"
#include "recorder.h"
#include "recording.h"

#include <QElapsedTimer>
#include <QTimer>

// The handlers in startLine() keep a raw pointer to this, so it lives on the heap and stays put
// when its owner moves into mLines. Left to themselves the members would go in reverse order,
// recorder before line, so the line is reset by hand first.
struct Monitor::Watched {
    MonitorLine config;
    std::unique_ptr<Line> line;
    std::unique_ptr<Recorder> recorder;
    QElapsedTimer clock;
    qint64 startedMs = -1; // when the exchange in flight started, by clock
};

Monitor::Monitor(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<MonitorSample>();
    qRegisterMetaType<MonitorLine>();
}

Monitor::~Monitor()
{
    // Lines first: each waits for its poll in flight, whose end must not reach a recorder already gone.
    for (auto &entry : mLines) {
        entry.second->line.reset();
        if (entry.second->recorder)
            entry.second->recorder->stop();
    }
}

QStringList Monitor::lineNames() const
{
    QStringList names;
    // Walks the configuration to give its order, not the map's sorted one, and leaves out lines
    // that failed to start.
    for (const MonitorLine &l : mConfig.lines) {
        if (mLines.count(l.name))
            names << l.name;
    }
    return names;
}

Line *Monitor::line(const QString &name) const
{
    const auto it = mLines.find(name);
    return it == mLines.end() ? nullptr : it->second->line.get();
}

DeviceHealth Monitor::health(const QString &line, int address) const
{
    const auto it = mLines.find(line);
    if (it == mLines.end() || !it->second->config.addresses().contains(address))
        return DeviceHealth(-1);
    return it->second->line->health(address);
}

bool Monitor::apply(const MonitorConfig &config, QString *error)
{
    // Calls off a stop() still waiting for a busy line: checkStopped() then returns at its first
    // test.
    mStopping = false;
    // Lines that are gone, or that poll differently now, stop first: a line moved to another line's port must be
    // free before the other starts on it.
    std::vector<QString> gone;
    // Names are collected first because stopLine() erases from mLines, which would invalidate this
    // loop's iterator.
    for (const auto &entry : mLines) {
        const MonitorLine *now = config.line(entry.first);
        if (!now || !now->samePolling(entry.second->config))
            gone.push_back(entry.first);
    }
    for (const QString &name : gone)
        stopLine(name);

    bool ok = true;
    for (const MonitorLine &l : config.lines) {
        const auto it = mLines.find(l.name);
        if (it == mLines.end()) {
            QString why;
            // Only the first failure is told, but later lines are still tried. A line that failed
            // stays out of mLines, so the next apply() tries it again.
            if (!startLine(l, &why)) {
                if (ok && error)
                    *error = why;
                ok = false;
            }
            continue;
        }
        Watched &w = *it->second;
        // Only names changed: the line keeps polling and counting.
        for (const MonitorDevice &d : l.devices) {
            if (w.config.deviceName(d.address) != d.name) {
                w.line->setName(d.address, d.name);
                emit deviceRenamed(l.name, d.address, d.name);
            }
        }
        w.config = l;
    }
    mConfig = config;
    return ok;
}

bool Monitor::startLine(const MonitorLine &config, QString *error)
{
    auto w = std::make_unique<Watched>();
    w->config = config;
    // The recorder starts before the Line exists, so when it fails there is no poll to undo: w is
    // dropped and mLines is untouched.
    if (!config.record.isEmpty()) {
        w->recorder = std::make_unique<Recorder>();
        QString message;
        if (!w->recorder->start(config.record, QStringLiteral("quilvex-monitor"), &message)) {
            if (error)
                *error = QStringLiteral("%1: %2").arg(config.name, message);
            return false;
        }
        const QString name = config.name;
        connect(w->recorder.get(), &Recorder::stopped, this,
                [this, name](const QString &message) { emit recordingStopped(name, message); });
    }
    w->line = std::make_unique<Line>(config.connection);
    Line *line = w->line.get();
    line->setAddresses(config.addresses());
    line->setInterval(config.intervalMs);
    if (config.pauseMs >= 0)
        line->setPause(config.pauseMs);
    for (const MonitorDevice &d : config.devices) {
        if (!d.name.isEmpty())
            line->setName(d.address, d.name);
    }
    w->clock.start();

    Watched *watched = w.get();
    const QString name = config.name;
    // The start is noted only when none is pending, so a repeated busy signal does not shorten the
    // time. A start at 1500 ms and an end at 1820 ms give a sample of 0.32 s; the end sets -1
    // again.
    connect(line, &Line::busyChanged, this, [this, watched] {
        if (watched->line->isBusy() && watched->startedMs < 0)
            watched->startedMs = watched->clock.elapsed();
        if (!watched->line->isBusy() && mStopping)
            checkStopped();
    });
    connect(line, &Line::exchangeEnded, this, [this, watched, name](int address, const ExchangeResult &result, bool) {
        MonitorSample sample;
        sample.line = name;
        sample.address = address;
        sample.name = watched->config.deviceName(address);
        sample.portHeld = result.error.kind == ExchangeError::PortBusy;
        sample.outcome = DeviceHealth::judge(address, result).outcome;
        sample.seconds = watched->startedMs < 0 ? 0.0 : double(watched->clock.elapsed() - watched->startedMs) / 1000;
        watched->startedMs = -1;
        sample.at = QDateTime::currentDateTimeUtc();
        sample.health = watched->line->health(address);
        if (watched->recorder)
            watched->recorder->record(result);
        emit exchangeEnded(sample);
    });
    const auto event = [this, watched, name](bool lost, int address, qint64 goneMs) {
        if (watched->recorder) {
            Recording::Event e;
            e.time = QDateTime::currentDateTime();
            e.lost = lost;
            e.address = address;
            e.goneMs = goneMs;
            e.connection = watched->line->pollConnection(address);
            watched->recorder->recordEvent(e);
        }
        if (lost)
            emit this->lost(name, address, goneMs);
        else
            emit back(name, address, goneMs);
    };
    connect(line, &Line::lost, this, [event](int address, qint64 goneMs) { event(true, address, goneMs); });
    connect(line, &Line::back, this, [event](int address, qint64 goneMs) { event(false, address, goneMs); });
    connect(line, &Line::roundEnded, this, [this, name](qint64 ms) { emit roundEnded(name, double(ms) / 1000); });

    // Stored first, so a handler of lineAdded can already find the line by name. Polling waits
    // until after that signal, so exporters can make their series before the first sample.
    mLines[config.name] = std::move(w);
    emit lineAdded(config);
    line->setPolling(true);
    return true;
}

// name must not refer to the map's own key, which the erase destroys before lineRemoved is
// emitted; apply() passes copies.
void Monitor::stopLine(const QString &name)
{
    const auto it = mLines.find(name);
    if (it == mLines.end())
        return;
    std::unique_ptr<Watched> w = std::move(it->second);
    mLines.erase(it);
    // Cuts the handlers of startLine() before the poll is cut short, so its end gives no sample
    // for a line already out of the map.
    w->line->disconnect(this);
    // The poll in flight is cut short and waited for (within one slice) as the line goes.
    w->line.reset();
    if (w->recorder)
        w->recorder->stop();
    emit lineRemoved(name);
}

void Monitor::stop()
{
    // Set before the polls are cut, so a line going idle during the loop already leads to
    // checkStopped(). The call after the loop serves lines that were idle all along.
    mStopping = true;
    for (auto &entry : mLines) {
        entry.second->line->setPolling(false);
        entry.second->line->cancelPoll();
    }
    checkStopped();
}

void Monitor::checkStopped()
{
    if (!mStopping)
        return;
    for (const auto &entry : mLines) {
        if (entry.second->line->isBusy())
            return;
    }
    // Cleared first, so a later busy change cannot report the same stop again. The lines stay in
    // mLines, idle.
    mStopping = false;
    for (auto &entry : mLines) {
        if (entry.second->recorder)
            entry.second->recorder->stop();
    }
    // From the event loop: stop() is often called from a handler that should return before the program ends.
    QTimer::singleShot(0, this, &Monitor::stopped);
}
