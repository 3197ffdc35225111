/*
 * Runs the device program as a child process and reads its behaviour back from its log. start
 * launches it and takes the endpoint or serial path from the line it announces on stdout, while
 * stderr goes to a file that log reads afresh on each call. RequestClock and answeredInTurn work
 * on the rx and tx lines of that log, so the fixture has to be started first.
 */
#include "devicefixture.h"

#include "protocol.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

// A request-sized frame with a correct CRC over whatever three bytes are given.
QByteArray framed(char adr, char cmd, char sub)
{
    QByteArray frame;
    frame.append(adr).append(cmd).append(sub);
    Protocol::appendCrc(frame);
    return frame;
}

// Resident set size of a process in kB, -1 when it can't be read.
long residentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // "VmRSS:" is six characters long, so "VmRSS:    1234 kB" is cut to "1234 kB" and then to
        // 1234.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

DeviceFixture::~DeviceFixture()
{
    if (mProcess.state() != QProcess::NotRunning) {
        mProcess.kill();
        // The wait gives the process time to end before mDir, destroyed after this body, removes
        // the directory holding its log.
        mProcess.waitForFinished(5000);
    }
}

QString DeviceFixture::program()
{
    return QStringLiteral(QUILVEX_DEVICE_BIN);
}

QStringList DeviceFixture::lineArgs(bool serial)
{
    return serial ? QStringList{QStringLiteral("--serial")}
                  : QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")};
}

bool DeviceFixture::start(const QStringList &args, const QStringList &launcher)
{
    if (!mDir.isValid())
        return false;
    mLogPath = mDir.filePath(QStringLiteral("device.log"));
    // QProcess applies the redirection at launch, so it has to be set before start.
    mProcess.setStandardErrorFile(mLogPath);
    // A launcher's first item becomes the program, and its other items go before the device's path
    // and options.
    if (launcher.isEmpty())
        mProcess.start(program(), args);
    else
        mProcess.start(launcher.first(), launcher.mid(1) + QStringList{program()} + args);
    if (!mProcess.waitForStarted(5000))
        return false;
    QElapsedTimer clock;
    clock.start();
    // Waits in 100 ms slices: a silent slice is fine while the process runs, but ends the start
    // once it has exited.
    while (!mProcess.canReadLine() && clock.elapsed() < 10000) {
        if (!mProcess.waitForReadyRead(100) && mProcess.state() != QProcess::Running)
            return false;
    }
    mAnnounce = QString::fromLocal8Bit(mProcess.readLine()).trimmed();
    static const QLatin1String listening("listening on ");
    static const QLatin1String serial("serial on ");
    if (mAnnounce.startsWith(listening)) {
        mEndpoint = mAnnounce.mid(listening.size());
        // The port follows the last colon. Text that is no valid number gives 0, which makes start
        // fail.
        mPort = quint16(mEndpoint.mid(mEndpoint.lastIndexOf(QLatin1Char(':')) + 1).toUInt());
        return mPort != 0;
    }
    if (mAnnounce.startsWith(serial)) {
        mSerialPath = mAnnounce.mid(serial.size());
        return true;
    }
    return false;
}

QStringList DeviceFixture::log() const
{
    QFile file(mLogPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList DeviceFixture::logLines(const QString &prefix) const
{
    QStringList lines;
    for (const QString &line : log()) {
        if (line.startsWith(prefix))
            lines << line;
    }
    return lines;
}

bool DeviceFixture::waitForLog(const QString &line, bool prefix, int ms) const
{
    return QTest::qWaitFor(
        [&] {
            // Each try rereads the whole log, so a line written before the call counts too.
            for (const QString &l : log()) {
                if (l == line || (prefix && l.startsWith(line)))
                    return true;
            }
            return false;
        },
        ms);
}

bool RequestClock::waitFor(int n, int ms)
{
    return QTest::qWaitFor(
        [&] {
            poll();
            return mTimes.size() >= n;
        },
        ms);
}

void RequestClock::poll()
{
    const QStringList lines = mDevice.logLines(QStringLiteral("rx "));
    // Only lines past those already noted are new. Several found in one poll get nearly the same
    // time, so gaps are only as fine as the polling.
    while (mTimes.size() < lines.size()) {
        mTimes << mClock.elapsed();
        // The frame alone: a device of several addresses adds " (address N)".
        mFrames << lines.at(mTimes.size() - 1).mid(3).section(QStringLiteral(" ("), 0, 0);
    }
}

QVector<qint64> RequestClock::gaps() const
{
    QVector<qint64> g;
    // Times 100, 350 and 900 give 250 and 550; fewer than two requests give no gaps.
    for (int i = 1; i < mTimes.size(); ++i)
        g << mTimes[i] - mTimes[i - 1];
    return g;
}

QString RequestClock::text() const
{
    QStringList parts;
    for (qint64 g : gaps())
        parts << QString::number(g);
    return parts.join(QLatin1Char(' '));
}

bool answeredInTurn(const DeviceFixture &device)
{
    // Set by an rx and cleared by a tx, so rx, rx fails, while a last request still without its tx
    // passes.
    bool owed = false;
    for (const QString &line : device.log()) {
        if (line.startsWith(QLatin1String("rx "))) {
            if (owed)
                return false;
            owed = true;
        } else if (line.startsWith(QLatin1String("tx "))) {
            owed = false;
        }
    }
    return true;
}
