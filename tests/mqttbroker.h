#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <mutex>

struct mosquitto;

// A real mosquitto broker of the test's own on a loopback port: never the machine's broker. Started from a
// configuration written for it (no persistence, so a broker started again holds no retained message) and ready
// once it accepts connections. Killed when the fixture goes.
class MqttBroker
{
public:
    static QString program() { return QStringLiteral("/usr/sbin/mosquitto"); }
    static bool installed();
    // A loopback port that nothing listens on at the moment.
    static quint16 freePort();

    MqttBroker() = default;
    ~MqttBroker();
    MqttBroker(const MqttBroker &) = delete;
    MqttBroker &operator=(const MqttBroker &) = delete;

    // Only these users (name and password) may connect; none: anyone may.
    void setUsers(const QList<QPair<QString, QString>> &users) { mUsers = users; }
    // A second listener, for TLS only, with this server certificate and key; clientCa: the CA a client's
    // certificate must come from (then one is required), empty: none asked for. The plain listener stays.
    void setTls(const QString &certFile, const QString &keyFile, const QString &clientCa = {})
    {
        mTlsCert = certFile;
        mTlsKey = keyFile;
        mTlsClientCa = clientCa;
    }
    // Starts on port (0: a free one) and waits until it accepts; false with error (its log) when it does not.
    bool start(quint16 port = 0, QString *error = nullptr);
    // Kills it at once (SIGKILL), as a broker that goes away.
    void kill();

    quint16 port() const { return mPort; }
    // The TLS listener's port; 0 without setTls().
    quint16 tlsPort() const { return mTlsPort; }
    qint64 pid() const { return mProcess.processId(); }
    bool running() const { return mProcess.state() == QProcess::Running; }
    QString log() const;
    // How many connections the broker has refused as not authorised, as its log tells.
    int refusals() const;

private:
    QTemporaryDir mDir;
    QProcess mProcess;
    QList<QPair<QString, QString>> mUsers;
    QString mTlsCert;
    QString mTlsKey;
    QString mTlsClientCa;
    quint16 mPort = 0;
    quint16 mTlsPort = 0;
};

// A certificate authority of the test's own, made with openssl in a temporary directory, and the certificates it
// signs: a server's for 127.0.0.1 (its subjectAltName, which the client checks) and a client's.
class TestCertificates
{
public:
    // Makes the CA, a server and a client certificate; false with error (openssl's words) when it cannot.
    bool make(QString *error);

    QString caFile() const { return path(QStringLiteral("ca.pem")); }
    QString serverCert() const { return path(QStringLiteral("server.pem")); }
    QString serverKey() const { return path(QStringLiteral("server.key")); }
    QString clientCert() const { return path(QStringLiteral("client.pem")); }
    QString clientKey() const { return path(QStringLiteral("client.key")); }

private:
    QString path(const QString &name) const { return mDir.filePath(name); }
    bool openssl(const QStringList &arguments, QString *error);

    QTemporaryDir mDir;
};

// A subscriber to quilvex/# made with libmosquitto, collecting every message it gets (retained or live) on its
// own network thread. Connected and subscribed once start() returns true.
class MqttSubscriber
{
public:
    struct Message {
        QString topic;
        QByteArray payload;
        bool retained = false;
    };

    MqttSubscriber();
    ~MqttSubscriber();
    MqttSubscriber(const MqttSubscriber &) = delete;
    MqttSubscriber &operator=(const MqttSubscriber &) = delete;

    bool start(quint16 port, const QString &filter = QStringLiteral("quilvex/#"), const QString &user = {},
               const QString &password = {});

    QList<Message> messages() const;
    // The payloads that came on topic, in order.
    QList<QByteArray> payloads(const QString &topic) const;
    // The last payload on topic; a null array when none came.
    QByteArray last(const QString &topic) const;
    bool has(const QString &topic) const { return !payloads(topic).isEmpty(); }
    // Waits (running the event loop) until topic's last payload is payload.
    bool waitFor(const QString &topic, const QByteArray &payload, int ms = 15000) const;

private:
    static void onMessage(mosquitto *, void *obj, const struct mosquitto_message *message);
    static void onSubscribe(mosquitto *, void *obj, int, int, const int *);

    mosquitto *mMosq = nullptr;
    mutable std::mutex mMutex;
    QList<Message> mMessages;
    bool mSubscribed = false;
};
