/*
 * Publishes the health of devices on monitored lines to an MQTT broker as retained messages, so a
 * new subscriber gets the present picture at once. Lines, exchanges and renames arrive on the Qt
 * thread and update a per-line device table, from which state and rate-limited health messages are
 * written. A detached thread runs the connection and reports back through queued calls; both sides
 * share one reference-counted state object, guarded by a mutex. Nothing is sent while
 * disconnected: each connect writes the whole table again, after deleting topics whose devices
 * went away meanwhile. Starting must precede a connection, and stopping announces "offline" before
 * it disconnects.
 */
#include "mqttpublisher.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace {

constexpr int StatusQos = 1;     // "offline" on a stop is waited for, so it needs the broker's acknowledgement
constexpr int LoopSliceMs = 200; // how soon the network thread notices a stop while a connection is pending
// How long the network thread may take to end once stop() has disconnected, after which it is left to itself.
constexpr int ThreadEndMs = 1000;

// UTC with milliseconds, so 14:00:00.250 at two hours east of UTC ends in T12:00:00.250Z. An
// invalid time gives an empty string, which orNull() then turns into a JSON null.
QString isoTime(const QDateTime &t)
{
    return t.isValid() ? t.toUTC().toString(Qt::ISODateWithMs) : QString();
}

QJsonValue orNull(const QString &s)
{
    return s.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s);
}

// Negative means no measurement and becomes null; 0 is a real value and stays 0.
QJsonValue msOrNull(int ms)
{
    return ms < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(ms);
}

// libmosquitto's and the C library's texts inside a log line: "Connection Refused: not authorised." is
// "not authorised", "The connection was lost." is "the connection was lost".
QString clause(const char *text)
{
    QString s = QString::fromLocal8Bit(text).trimmed();
    // run() puts "the broker refused: " in front of these texts, so the library's own prefix would
    // say it twice. The C library's "Connection refused" has no colon and is left whole.
    const QString refused = QStringLiteral("Connection Refused: ");
    if (s.startsWith(refused))
        s = s.mid(refused.size());
    while (s.endsWith(QLatin1Char('.')))
        s.chop(1);
    // Only an ordinary capitalised word is lowered: "The" becomes "the", while a text that begins
    // with an acronym such as "TLS" keeps it.
    if (s.size() > 1 && s.at(0).isUpper() && !s.at(1).isUpper())
        s[0] = s.at(0).toLower();
    return s;
}

} // namespace

// The network side: libmosquitto's loop on a thread of its own, which connects, serves the socket and retries.
// It only ever posts to the publisher (queued), and the publisher only calls libmosquitto's thread-safe calls
// (publish, disconnect), which leave the socket's writing to this thread.
struct MqttPublisher::Net {
    // Owned here and destroyed with this object, so it outlives every use by whichever thread
    // still holds the shared pointer.
    mosquitto *mosq = nullptr;
    std::string host;
    int port = 0;
    int keepalive = 30;

    // Not recursive: post() and isStopping() lock it themselves, so neither may be called with it
    // held.
    std::mutex mutex;
    // Shared by three waits: for the acknowledgement, for the next retry and for the thread's end.
    // That is why each notify is notify_all and each wait has its own predicate.
    std::condition_variable wake;
    MqttPublisher *owner = nullptr; // null once the publisher has let go; under mutex
    bool stopping = false;          // under mutex
    bool finished = false;          // under mutex
    bool awaiting = false;          // stop() waits for its "offline": acknowledgements are noted; under mutex
    std::set<int> acked;            // what the broker acknowledged since; under mutex

    // The network thread's own.
    std::atomic<bool> sessionUp{false}; // a CONNACK accepted the session; read by stop()
    // Needs no lock: onConnect() sets it from inside mosquitto_loop(), on the same thread that
    // run() reads it.
    int connackRc = 0;

    // Runs when the last holder lets go: a start() that failed, or after a stop whichever of
    // stop() and the thread finishes last.
    ~Net()
    {
        if (mosq)
            mosquitto_destroy(mosq);
    }

    // Calls f(publisher) on the Qt thread, unless the publisher has let go.
    template <typename F> void post(F f)
    {
        // Held across the invokeMethod call, so stop() cannot clear the owner, and the publisher
        // cannot be destroyed, between the test and the queuing. The call itself runs later,
        // without this lock.
        std::lock_guard<std::mutex> lock(mutex);
        if (owner)
            QMetaObject::invokeMethod(
                owner, [publisher = owner, f = std::move(f)] { f(publisher); }, Qt::QueuedConnection);
    }

