#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

class QSocketNotifier;

// The master side of a pseudo-terminal as a QIODevice, driven by the event loop. The client opens the slave
// (/dev/pts/N) as if it were a serial port. The device keeps a slave descriptor of its own open, so the
// pseudo-terminal lives on while clients come and go.
class PtyDevice : public QIODevice
{
    Q_OBJECT

public:
    explicit PtyDevice(QObject *parent = nullptr);
    ~PtyDevice() override;

    // Creates the pseudo-terminal in raw mode and opens this device on its master side.
    bool create(QString *error);
    QString slaveName() const { return mSlaveName; }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override { return mOut.size(); }
    void close() override;

    // Throws away what was written but not read by a client yet, e.g. a reply its reader gave up on, so the
    // next client does not take it for its own reply.
    void discardUnread();

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    void writeOut();

    int mMaster = -1;
    int mSlave = -1;
    QString mSlaveName;
    QSocketNotifier *mReadNotifier = nullptr;
    QSocketNotifier *mWriteNotifier = nullptr;
    QByteArray mOut; // accepted by write() but not yet taken by the kernel
};
