/*
 * Gives tests a real MQTT setup: a mosquitto child process, certificates made by the openssl tool,
 * and a subscriber that records what it receives. The broker's users and TLS files are read when
 * start() writes the configuration, so they have to be set before it. start() then launches the
 * process and probes its ports until they accept. The subscriber's callbacks run on libmosquitto's
 * network thread and fill a list under a mutex, while the test's thread reads copies of it.
 */
#include "mqttbroker.h"

#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <mosquitto.h>

#include <mutex>
#include <unistd.h>

namespace {

// The limit for each wait on its own: the process starting, each listener accepting, and the
// subscription being acknowledged.
const int ReadyMs = 10000;

void libraryReady()
{
    // The library's initialisation is not thread-safe and is needed once per process, however many
    // subscribers are made.
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

} // namespace

bool MqttBroker::installed()
{
    return QFileInfo(program()).isExecutable();
}

quint16 MqttBroker::freePort()
{
    QTcpServer server;
    // Port 0 lets the system choose. The server closes on return, which frees the port for the
    // broker; a result of 0 means that listening failed.
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

MqttBroker::~MqttBroker()
{
    // Ends the process while the temporary directory still exists, so the broker is not writing
    // there when the directory is removed.
    kill();
}

bool MqttBroker::start(quint16 port, QString *error)
{
    // Gathers the log into the error text, stops whatever was started and returns false, so each
    // failing step can return its result directly.
    const auto fail = [this, error](const QString &why) {
        if (error)
            *error = why + QStringLiteral("\n") + log();
        kill();
        return false;
    };
    if (!mDir.isValid())
        return fail(QStringLiteral("no temporary directory"));
    // Chosen anew on each call: to bring a broker back where its clients expect it, pass the
    // earlier port() instead of 0.
    mPort = port ? port : freePort();
    // refusals() counts lines of this log, so the connection messages have to stay switched on.
    QString conf = QStringLiteral("listener %1 127.0.0.1\n"
                                  "persistence false\n"
                                  "log_dest file %2\n"
                                  "log_type all\n"
                                  "connection_messages true\n")
                       .arg(mPort)
                       .arg(mDir.filePath(QStringLiteral("broker.log")));
    // As root it would take the user "mosquitto", which cannot read the test's private files.
    if (::getuid() == 0)
        conf += QStringLiteral("user root\n");
    if (mUsers.isEmpty()) {
        conf += QStringLiteral("allow_anonymous true\n");
    } else {
        const QString passwords = mDir.filePath(QStringLiteral("passwords"));
        // A second start() must not keep users of the first. The file is then created empty,
        // because mosquitto_passwd without its create option updates an existing file.
        QFile::remove(passwords);
        QFile(passwords).open(QIODevice::WriteOnly);
        for (const auto &user : mUsers) {
            const int rc = QProcess::execute(QStringLiteral("/usr/bin/mosquitto_passwd"),
                                             {QStringLiteral("-b"), passwords, user.first, user.second});
            // Also catches a tool that cannot be run or crashes, for which QProcess::execute()
            // gives a negative number.
            if (rc != 0)
                return fail(QStringLiteral("mosquitto_passwd failed (%1)").arg(rc));
        }
        conf += QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(passwords);
    }
    if (!mTlsCert.isEmpty()) {
        mTlsPort = freePort();
        // Certificate options belong to the listener line before them, so this block follows the
        // plain listener and leaves that one without TLS.
        conf += QStringLiteral("listener %1 127.0.0.1\ncertfile %2\nkeyfile %3\n").arg(mTlsPort).arg(mTlsCert, mTlsKey);
        if (!mTlsClientCa.isEmpty())
            conf += QStringLiteral("cafile %1\nrequire_certificate true\n").arg(mTlsClientCa);
    }
    const QString confPath = mDir.filePath(QStringLiteral("broker.conf"));
    QFile file(confPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(conf.toUtf8()) != conf.toUtf8().size())
        return fail(QStringLiteral("cannot write %1").arg(confPath));
    // Closed before the launch, so that the whole configuration is on disk when the broker reads
    // it.
    file.close();

    mProcess.setProcessChannelMode(QProcess::MergedChannels);
    // Catches what the broker prints outside its log file, such as a complaint about its
    // configuration. Appending keeps the output of earlier starts.
    mProcess.setStandardOutputFile(mDir.filePath(QStringLiteral("broker.out")), QIODevice::Append);
    mProcess.start(program(), {QStringLiteral("-c"), confPath});
    // Tells only that the program runs; its ports may open later, hence the probing below.
    if (!mProcess.waitForStarted(ReadyMs))
        return fail(QStringLiteral("mosquitto did not start: %1").arg(mProcess.errorString()));
    // Ready once it accepts a connection (on each listener).
    for (const quint16 listening : {mPort, mTlsPort}) {
        if (listening == 0)
            continue;
        const bool ready = QTest::qWaitFor(
            [this, listening] {
                // A broker that has exited will never accept, so the wait ends early. The check
                // after the wait asks running() again to tell this from success.
                if (!running())
                    return true;
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, listening);
                return probe.waitForConnected(200);
            },
            ReadyMs);
        if (!ready || !running())
            return fail(QStringLiteral("mosquitto does not accept on port %1").arg(listening));
    }
    return true;
}

void MqttBroker::kill()
{
    // Waiting for the end matters: the ports are free again before another start(). The files
    // stay, so log() still works after a kill.
    if (mProcess.state() != QProcess::NotRunning) {
        mProcess.kill();
        mProcess.waitForFinished(10000);
    }
}

QString MqttBroker::log() const
{
    QString text;
    // A file that cannot be opened is skipped, so this also works before the first start.
    for (const char *name : {"broker.log", "broker.out"}) {
        QFile f(mDir.filePath(QLatin1String(name)));
        if (f.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(f.readAll());
    }
    return text;
}

int MqttBroker::refusals() const
{
    // Depends on the broker's exact wording; a refusal logged in other words is not counted.
    return log().count(QStringLiteral(" disconnected, not authorised."));
}

bool TestCertificates::openssl(const QStringList &arguments, QString *error)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Lets the arguments name files without a path, and puts everything openssl creates into the
    // temporary directory.
    process.setWorkingDirectory(mDir.path());
    process.start(QStringLiteral("openssl"), arguments);
    // waitForFinished() is also false when openssl cannot be started or takes over a minute. error
    // is written without a check, so it must not be null, unlike in MqttBroker::start().
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("openssl %1: %2 %3")
                     .arg(arguments.join(QLatin1Char(' ')), process.errorString(),
                          QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

bool TestCertificates::make(QString *error)
{
    if (!mDir.isValid()) {
        *error = QStringLiteral("no temporary directory");
        return false;
    }
    const auto key = [](const QString &name) {
        return QStringList{QStringLiteral("genpkey"),
                           QStringLiteral("-algorithm"),
                           QStringLiteral("EC"),
                           QStringLiteral("-pkeyopt"),
                           QStringLiteral("ec_paramgen_curve:P-256"),
                           QStringLiteral("-out"),
                           name};
    };
    // Signed by the CA; extensions: what the certificate is for (and the server's name).
    const auto sign = [this, error](const QString &name, const QString &subject, const QString &extensions) {
        // Needs the full path, since QFile resolves names against the test's working directory and
        // not the one given to openssl.
        QFile ext(path(name + QStringLiteral(".ext")));
        if (!ext.open(QIODevice::WriteOnly) || ext.write(extensions.toUtf8()) != extensions.toUtf8().size()) {
            *error = QStringLiteral("cannot write %1").arg(ext.fileName());
            return false;
        }
        ext.close();
        // Two steps: for "server", server.key makes the request server.csr, which the CA turns
        // into server.pem with the extensions from server.ext. The CA's key and certificate must
        // exist by then.
        return openssl({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-key"),
                        name + QStringLiteral(".key"), QStringLiteral("-subj"), subject, QStringLiteral("-out"),
                        name + QStringLiteral(".csr")},
                       error) &&
               openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                        name + QStringLiteral(".csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                        QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                        QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                        name + QStringLiteral(".ext"), QStringLiteral("-out"), name + QStringLiteral(".pem")},
                       error);
    };
    // The order follows the dependencies: the CA first, then each key before its certificate. The
    // chain stops at the first failure, so error describes that step.
    return openssl(key(QStringLiteral("ca.key")), error) &&
           openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new"), QStringLiteral("-key"),
                    QStringLiteral("ca.key"), QStringLiteral("-subj"), QStringLiteral("/CN=Quilvex test CA"),
                    QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-out"), QStringLiteral("ca.pem")},
                   error) &&
           openssl(key(QStringLiteral("server.key")), error) &&
           sign(QStringLiteral("server"), QStringLiteral("/CN=127.0.0.1"),
                QStringLiteral("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")) &&
           openssl(key(QStringLiteral("client.key")), error) &&
           sign(QStringLiteral("client"), QStringLiteral("/CN=station-1"),
                QStringLiteral("extendedKeyUsage=clientAuth\n"));
}

MqttSubscriber::MqttSubscriber()
{
    libraryReady();
}

MqttSubscriber::~MqttSubscriber()
{
    // Null when start() was never called. Disconnecting comes first because loop_stop without
    // force waits for the network thread to end by itself. Once it has, no callback can reach this
    // object and the client can be destroyed.
    if (mMosq) {
        mosquitto_disconnect(mMosq);
        mosquitto_loop_stop(mMosq, false);
        mosquitto_destroy(mMosq);
    }
}

bool MqttSubscriber::start(quint16 port, const QString &filter, const QString &user, const QString &password)
{
    // No client id, so the library generates one, which it allows only with a clean session. The
    // last argument comes back to the callbacks as obj.
    mMosq = mosquitto_new(nullptr, true, this);
    if (!mMosq)
        return false;
    // Both callbacks are set before the network thread starts, so neither the acknowledgement nor
    // a retained message sent right after it is missed.
    mosquitto_message_callback_set(mMosq, &MqttSubscriber::onMessage);
    mosquitto_subscribe_callback_set(mMosq, &MqttSubscriber::onSubscribe);
    if (!user.isEmpty())
        mosquitto_username_pw_set(mMosq, user.toUtf8().constData(), password.toUtf8().constData());
    if (mosquitto_connect(mMosq, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
        return false;
    if (mosquitto_subscribe(mMosq, nullptr, filter.toUtf8().constData(), 1) != MOSQ_ERR_SUCCESS)
        return false;
    if (mosquitto_loop_start(mMosq) != MOSQ_ERR_SUCCESS)
        return false;
    // Waits for the broker's acknowledgement. A refused login never brings one, so it shows as
    // false after ReadyMs.
    return QTest::qWaitFor(
        [this] {
            std::lock_guard<std::mutex> lock(mMutex);
            return mSubscribed;
        },
        ReadyMs);
}

void MqttSubscriber::onMessage(mosquitto *, void *obj, const mosquitto_message *message)
{
    auto *self = static_cast<MqttSubscriber *>(obj);
    Message m;
    m.topic = QString::fromUtf8(message->topic);
    // Copied, because the library frees the message once the callback returns. The length is given
    // since a payload may hold zero bytes and has no terminator.
    m.payload = QByteArray(static_cast<const char *>(message->payload), message->payloadlen);
    // Set for a message the broker had stored before the subscription, clear for one published
    // while subscribed.
    m.retained = message->retain;
    std::lock_guard<std::mutex> lock(self->mMutex);
    self->mMessages.append(m);
}

void MqttSubscriber::onSubscribe(mosquitto *, void *obj, int, int, const int *)
{
    auto *self = static_cast<MqttSubscriber *>(obj);
    std::lock_guard<std::mutex> lock(self->mMutex);
    self->mSubscribed = true;
}

QList<MqttSubscriber::Message> MqttSubscriber::messages() const
{
    // The caller gets a snapshot; messages that arrive later do not change it.
    std::lock_guard<std::mutex> lock(mMutex);
    return mMessages;
}

QList<QByteArray> MqttSubscriber::payloads(const QString &topic) const
{
    QList<QByteArray> out;
    for (const Message &m : messages()) {
        // Compares the whole name: wildcards such as # work in the filter of start(), not here.
        if (m.topic == topic)
            out.append(m.payload);
    }
    return out;
}

QByteArray MqttSubscriber::last(const QString &topic) const
{
    const QList<QByteArray> all = payloads(topic);
    return all.isEmpty() ? QByteArray() : all.last();
}

bool MqttSubscriber::waitFor(const QString &topic, const QByteArray &payload, int ms) const
{
    return QTest::qWaitFor(
        [&] {
            const QList<QByteArray> all = payloads(topic);
            // Only the newest payload counts. After "1" and then "2", waiting for "1" runs into
            // the timeout, while waiting for "2" succeeds at once, even if it came before the
            // call.
            return !all.isEmpty() && all.last() == payload;
        },
        ms);
}
