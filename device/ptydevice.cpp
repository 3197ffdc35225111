#include "ptydevice.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

PtyDevice::PtyDevice(QObject *parent) : QIODevice(parent) {}

PtyDevice::~PtyDevice()
{
    close();
}

bool PtyDevice::create(QString *error)
{
    termios raw{};
    ::cfmakeraw(&raw);
    char name[256] = {};
    if (::openpty(&mMaster, &mSlave, name, &raw, nullptr) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    ::fcntl(mMaster, F_SETFL, ::fcntl(mMaster, F_GETFL) | O_NONBLOCK);
    ::fcntl(mMaster, F_SETFD, FD_CLOEXEC);
    ::fcntl(mSlave, F_SETFD, FD_CLOEXEC);
    mSlaveName = QString::fromLocal8Bit(name);

    mReadNotifier = new QSocketNotifier(mMaster, QSocketNotifier::Read, this);
    // Told once per arrival: the notifier is off until the next read, so a reader that leaves the input
    // where it is (the responder holding back a client) is not woken again and again.
    connect(mReadNotifier, &QSocketNotifier::activated, this, [this] {
        mReadNotifier->setEnabled(false);
        emit readyRead();
    });
    mWriteNotifier = new QSocketNotifier(mMaster, QSocketNotifier::Write, this);
    mWriteNotifier->setEnabled(false);
    connect(mWriteNotifier, &QSocketNotifier::activated, this, &PtyDevice::writeOut);
    return open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

qint64 PtyDevice::bytesAvailable() const
{
    int n = 0;
    if (mMaster >= 0 && ::ioctl(mMaster, FIONREAD, &n) == 0)
        return n + QIODevice::bytesAvailable();
    return QIODevice::bytesAvailable();
}

void PtyDevice::close()
{
    if (isOpen())
        QIODevice::close();
    delete mReadNotifier;
    mReadNotifier = nullptr;
    delete mWriteNotifier;
    mWriteNotifier = nullptr;
    if (mMaster >= 0)
        ::close(mMaster);
    if (mSlave >= 0)
        ::close(mSlave);
    mMaster = mSlave = -1;
    mOut.clear();
}

void PtyDevice::discardUnread()
{
    mOut.clear();
    if (mWriteNotifier)
        mWriteNotifier->setEnabled(false);
    if (mSlave >= 0)
        ::tcflush(mSlave, TCIFLUSH);
}

qint64 PtyDevice::readData(char *data, qint64 maxSize)
{
    if (mMaster < 0)
        return -1;
    mReadNotifier->setEnabled(true);
    const ssize_t n = ::read(mMaster, data, size_t(maxSize));
    // Nothing there yet reads as 0; so does EIO, which a master reports while no slave is open.
    return n < 0 ? 0 : qint64(n);
}

qint64 PtyDevice::writeData(const char *data, qint64 size)
{
    if (mMaster < 0)
        return -1;
    mOut.append(data, int(size));
    writeOut();
    return size;
}

void PtyDevice::writeOut()
{
    while (!mOut.isEmpty()) {
        const ssize_t n = ::write(mMaster, mOut.constData(), size_t(mOut.size()));
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            mOut.clear(); // a broken pseudo-terminal: nobody will read this
            break;
        }
        if (n <= 0)
            break; // the slave's input queue is full: wait until the client reads
        mOut.remove(0, int(n));
        emit bytesWritten(n);
    }
    mWriteNotifier->setEnabled(!mOut.isEmpty());
}