    bool isStopping()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return stopping;
    }

    static void onConnect(mosquitto *, void *obj, int rc)
    {
        auto *net = static_cast<Net *>(obj);
        if (rc != 0) {
            // A refusal is only noted here. run() reports it once the loop returns, so one failed
            // attempt gives one message.
            net->connackRc = rc;
            return;
        }
        net->sessionUp = true;
        net->post([](MqttPublisher *publisher) { publisher->onConnected(); });
    }

    static void onPublish(mosquitto *, void *obj, int mid)
    {
        auto *net = static_cast<Net *>(obj);
        std::lock_guard<std::mutex> lock(net->mutex);
        if (!net->awaiting)
            return;
        // Acknowledgements of other messages land here too; stop() looks for its own message id
        // among them. Keeping them in a set means one that arrives before stop() begins to wait is
        // not lost.
        net->acked.insert(mid);
        net->wake.notify_all();
    }

    // Each turn of the outer loop is one connection attempt with the session that may follow; the
    // inner loop serves it until the library returns an error or a stop ends it. Between turns it
    // waits FirstRetrySec, then twice that, then four times, up to LastRetrySec.
    void run()
    {
        int delaySec = FirstRetrySec;
        while (!isStopping()) {
            sessionUp = false;
            connackRc = 0;
            // Cleared first and copied straight after each library call, so that the reported
            // reason is not an errno left by something earlier or overwritten by something later.
            errno = 0;
            int rc = mosquitto_connect_async(mosq, host.c_str(), port, keepalive);
            int err = errno;
            std::chrono::steady_clock::time_point stopSeen;
            while (rc == MOSQ_ERR_SUCCESS) {
                rc = mosquitto_loop(mosq, LoopSliceMs, 1);
                err = errno;
                // Once stopping, a session ends through the DISCONNECT that stop() queued (the loop returns when
                // the socket closes), within bounds; a connection still pending is dropped at once.
                if (rc == MOSQ_ERR_SUCCESS && isStopping()) {
                    const auto now = std::chrono::steady_clock::now();
                    // A default time_point stands for "stop not seen yet". With 200 ms slices a
                    // live session is left on the first pass more than 1000 ms after the stop was
                    // noticed.
                    if (stopSeen == std::chrono::steady_clock::time_point())
                        stopSeen = now;
                    if (!sessionUp || now - stopSeen > std::chrono::milliseconds(ThreadEndMs))
                        break;
                }
            }
            // An end that was asked for is not a failure, so it is neither reported nor retried.
            if (isStopping())
                break;

            QString why;
            // The most specific reason wins: the broker's own refusal, then the system's error,
            // then the library's text. After a refusal the loop's return code would tell only that
            // the connection ended.
            if (connackRc != 0)
                why = QStringLiteral("the broker refused: %1").arg(clause(mosquitto_connack_string(connackRc)));
            else if (rc == MOSQ_ERR_ERRNO && err != 0)
                why = clause(std::strerror(err));
            else
                why = clause(mosquitto_strerror(rc));
            const bool wasConnected = sessionUp;
            sessionUp = false;
            // A session that came up proves the broker reachable, so its loss starts the delays
            // over instead of continuing from earlier failures.
            if (wasConnected)
                delaySec = FirstRetrySec;
            // Copied before the doubling below, so the message and the wait use the same delay.
            const int retrySec = delaySec;
            post([wasConnected, why, retrySec](MqttPublisher *publisher) {
                publisher->onFailed(wasConnected, why, retrySec);
            });
            delaySec = std::min(delaySec * 2, int(LastRetrySec));

            std::unique_lock<std::mutex> lock(mutex);
            // stop() cuts this wait short through the predicate; otherwise it could last the full
            // LastRetrySec.
            wake.wait_for(lock, std::chrono::seconds(retrySec), [this] { return stopping; });
        }
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        wake.notify_all();
    }
};

MqttPublisher::MqttPublisher(const MonitorMqtt &settings, const QString &monitorName, QObject *parent)
    : QObject(parent), mSettings(settings), mMonitorName(monitorName)
{
    mClock.start();
    // Single shot because scheduleFlush() aims it anew at whichever pending device is due first.
    mFlush.setSingleShot(true);
    connect(&mFlush, &QTimer::timeout, this, &MqttPublisher::flushPending);
}

