#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <thread>

class QProcess;

// A field device on a loopback TCP port for the exchange benchmarks: the quilvex-device process when its path is
// given, otherwise a small responder thread in this process that answers each request the same way.
class StandInDevice
{
public:
    // Answers each request after delayMs with a page, or never when silent. Returns null when it can't start.
    static std::unique_ptr<StandInDevice> start(const QString &devicePath, int delayMs, bool silent, QString *error);
    ~StandInDevice();
    StandInDevice(const StandInDevice &) = delete;
    StandInDevice &operator=(const StandInDevice &) = delete;

    quint16 port() const { return mPort; }
    // "quilvex-device" or "in-process responder", for the report.
    QString kind() const;

private:
    StandInDevice() = default;
    bool startProcess(const QString &path, int delayMs, bool silent, QString *error);
    bool startResponder(int delayMs, bool silent, QString *error);
    void serve(int delayMs, bool silent);

    quint16 mPort = 0;
    std::unique_ptr<QProcess> mProcess;
    int mListener = -1;
    int mWake[2] = {-1, -1};
    std::thread mThread;
};
