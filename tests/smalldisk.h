#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

// A disk of its own that a test can fill: a 64 KB tmpfs mounted on a folder, unmounted when it goes. Mounting
// needs root: isMounted() says whether it worked, for the test to skip when it did not.
class SmallDisk
{
public:
    explicit SmallDisk(const QString &folder) : mFolder(folder)
    {
        QDir().mkpath(folder);
        QProcess mounter;
        mounter.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                QStringLiteral("size=64k"), QStringLiteral("tmpfs"), folder});
        mMounted =
            mounter.waitForFinished(10000) && mounter.exitStatus() == QProcess::NormalExit && mounter.exitCode() == 0;
    }
    ~SmallDisk()
    {
        if (mMounted)
            QProcess::execute(QStringLiteral("umount"), {mFolder});
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool isMounted() const { return mMounted; }
    QString folder() const { return mFolder; }
    QString filePath(const QString &name) const { return QDir(mFolder).filePath(name); }

    // Fills the disk to its last byte; false when the filler could not be made.
    bool fill() const
    {
        QFile filler(filePath(QStringLiteral("filler")));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray block(512, 'x');
        while (filler.write(block) == block.size()) {
        }
        while (filler.write("x", 1) == 1) {
        }
        return true;
    }

private:
    QString mFolder;
    bool mMounted = false;
};
