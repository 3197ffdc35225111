#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QVector>

#include <memory>
#include <mutex>
#include <thread>

// A line with several devices on it, for tests: from a thread of its own it answers the requests that come on a
// loopback TCP port (a gateway: each exchange comes on a connection of its own, and a reply goes out on the
// connection open when it is sent) or on a pseudo-terminal, each address as its rule says. It notes every request
// and, over TCP, how many connections were open at once.
class LineResponder
{
public:
    enum class Reply {
        Page,    // its page, after the rule's delay
        Silent,  // nothing
        Late,    // its page, once the next request has come (whichever address that asks)
        Garbage, // its page with the checksum's last byte wrong, after the rule's delay
    };
    struct Rule {
        Reply reply = Reply::Page;
        int delayMs = 0;
    };
    using Rules = QMap<int, Rule>; // an address without a rule is silent
    struct Request {
        qint64 atMs = 0; // from the responder's start
        int address = 0;
    };

    static std::unique_ptr<LineResponder> tcp(const Rules &rules);
    static std::unique_ptr<LineResponder> pty(const Rules &rules);
    ~LineResponder();
    LineResponder(const LineResponder &) = delete;
    LineResponder &operator=(const LineResponder &) = delete;

    // What goes after "dev=".
    QString device() const { return mDevice; }
    void setRule(int address, const Rule &rule);
    QVector<Request> requests() const;
    // The addresses asked, in order.
    QList<int> asked() const;
    // TCP: the most connections that were open at one time.
    int mostAtOnce() const;

    // The page an address answers with: "page of N", the request's sub-command in its header.
    static QByteArray page(int address, char sub = 0);

private:
    LineResponder();
    void serve(int listener, int master);

    QString mDevice;
    int mWake[2] = {-1, -1};
    int mSlave = -1; // a pseudo-terminal's slave, held open so it outlives the client's opens
    mutable std::mutex mMutex;
    Rules mRules;
    QVector<Request> mRequests;
    int mMostAtOnce = 0;
    std::thread mThread;
};
