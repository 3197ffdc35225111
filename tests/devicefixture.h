#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

// The real quilvex-device process for a test: started with the given options and ready once it has announced
// itself ("listening on HOST:PORT" or "serial on PATH"). Its log (stderr) goes to a file, so the test can read
// it at any time without an event loop. The process is killed when the fixture goes.
// A request-sized frame with a correct CRC over whatever three bytes are given.
QByteArray framed(char adr, char cmd, char sub);

// Resident set size of a process in kB (from /proc), -1 when it can't be read.
long residentKb(qint64 pid);

class DeviceFixture
{
public:
    DeviceFixture() = default;
    ~DeviceFixture();
    DeviceFixture(const DeviceFixture &) = delete;
    DeviceFixture &operator=(const DeviceFixture &) = delete;

    // The quilvex-device executable of this build.
    static QString program();

    // launcher, when given, runs the device: e.g. {"prlimit", "--nofile=24"} to start it with few descriptors.
    bool start(const QStringList &args, const QStringList &launcher = {});
    // The options that put the device on a new pseudo-terminal, or on a free loopback TCP port.
    static QStringList lineArgs(bool serial);

    QString announce() const { return mAnnounce; }
    quint16 port() const { return mPort; }             // after "listening on"
    QString endpoint() const { return mEndpoint; }     // "127.0.0.1:PORT", after "listening on"
    QString serialPath() const { return mSerialPath; } // after "serial on"
    // What follows "dev=" in a connection string to reach it: its serial line if it has one, else its endpoint.
    QString dev() const { return mSerialPath.isEmpty() ? mEndpoint : mSerialPath; }
    bool running() const { return mProcess.state() == QProcess::Running; }
    qint64 pid() const { return mProcess.processId(); }

    QStringList log() const;
    // The log lines that start with prefix.
    QStringList logLines(const QString &prefix) const;
    // Polls the log until a line equal to line (or starting with it, when prefix) shows up, up to ms.
    bool waitForLog(const QString &line, bool prefix = false, int ms = 3000) const;

private:
    QTemporaryDir mDir;
    QString mLogPath;
    QProcess mProcess;
    QString mAnnounce;
    QString mEndpoint;
    QString mSerialPath;
    quint16 mPort = 0;
};

// Watches a device's log and notes, by the test's clock, when each new "rx" line (a request it read) shows up.
class RequestClock
{
public:
    RequestClock(const DeviceFixture &device, const QElapsedTimer &clock) : mDevice(device), mClock(clock) {}

    // Polls the log until there are n requests in all, for up to ms; true when there are.
    bool waitFor(int n, int ms);
    void poll();
    // Gaps between successive requests in ms, and the same as text for a failure's message.
    QVector<qint64> gaps() const;
    QString text() const;

    QVector<qint64> mTimes;
    QStringList mFrames; // "7f 42 00 70 b8"

private:
    const DeviceFixture &mDevice;
    const QElapsedTimer &mClock;
};

// Each request the device read was answered (its reply went out) before the next request came: no two exchanges
// overlapped. For a device that replies.
bool answeredInTurn(const DeviceFixture &device);
