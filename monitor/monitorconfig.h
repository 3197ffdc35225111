#pragma once

#include <QCoreApplication>
#include <QList>
#include <QMap>
#include <QString>

// What quilvex-monitor watches and where it tells, as its TOML configuration file gives it. Pure: parse() takes the
// file's text; load() reads the file (and a credentials file it names) and parses.
//
//   [monitor]
//   name = "station-1"            # letters, digits, - and _; default: the host's name
//   metrics = "127.0.0.1:9745"    # HOST:PORT of the Prometheus endpoint; "" for none
//
//   [mqtt]                        # optional: no table, no MQTT
//   host = "broker.example"       # required
//   port = 1883                   # default 1883, 8883 with tls
//   client_id = "..."             # default "quilvex-monitor-NAME"
//   username = "..."              # optional
//   password = "..."              # optional; never logged
//   credentials = "/etc/quilvex/mqtt-credentials.toml"   # optional: a file with username and password instead
//   tls = false                   # TLS, with the system's CAs unless ca_file names others
//   ca_file = "...", cert_file = "...", key_file = "..."
//   keepalive = 30                # seconds
//
//   [[line]]                      # one or more
//   name = "boiler-room"          # letters, digits, - and _; unique
//   connection = "dev=/dev/ttyUSB0;baud=9600"   # a connection string without adr
//   addresses = "1-8"             # as the line view takes them: 1, 5, 7-9
//   names = { 1 = "boiler", 3 = "feed-pump" }   # optional
//   interval = 1000               # ms between two polls of one device; 0 as fast as the line allows
//   pause = 5                     # optional: ms of quiet after each exchange
//   record = "boiler-room.qvxrec" # optional: record the line's exchanges into this file
struct MonitorDevice {
    int address = 0;
    QString name; // empty when none
};

struct MonitorLine {
    QString name;
    QString connection;           // as given, without adr
    QList<MonitorDevice> devices; // in address order
    int intervalMs = 1000;
    int pauseMs = -1; // -1: the line's default
    QString record;   // empty: not recorded

    QList<int> addresses() const;
    QString deviceName(int address) const;
    // The same line as polled: everything but the names.
    bool samePolling(const MonitorLine &o) const;
};

struct MonitorMqtt {
    bool enabled = false;
    QString host;
    int port = 1883;
    QString clientId;
    QString username;
    QString password; // never logged or shown
    bool tls = false;
    QString caFile;
    QString certFile;
    QString keyFile;
    int keepaliveSec = 30;

    bool operator==(const MonitorMqtt &o) const;
};

struct MonitorConfig {
    Q_DECLARE_TR_FUNCTIONS(MonitorConfig)

public:
    static QString defaultMetrics() { return QStringLiteral("127.0.0.1:9745"); }

    QString name;
    QString metrics = defaultMetrics(); // empty: no endpoint
    MonitorMqtt mqtt;
    QList<MonitorLine> lines;

    // Parses the text of file (the name is for messages). On a mistake: false, and error says
    // "FILE:LINE: KEY: what is wrong" (or "FILE: ..." where no line applies). Nothing is opened: a credentials
    // file is read by load().
    static bool parse(const QByteArray &text, const QString &file, MonitorConfig *config, QString *error);
    // Reads and parses file, and the credentials file its [mqtt] table names.
    static bool load(const QString &file, MonitorConfig *config, QString *error);

    const MonitorLine *line(const QString &name) const;
};
