#pragma once

#include "protocol.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

// A scripted field device for tests: it serves one connection on a loopback TCP port or on the master side of
// a pseudo-terminal from its own thread, so the code under test may block. It waits for the request, plays its
// script, then keeps reading until the client goes away, recording every byte it was sent.
class ScriptedPeer
{
public:
    struct Chunk {
        int delayMs;      // wait before sending
        QByteArray bytes; // sent in one write
    };
    struct Options {
        int expectBytes = 5;    // bytes of request to wait for before the script starts (0: start at once)
        int connectDelayMs = 0; // TCP: keep the listener's backlog full this long so the connection is slow
        int lingerMs = 3000;    // how long to keep reading after the script, unless the client closes
        bool ipv6 = false;      // TCP: listen on [::1] instead of 127.0.0.1
    };

    static std::unique_ptr<ScriptedPeer> tcp(QVector<Chunk> script, Options options);
    static std::unique_ptr<ScriptedPeer> tcp(QVector<Chunk> script) { return tcp(std::move(script), Options()); }
    static std::unique_ptr<ScriptedPeer> pty(QVector<Chunk> script, Options options);
    static std::unique_ptr<ScriptedPeer> pty(QVector<Chunk> script) { return pty(std::move(script), Options()); }

    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

    // What goes after "dev=": "127.0.0.1:PORT" or the pseudo-terminal's slave path.
    QString device() const { return mDevice; }
    quint16 port() const { return mPort; }
    // Stops the peer (the client's end is not needed) and returns every byte it received.
    QByteArray finish();
    // Every byte received so far, while the peer goes on.
    QByteArray received();

private:
    ScriptedPeer();
    void serveTcp(int listener, QVector<Chunk> script, Options options, QVector<quint16> fillerPorts);
    void serveFd(int fd, const QVector<Chunk> &script, const Options &options);
    void record(const char *data, long n);

    QString mDevice;
    quint16 mPort = 0;
    int mWakeFd[2] = {-1, -1}; // finish() writes here to stop the thread
    int mPtySlave = -1;        // held open so the pseudo-terminal survives the client's close
    std::mutex mMutex;
    QByteArray mReceived;
    std::thread mThread;
};

using Protocol::replyFrame;

// A pseudo-terminal pair held open for one test; the slave's path is what goes after "dev=".
struct TestPty {
    int master = -1;
    int slave = -1;
    QString path;
    TestPty();
    ~TestPty();
    TestPty(const TestPty &) = delete;
    TestPty &operator=(const TestPty &) = delete;
};

// How many sockets of this host are in SYN_SENT towards the loopback port: clients whose connections a listener
// holds back (see ScriptedPeer::Options::connectDelayMs). -1 when /proc/net/tcp can't be read.
int connectingTo(quint16 port);

// Redirects the process's standard output (or another descriptor, e.g. 2 for standard error) into a file while it
// lives; text() returns what was written so far.
class StdoutCapture
{
public:
    explicit StdoutCapture(int fd = 1);
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;
    QByteArray text();

private:
    int mFd = 1;
    int mSaved = -1;
    int mFile = -1;
};