MqttPublisher::~MqttPublisher()
{
    stop();
}

QString MqttPublisher::endpoint() const
{
    return QStringLiteral("%1:%2").arg(mSettings.host).arg(mSettings.port);
}

QString MqttPublisher::statusTopic(const QString &monitor)
{
    return QStringLiteral("quilvex/%1/status").arg(monitor);
}

// For example quilvex/station-1/boiler-room/3/state. lineRemoved() rebuilds the same strings to
// delete the messages, so a change of form here leaves those already retained under the old form
// on the broker.
QString MqttPublisher::deviceTopic(const QString &monitor, const QString &line, int address, const QString &leaf)
{
    return QStringLiteral("quilvex/%1/%2/%3/%4").arg(monitor, line).arg(address).arg(leaf);
}

// Every key is present in each message; a value that is not known is null, so readers need not
// test for missing keys. The name comes from the caller, not from the health object.
QByteArray MqttPublisher::healthJson(const QString &monitor, const QString &line, const QString &name,
                                     const DeviceHealth &health)
{
    QJsonObject counts;
    const QMap<QString, int> c = health.counts();
    for (auto it = c.cbegin(); it != c.cend(); ++it)
        counts.insert(it.key(), it.value());
    QJsonObject o;
    o.insert(QStringLiteral("monitor"), monitor);
    o.insert(QStringLiteral("line"), line);
    o.insert(QStringLiteral("address"), health.address());
    o.insert(QStringLiteral("name"), orNull(name));
    o.insert(QStringLiteral("state"), DeviceHealth::stateName(health.state()));
    o.insert(QStringLiteral("last_page"), orNull(isoTime(health.lastPageTime())));
    o.insert(QStringLiteral("latency_ms"), msOrNull(health.lastLatencyMs()));
    o.insert(QStringLiteral("median_ms"), msOrNull(health.medianLatencyMs()));
    o.insert(QStringLiteral("p95_ms"), msOrNull(health.p95LatencyMs()));
    o.insert(QStringLiteral("exchanges"), health.exchanges());
    o.insert(QStringLiteral("counts"), counts);
    o.insert(QStringLiteral("last_failure"), orNull(health.lastFailure()));
    o.insert(QStringLiteral("last_failure_time"), orNull(isoTime(health.lastFailureTime())));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Tests the settings without touching the network. It stops at the first mistake, and error may be
// null.
bool MqttPublisher::check(const MonitorMqtt &s, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = QStringLiteral("MQTT: %1").arg(why);
        return false;
    };
    if (s.host.isEmpty())
        return fail(QStringLiteral("no broker host"));
    if (s.port < 1 || s.port > 65535)
        return fail(QStringLiteral("port %1 is out of range").arg(s.port));
    if (s.keepaliveSec < 5 || s.keepaliveSec > 65535)
        return fail(QStringLiteral("keepalive %1 s is out of range (5 to 65535)").arg(s.keepaliveSec));
    // True exactly when one of the two is given without the other.
    if (s.certFile.isEmpty() != s.keyFile.isEmpty())
        return fail(QStringLiteral("a client certificate needs both cert_file and key_file"));
    // The key file needs no test of its own here: past the check above, a key implies a
    // certificate.
    if (!s.tls && (!s.caFile.isEmpty() || !s.certFile.isEmpty()))
        return fail(QStringLiteral("ca_file, cert_file and key_file need tls = true"));
    const std::pair<const char *, QString> files[] = {
        {"CA file", s.caFile}, {"client certificate", s.certFile}, {"client key", s.keyFile}};
    for (const auto &f : files) {
        if (f.second.isEmpty())
            continue;
        const QFileInfo info(f.second);
        if (!info.isFile() || !info.isReadable())
            return fail(QStringLiteral("cannot read the %1 %2").arg(QLatin1String(f.first), f.second));
    }
    return true;
}

