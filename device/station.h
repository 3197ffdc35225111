#pragma once

#include "framereader.h"
#include "pagebook.h"

#include <QByteArray>
#include <QString>
#include <QTime>

#include <map>

// Faults of one address on the line (--fault ADDR:KIND[=VALUE]), beside the device's faults for every address.
struct StationFaults {
    bool silent = false;  // never replies
    bool badCrc = false;  // damages the CRC of each reply
    int delayMs = 0;      // replies this much later, on top of --delay
    int lateMs = -1;      // >= 0: replies this much later, and a request to another address does not cancel it
    int flakyPercent = 0; // leaves about this share of its requests unanswered
    qint64 offAfter = -1; // >= 0: quiet once it has received this many requests
    qint64 onAfter = -1;  // >= 0: quiet until it has received this many (after off-after's, when both are set)
};

// One address the stand-in device answers as: its own pages, its own count of the requests it received and its own
// faults. Pure: the caller passes the clock in, and which requests a flaky station leaves unanswered follows from
// the seed alone.
class Station
{
public:
    Station(quint8 address, const StationFaults &faults, quint32 seed);

    // What the station makes of one request.
    struct Turn {
        QByteArray text;     // the page it turned to, as it goes on the wire
        quint32 request = 0; // this request's number at the station, from 1
        QString quiet;       // why it gets no reply: "off", "silent" or "flaky"; empty when it is answered
        QString change;      // with this request the station went quiet or came back: what the log says
    };
    // Turns the page as the sub-command asks and counts the request, answered or not (the page's exchange count
    // is this count), then decides whether it is answered. sub is one PageBook knows.
    Turn take(char sub, const QTime &now);

    quint8 address() const { return mAddress; }
    const StationFaults &faults() const { return mFaults; }
    PageBook &book() { return mBook; }

    // Whether off-after and on-after keep the request-th request (from 1) unanswered. An on-after at or before
    // off-after has nothing to bring back.
    bool off(quint32 request) const;
    // Whether a station flaky at percent leaves its request-th request unanswered: a function of the seed, the
    // address and the number alone, so that a seed gives the same answers whatever else the line carries.
    static bool flakyDrops(quint32 seed, quint8 address, quint32 request, int percent);

private:
    quint8 mAddress;
    StationFaults mFaults;
    quint32 mSeed;
    PageBook mBook;
};

// The addresses the device answers as, each a Station; shared by every client and line, as one page book was.
class Stations
{
public:
    Station &add(quint8 address, const StationFaults &faults, quint32 seed);
    // nullptr when the device does not answer as address.
    Station *find(quint8 address);
    AddressSet addresses() const;
    // More than one address: pages and log lines say which one.
    bool several() const { return mStations.size() > 1; }

    template <typename F> void forEach(F f)
    {
        for (auto &entry : mStations)
            f(entry.second);
    }

private:
    std::map<quint8, Station> mStations;
};