// Returns true once the network thread is running, not once the broker has been reached; that
// comes later through onConnected() or onFailed(). A second call while running changes nothing. On
// a failure the half-made client is freed as net goes out of scope.
bool MqttPublisher::start(QString *error)
{
    if (mNet)
        return true;
    if (!check(mSettings, error))
        return false;
    const auto fail = [error](const QString &why) {
        if (error)
            *error = QStringLiteral("MQTT: %1").arg(why);
        return false;
    };
    static std::once_flag libraryReady;
    // The library's setup is process-wide and must come before any other call to it, so several
    // publishers share one run of it.
    std::call_once(libraryReady, [] { mosquitto_lib_init(); });

    auto net = std::make_shared<Net>();
    net->host = mSettings.host.toStdString();
    net->port = mSettings.port;
    net->keepalive = mSettings.keepaliveSec;
    const QByteArray clientId = mSettings.clientId.toUtf8();
    // A clean session: the monitor republishes all it knows on every connect and subscribes to nothing.
    net->mosq = mosquitto_new(clientId.isEmpty() ? nullptr : clientId.constData(), true, net.get());
    if (!net->mosq)
        return fail(QStringLiteral("cannot make a client: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    // Tells the library that threads of our own use this client, since its built-in loop thread is
    // not started. publish() and stop() call it from the Qt thread while run() loops.
    mosquitto_threaded_set(net->mosq, true);
    mosquitto_connect_callback_set(net->mosq, &Net::onConnect);
    mosquitto_publish_callback_set(net->mosq, &Net::onPublish);

    const QByteArray status = statusTopic(mMonitorName).toUtf8();
    // Must be set before connecting, as it travels in the CONNECT packet. The broker publishes it
    // when the connection dies without a DISCONNECT; 7 is the length of "offline".
    int rc = mosquitto_will_set(net->mosq, status.constData(), 7, "offline", StatusQos, true);
    if (rc != MOSQ_ERR_SUCCESS)
        return fail(QStringLiteral("cannot set the will: %1").arg(QString::fromUtf8(mosquitto_strerror(rc))));
    if (!mSettings.username.isEmpty() || !mSettings.password.isEmpty()) {
        const QByteArray user = mSettings.username.toUtf8();
        const QByteArray password = mSettings.password.toUtf8();
        rc = mosquitto_username_pw_set(net->mosq, user.isEmpty() ? nullptr : user.constData(),
                                       password.isEmpty() ? nullptr : password.constData());
        if (rc != MOSQ_ERR_SUCCESS)
            return fail(QStringLiteral("cannot set the user name: %1").arg(QString::fromUtf8(mosquitto_strerror(rc))));
    }
    if (mSettings.tls) {
        const QByteArray caFile = QFile::encodeName(mSettings.caFile);
        const QByteArray certFile = QFile::encodeName(mSettings.certFile);
        const QByteArray keyFile = QFile::encodeName(mSettings.keyFile);
        // The library needs a CA file or a CA directory, so the system's directory is passed only
        // when no file is named.
        rc = mosquitto_tls_set(net->mosq, caFile.isEmpty() ? nullptr : caFile.constData(),
                               caFile.isEmpty() ? "/etc/ssl/certs" : nullptr,
                               certFile.isEmpty() ? nullptr : certFile.constData(),
                               keyFile.isEmpty() ? nullptr : keyFile.constData(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return fail(QStringLiteral("cannot set up TLS: %1").arg(QString::fromUtf8(mosquitto_strerror(rc))));
    }

    // Set without the lock because the thread does not exist yet; from its start on, the field is
    // touched only under the mutex.
    net->owner = this;
    mNet = net;
    // The thread holds the state it uses, so one left behind by a stop that timed out never touches freed memory.
    std::thread([net] { net->run(); }).detach();
    return true;
}

// Blocks the calling thread for at most about StopWaitMs for the acknowledgement plus ThreadEndMs
// for the thread. The order matters: "offline" is published, then the session is disconnected,
// then the thread is told to stop.
void MqttPublisher::stop()
{
    if (!mNet)
        return;
    // Leaves mNet null at once, so an onConnected() or onFailed() already queued finds it so and
    // does nothing.
    std::shared_ptr<Net> net = std::move(mNet);
    mFlush.stop();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(StopWaitMs);
    // The network thread's word, not mConnected: a session that came up a moment ago is told offline too.
    if (net->sessionUp) {
        const QByteArray topic = statusTopic(mMonitorName).toUtf8();
        {
            std::lock_guard<std::mutex> lock(net->mutex);
            // Set before publishing, since the acknowledgement may come before the wait below
            // begins. The lock is released first because onPublish() takes the same mutex.
            net->awaiting = true;
        }
        int mid = 0;
        if (mosquitto_publish(net->mosq, &mid, topic.constData(), 7, "offline", StatusQos, true) == MOSQ_ERR_SUCCESS) {
            std::unique_lock<std::mutex> lock(net->mutex);
            // Running out of time is accepted: the stop goes on either way.
            net->wake.wait_until(lock, deadline, [&] { return net->acked.count(mid) > 0; });
        }
    }
    // A proper DISCONNECT makes the broker drop the will, which is why "offline" had to be
    // published by hand above. Without a session the call just returns an error, which is ignored.
    mosquitto_disconnect(net->mosq);
    mConnected = false;
    std::unique_lock<std::mutex> lock(net->mutex);
    // From here post() drops its calls, so none can be aimed at a publisher that is being
    // destroyed.
    net->owner = nullptr;
    net->stopping = true;
    net->wake.notify_all();
    // A thread still held past this (a name lookup that hangs) ends on its own with its state.
    net->wake.wait_for(lock, std::chrono::milliseconds(ThreadEndMs), [&] { return net->finished; });
}

void MqttPublisher::onConnected()
{
    if (!mNet)
        return;
    // Must come first: publish() and publishDevice() do nothing while this is false.
    mConnected = true;
    mLastFailure.clear();
    emit message(QStringLiteral("MQTT: connected to %1").arg(endpoint()));
    publish(statusTopic(mMonitorName), QByteArrayLiteral("online"), StatusQos);
    for (const QString &topic : qAsConst(mStale))
        publish(topic, QByteArray());
    mStale.clear();
    for (auto &line : mLines) {
        for (auto &device : line.second.devices) {
            // Forcing alone resends only the health message. Forgetting the published state makes
            // it count as changed, so the state topic is written again too.
            device.second.publishedState.clear();
            publishDevice(line.first, device.first, device.second, true);
        }
    }
}

void MqttPublisher::onFailed(bool wasConnected, const QString &why, int retrySec)
{
    if (!mNet)
        return;
    mConnected = false;
    // While a broker stays down, the same reason is told once and the later attempts are silent. A
    // lost session is always told, and so is a new reason; onConnected() clears the memory.
    if (!wasConnected && why == mLastFailure)
        return;
    mLastFailure = why;
    emit message(QStringLiteral("MQTT: %1 %2: %3; trying again in %4 s")
                     .arg(QLatin1String(wasConnected ? "lost" : "cannot connect to"), endpoint(), why)
                     .arg(retrySec));
}

void MqttPublisher::publish(const QString &topic, const QByteArray &payload, int qos)
{
    if (!mConnected || !mNet)
        return;
    const QByteArray t = topic.toUtf8();
    // A failed publish means the connection is going: the network thread reports that, and the next connect
    // publishes everything again.
    mosquitto_publish(mNet->mosq, nullptr, t.constData(), int(payload.size()), payload.constData(), qos, true);
}

// Sends the state only when it changed, and the health at most once a period unless the state
// changed or force is set. With a period of 1000 ms and health last sent at 5000, an exchange at
// 5400 is marked pending for 6000, while a change of state at 5400 goes out at once. Later
// exchanges overwrite the device's health, so what is sent at 6000 is the newest.
void MqttPublisher::publishDevice(const QString &line, int address, Device &device, bool force)
{
    if (!mConnected)
        return;
    const auto it = mLines.find(line);
    const int periodMs = it == mLines.end() ? 1000 : it->second.periodMs;
    const qint64 now = mClock.elapsed();
    const QString state = DeviceHealth::stateName(device.health.state());
    const bool changed = state != device.publishedState;
    // A negative lastHealthMs means health was never sent, so the first message does not wait.
    if (!force && !changed && device.lastHealthMs >= 0 && now - device.lastHealthMs < periodMs) {
        device.pending = true;
        scheduleFlush();
        return;
    }
    if (changed) {
        publish(deviceTopic(mMonitorName, line, address, QStringLiteral("state")), state.toUtf8());
        device.publishedState = state;
    }
    publish(deviceTopic(mMonitorName, line, address, QStringLiteral("health")),
            healthJson(mMonitorName, line, device.name, device.health));
    device.lastHealthMs = now;
    device.pending = false;
}

// One timer serves all devices. If one is due at 3000 and another at 2800, at 2600 it is started
// for 200 ms; a time already past gives 0.
void MqttPublisher::scheduleFlush()
{
    qint64 due = -1;
    for (const auto &line : mLines) {
        for (const auto &device : line.second.devices) {
            if (!device.second.pending)
                continue;
            const qint64 at = device.second.lastHealthMs + line.second.periodMs;
            if (due < 0 || at < due)
                due = at;
        }
    }
    if (due < 0) {
        mFlush.stop();
        return;
    }
    mFlush.start(int(std::max<qint64>(0, due - mClock.elapsed())));
}

void MqttPublisher::flushPending()
{
    const qint64 now = mClock.elapsed();
    for (auto &line : mLines) {
        for (auto &device : line.second.devices) {
            // Devices not yet due stay pending, and the call after the loop aims the timer at the
            // earliest of them.
            if (device.second.pending && now - device.second.lastHealthMs >= line.second.periodMs)
                publishDevice(line.first, device.first, device.second, true);
        }
    }
    scheduleFlush();
}

void MqttPublisher::lineAdded(const MonitorLine &line)
{
    // Adding a known line replaces it. If it had devices 1 to 3 and comes back with 1 and 2 while
    // disconnected, only the two topics of device 3 remain in mStale for deletion at the next
    // connect.
    if (mLines.count(line.name))
        lineRemoved(line.name);
    Watched &w = mLines[line.name];
    // At least a second apart when the line polls as fast as it can.
    w.periodMs = line.intervalMs > 0 ? line.intervalMs : 1000;
    for (const MonitorDevice &d : line.devices) {
        Device device;
        device.name = d.name;
        device.health = DeviceHealth(d.address);
        device.health.setName(d.name);
        w.devices[d.address] = device;
        // Its topics are about to be written again, so they need no clearing.
        mStale.remove(deviceTopic(mMonitorName, line.name, d.address, QStringLiteral("state")));
        mStale.remove(deviceTopic(mMonitorName, line.name, d.address, QStringLiteral("health")));
    }
    for (auto &device : w.devices)
        publishDevice(line.name, device.first, device.second, true);
}

void MqttPublisher::lineRemoved(const QString &line)
{
    const auto it = mLines.find(line);
    if (it == mLines.end())
        return;
    for (const auto &device : it->second.devices) {
        for (const QString &leaf : {QStringLiteral("state"), QStringLiteral("health")}) {
            const QString topic = deviceTopic(mMonitorName, line, device.first, leaf);
            // An empty retained message deletes the broker's; while disconnected it waits for the next connect.
            if (mConnected)
                publish(topic, QByteArray());
            else
                mStale.insert(topic);
        }
    }
    mLines.erase(it);
    // The removed devices may have been the ones the timer was set for, so it is aimed again or
    // stopped.
    scheduleFlush();
}

void MqttPublisher::deviceRenamed(const QString &line, int address, const QString &name)
{
    const auto it = mLines.find(line);
    if (it == mLines.end())
        return;
    const auto d = it->second.devices.find(address);
    if (d == it->second.devices.end())
        return;
    d->second.name = name;
    d->second.health.setName(name);
    // Forced, so that the new name shows without waiting for the period to pass.
    publishDevice(line, address, d->second, true);
}

// A sample for a line or device no longer in the table is dropped, so one that arrives late cannot
// bring back topics already deleted.
void MqttPublisher::exchangeEnded(const MonitorSample &sample)
{
    // A port held by another program says nothing new of the device: its health is unchanged.
    if (sample.portHeld)
        return;
    const auto it = mLines.find(sample.line);
    if (it == mLines.end())
        return;
    const auto d = it->second.devices.find(sample.address);
    if (d == it->second.devices.end())
        return;
    d->second.name = sample.name;
    d->second.health = sample.health;
    publishDevice(sample.line, sample.address, d->second, false);
}

void MqttPublisher::setHealth(const QString &line, const DeviceHealth &health)
{
    const auto it = mLines.find(line);
    if (it == mLines.end())
        return;
    const auto d = it->second.devices.find(health.address());
    if (d == it->second.devices.end())
        return;
    d->second.health = health;
    // An empty name here means none was given and the present one stays, whereas exchangeEnded()
    // takes the sample's name as it is.
    if (!health.name().isEmpty())
        d->second.name = health.name();
    publishDevice(line, health.address(), d->second, false);
}
