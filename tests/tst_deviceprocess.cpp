// The real quilvex-device process over loopback TCP and pseudo-terminals, as clients see it. Its pure parts
// are checked in tst_devicelogic.

#include "devicefixture.h"
#include "pagebook.h"
#include "protocol.h"
#include "station.h"
#include "version.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSerialPort>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Protocol::requestFrame;

// The first line of a reply's text, colour codes left out: it names the page.
QByteArray title(const QByteArray &reply)
{
    QByteArray line = reply.mid(Protocol::ReplyHeaderSize).split('\n').first();
    line.remove(0, 1);
    return line;
}

// What arrived in answer to one write, and when (ms after the write).
struct Received {
    QByteArray bytes;
    qint64 firstMs = -1;
    qint64 lastMs = -1;
    bool closed = false;
};

// Writes request and collects what comes back: up to firstMs for the first byte, then until gapMs pass quietly.
// The device writes a reply in one go, so on loopback it arrives at once; paced replies pass a longer gap.
Received exchange(QIODevice &io, const QByteArray &request, int firstMs = 3000, int gapMs = 100)
{
    Received r;
    QElapsedTimer clock;
    clock.start();
    if (!request.isEmpty()) {
        io.write(request);
        io.waitForBytesWritten(1000);
    }
    for (;;) {
        const qint64 budget = r.bytes.isEmpty() ? firstMs - clock.elapsed() : gapMs - (clock.elapsed() - r.lastMs);
        if (budget <= 0)
            break;
        io.waitForReadyRead(int(budget));
        const QByteArray data = io.readAll();
        if (!data.isEmpty()) {
            if (r.bytes.isEmpty())
                r.firstMs = clock.elapsed();
            r.bytes += data;
            r.lastMs = clock.elapsed();
            continue;
        }
        auto *socket = qobject_cast<QAbstractSocket *>(&io);
        if (!io.isOpen() || (socket && socket->state() == QAbstractSocket::UnconnectedState)) {
            r.closed = true;
            break;
        }
    }
    return r;
}

// The same on a raw descriptor (the master side of a pseudo-terminal the test made itself).
Received exchangeFd(int fd, const QByteArray &request, int firstMs = 3000, int gapMs = 100)
{
    Received r;
    QElapsedTimer clock;
    clock.start();
    if (::write(fd, request.constData(), size_t(request.size())) != request.size())
        return r;
    for (;;) {
        const qint64 budget = r.bytes.isEmpty() ? firstMs - clock.elapsed() : gapMs - (clock.elapsed() - r.lastMs);
        if (budget <= 0)
            break;
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, int(budget)) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        if (r.bytes.isEmpty())
            r.firstMs = clock.elapsed();
        r.bytes.append(buf, int(n));
        r.lastMs = clock.elapsed();
    }
    return r;
}

// A well-formed reply to request: the request's address and sub-command, 0x42, and a CRC that checks.
bool wellFormed(const QByteArray &reply, const QByteArray &request)
{
    return reply.size() > Protocol::ReplyHeaderSize + Protocol::CrcSize && reply.left(3) == request.left(3) &&
           Protocol::replyAccepted(reply.constData(), reply.size());
}

std::unique_ptr<QTcpSocket> connectTo(const DeviceFixture &device)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QStringLiteral("127.0.0.1"), device.port());
    if (!socket->waitForConnected(5000))
        return nullptr;
    return socket;
}

std::unique_ptr<QSerialPort> openSerial(const QString &path)
{
    auto port = std::make_unique<QSerialPort>(path);
    if (!port->open(QIODevice::ReadWrite))
        return nullptr;
    return port;
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

// What address, one of several on the line, sends for a refresh on its exchange-th request: its first page, which
// shows no clock, so every byte is known.
QByteArray lineReply(int address, quint32 exchange)
{
    PageBook book;
    book.setAddressShown(address);
    return Protocol::replyFrame(book.text(0, exchange, QTime()), char(address), Protocol::SubRefresh);
}

// Reads from io into bytes until it holds size bytes or ms have passed; returns when, on clock, bytes first held more
// than mark bytes (-1: never).
qint64 readUntil(QIODevice &io, QByteArray *bytes, int size, int ms, const QElapsedTimer &clock, int mark = -1)
{
    qint64 pastMark = -1;
    QElapsedTimer waited;
    waited.start();
    while (bytes->size() < size && waited.elapsed() < ms) {
        if (io.bytesAvailable() == 0)
            io.waitForReadyRead(int(qMax<qint64>(1, ms - waited.elapsed())));
        *bytes += io.readAll();
        if (pastMark < 0 && mark >= 0 && bytes->size() > mark)
            pastMark = clock.elapsed();
    }
    return pastMark;
}

// What the log says address got for each of its requests in turn: 1 a reply, 0 none.
QString answeredPattern(const DeviceFixture &device, int address)
{
    const QString tx = QStringLiteral("tx %1 ").arg(address, 2, 16, QLatin1Char('0'));
    const QString none = QStringLiteral("no reply (address %1)").arg(address);
    QString pattern;
    for (const QString &line : device.log()) {
        if (line.startsWith(tx))
            pattern += QLatin1Char('1');
        else if (line.startsWith(none))
            pattern += QLatin1Char('0');
    }
    return pattern;
}

// A client on a raw socket that sends requests as fast as the device takes them, from a thread of its own, and
// never reads a reply. Its receive buffer is small, so its unread replies back up at the device at once.
class Flooder
{
public:
    explicit Flooder(quint16 port)
    {
        mFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(mFd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        mConnected = ::connect(mFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
                     ::fcntl(mFd, F_SETFL, ::fcntl(mFd, F_GETFL) | O_NONBLOCK) == 0;
        mClock.start();
        if (mConnected)
            mThread = std::thread([this] { run(); });
    }
    ~Flooder()
    {
        mStop = true;
        if (mThread.joinable())
            mThread.join();
        ::close(mFd);
    }
    Flooder(const Flooder &) = delete;
    Flooder &operator=(const Flooder &) = delete;

    bool connected() const { return mConnected; }
    qint64 sent() const { return mSent; }
    // How long the device has taken none of the flood: ms since the last write that went through.
    qint64 stalledMs() const { return mClock.elapsed() - mLastProgressMs; }

private:
    void run()
    {
        const QByteArray burst = Protocol::requestFrame(127, Protocol::NextPage).repeated(200);
        int offset = 0;
        while (!mStop) {
            pollfd p = {mFd, POLLOUT, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::send(mFd, burst.constData() + offset, size_t(burst.size() - offset), MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return;
            if (n > 0) {
                mSent += n;
                mLastProgressMs = mClock.elapsed();
                offset = int((offset + n) % burst.size());
            }
        }
    }

    int mFd = -1;
    bool mConnected = false;
    QElapsedTimer mClock;
    std::atomic<bool> mStop{false};
    std::atomic<qint64> mSent{0};
    std::atomic<qint64> mLastProgressMs{0};
    std::thread mThread;
};

} // namespace

class TestDeviceProcess : public QObject
{
    Q_OBJECT

private slots:
    // Over TCP: each sub-command gets a well-formed reply, the pages wrap both ways, and the log has one line
    // per frame in each direction.
    void tcpNavigation()
    {
        DeviceFixture device;
        QVERIFY(device.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")}));
        QVERIFY(device.announce().startsWith(QLatin1String("listening on 127.0.0.1:")));
        QVERIFY(device.port() != 0);
        auto socket = connectTo(device);
        QVERIFY(socket);

        const QByteArray next = requestFrame(127, Protocol::NextPage);
        const QByteArray previous = requestFrame(127, Protocol::PreviousPage);
        const int pages = PageBook().count();
        QByteArrayList titles;
        QByteArray lastReply;
        for (int i = 0; i <= pages; ++i) {
            const Received r = exchange(*socket, next);
            QVERIFY2(wellFormed(r.bytes, next), qPrintable(hex(r.bytes)));
            titles << title(r.bytes);
            lastReply = r.bytes;
        }
        QCOMPARE(titles.at(pages), titles.at(0));
        QCOMPARE(QSet<QByteArray>(titles.begin(), titles.end() - 1).size(), pages);

        const Received back = exchange(*socket, previous);
        QVERIFY(wellFormed(back.bytes, previous));
        QCOMPARE(title(back.bytes), titles.at(pages - 1));

        QVERIFY(device.waitForLog(QStringLiteral("tx ") + hex(back.bytes)));
        const QStringList log = device.log();
        QVERIFY(log.contains(QStringLiteral("rx 7f 42 01 b1 78")));
        QVERIFY(log.contains(QStringLiteral("rx 7f 42 02 f1 79")));
        QVERIFY(log.contains(QStringLiteral("tx ") + hex(lastReply)));
        QCOMPARE(device.logLines(QStringLiteral("rx ")).size(), pages + 2);
        QCOMPARE(device.logLines(QStringLiteral("tx ")).size(), pages + 2);
    }

    // The operator sees the exchange is live: a refresh shows the same page with a changed value.
    void tcpRefreshChanges()
    {
        DeviceFixture device;
        QVERIFY(device.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--address"),
                              QStringLiteral("5")}));
        auto socket = connectTo(device);
        QVERIFY(socket);
        const QByteArray refresh = requestFrame(5, Protocol::Refresh);
        const Received first = exchange(*socket, refresh);
        const Received second = exchange(*socket, refresh);
        QVERIFY(wellFormed(first.bytes, refresh));
        QVERIFY(wellFormed(second.bytes, refresh));
        QCOMPARE(title(second.bytes), title(first.bytes));
        QVERIFY(first.bytes != second.bytes);
    }

    void listensOnIpv6()
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHostIPv6, 9);
        if (!probe.waitForConnected(1000) && probe.error() == QAbstractSocket::NetworkError)
            QSKIP("no IPv6 loopback here");
        DeviceFixture device;
        QVERIFY(device.start({QStringLiteral("--listen"), QStringLiteral("[::1]:0")}));
        QCOMPARE(device.announce(), QStringLiteral("listening on [::1]:%1").arg(device.port()));
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHostIPv6, device.port());
        QVERIFY(socket.waitForConnected(5000));
        const QByteArray next = requestFrame(127, Protocol::NextPage);
        QVERIFY(wellFormed(exchange(socket, next).bytes, next));
    }

    void rejectedFrames_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("reason");
        QByteArray badCrc = requestFrame(127, Protocol::NextPage);
        badCrc[3] = char(badCrc.at(3) ^ 0x10);
        QTest::newRow("wrong address") << requestFrame(126, Protocol::NextPage) << QStringLiteral("wrong address");
        QTest::newRow("bad crc") << badCrc << QStringLiteral("bad crc");
        QTest::newRow("wrong command") << framed(0x7F, 0x41, 0x01) << QStringLiteral("wrong command");
        QTest::newRow("unknown sub-command") << framed(0x7F, 0x42, 0x04) << QStringLiteral("unknown sub-command");
    }

    // A frame the device must not answer gets no reply and a drop line; the next good request is answered.
    void rejectedFrames()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QString, reason);
        DeviceFixture device;
        QVERIFY(device.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")}));
        auto socket = connectTo(device);
        QVERIFY(socket);
        socket->write(frame);
        QVERIFY(socket->waitForBytesWritten(1000));
        QVERIFY(device.waitForLog(QStringLiteral("drop %1 (%2)").arg(hex(frame), reason)));
        QVERIFY(device.log().filter(QRegularExpression(QStringLiteral("^(rx|tx) "))).isEmpty());

        // The device answers in order: a reply to the dropped frame would come ahead of this one, and spoil it.
        const QByteArray refresh = requestFrame(127, Protocol::Refresh);
        const Received r = exchange(*socket, refresh);
        QVERIFY2(wellFormed(r.bytes, refresh), qPrintable(hex(r.bytes)));
    }

    void faults_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("replies");
        QTest::addColumn<bool>("crcGood");
        QTest::addColumn<int>("minFirstMs");  // the reply starts no sooner than this after the request
        QTest::addColumn<int>("minSpreadMs"); // from its first to its last byte it takes at least this long
        QTest::addColumn<int>("textSize");    // -1: a page
        QTest::addColumn<bool>("closes");     // the device closes the connection
        QTest::addColumn<int>("gapMs");       // silence that ends the reply for the test's reader
        QTest::addColumn<QString>("logLine"); // a line the log must show

        const QStringList none;
        QTest::newRow("delay") << QStringList{QStringLiteral("--delay"), QStringLiteral("700")} << true << true << 650
                               << 0 << -1 << false << 300 << QStringLiteral("rx 7f 42 01 b1 78");
        QTest::newRow("silent") << QStringList{QStringLiteral("--silent")} << false << false << 0 << 0 << -1 << false
                                << 300 << QStringLiteral("no reply (silent)");
        QTest::newRow("bad-crc") << QStringList{QStringLiteral("--bad-crc")} << true << false << 0 << 0 << -1 << false
                                 << 300 << QStringLiteral("tx ");
        QTest::newRow("pause-mid") << QStringList{QStringLiteral("--pause-mid"), QStringLiteral("600")} << true << true
                                   << 0 << 550 << -1 << false << 1500 << QStringLiteral("tx ");
        QTest::newRow("oversize") << QStringList{QStringLiteral("--oversize"), QStringLiteral("20000")} << true << true
                                  << 0 << 0 << 20000 << false << 300 << QStringLiteral("tx 7f 42 01 30 31 32");
        QTest::newRow("oversize 0") << QStringList{QStringLiteral("--oversize"), QStringLiteral("0")} << true << true
                                    << 0 << 0 << 0 << false << 300 << QStringLiteral("tx 7f 42 01 ");
        QTest::newRow("drip") << QStringList{QStringLiteral("--drip"), QStringLiteral("10")} << true << true << 0 << 500
                              << -1 << false << 300 << QStringLiteral("tx ");
        QTest::newRow("hang-up") << QStringList{QStringLiteral("--hang-up")} << false << false << 0 << 0 << -1 << true
                                 << 300 << QStringLiteral("hang up");
    }

    // Each fault option does what it says, and only that: whatever it does, the next connection is served.
    void faults()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, replies);
        QFETCH(bool, crcGood);
        QFETCH(int, minFirstMs);
        QFETCH(int, minSpreadMs);
        QFETCH(int, textSize);
        QFETCH(bool, closes);
        QFETCH(int, gapMs);
        QFETCH(QString, logLine);

        DeviceFixture device;
        QVERIFY(device.start(QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} + options));
        auto socket = connectTo(device);
        QVERIFY(socket);
        const QByteArray next = requestFrame(127, Protocol::NextPage);
        const Received r = exchange(*socket, next, replies ? 3000 : 1000, gapMs);

        QCOMPARE(r.closed, closes);
        QCOMPARE(r.bytes.isEmpty(), !replies);
        if (replies) {
            QCOMPARE(r.bytes.left(3), next.left(3));
            QCOMPARE(Protocol::replyAccepted(r.bytes.constData(), r.bytes.size()), crcGood);
            QVERIFY2(r.firstMs >= minFirstMs, qPrintable(QString::number(r.firstMs)));
            QVERIFY2(r.lastMs - r.firstMs >= minSpreadMs, qPrintable(QString::number(r.lastMs - r.firstMs)));
            const int text = r.bytes.size() - Protocol::ReplyHeaderSize - Protocol::CrcSize;
            if (textSize >= 0)
                QCOMPARE(text, textSize);
            else
                QCOMPARE(r.bytes.mid(3, text), PageBook().text(1, 1, QTime()));
        }
        QVERIFY2(device.waitForLog(logLine, true), qPrintable(device.log().join(QLatin1Char('\n'))));
        QVERIFY(device.log().contains(QStringLiteral("rx 7f 42 01 b1 78")));
        QVERIFY(connectTo(device));
    }

    // The line is half duplex: a request that comes while a reply is still pending replaces it.
    void newRequestAbandonsPendingReply()
    {
        DeviceFixture device;
        QVERIFY(device.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--delay"),
                              QStringLiteral("500")}));
        auto socket = connectTo(device);
        QVERIFY(socket);
        const QByteArray next = requestFrame(127, Protocol::NextPage);
        socket->write(next);
        QVERIFY(device.waitForLog(QStringLiteral("rx ") + hex(next)));
        const QByteArray refresh = requestFrame(127, Protocol::Refresh);
        const Received r = exchange(*socket, refresh, 3000, 700);
        QVERIFY2(wellFormed(r.bytes, refresh), qPrintable(hex(r.bytes)));
        QVERIFY(device.waitForLog(QStringLiteral("abandon 7f 42 01 "), true));
    }

    void lineOfAddresses_data()
    {
        QTest::addColumn<bool>("serial");
        QTest::newRow("tcp") << false;
        QTest::newRow("pseudo-terminal") << true;
    }

    // Given several addresses, the device answers as each of them on its one line: each turns its own pages, counts
    // its own exchanges and shows its address on the title line. A frame to an address not on the list is dropped.
    void lineOfAddresses()
    {
        QFETCH(bool, serial);
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(serial) +
                             QStringList{QStringLiteral("--address"), QStringLiteral("1-3,7")}));
        std::unique_ptr<QIODevice> io;
        if (serial)
            io = openSerial(device.serialPath());
        else
            io = connectTo(device);
        QVERIFY(io);

        struct Ask {
            int address;
            int mode;
            int page;
            quint32 exchange;
        };
        const Ask asks[] = {{1, Protocol::NextPage, 1, 1}, {1, Protocol::NextPage, 2, 2},
                            {2, Protocol::Refresh, 0, 1},  {7, Protocol::PreviousPage, 3, 1},
                            {3, Protocol::NextPage, 1, 1}, {1, Protocol::Refresh, 2, 3}};
        for (const Ask &ask : asks) {
            const QByteArray request = requestFrame(ask.address, ask.mode);
            const Received r = exchange(*io, request);
            QVERIFY2(wellFormed(r.bytes, request), qPrintable(hex(r.bytes)));
            const QByteArrayList lines = r.bytes.mid(3, r.bytes.size() - 5).split('\n');
            PageBook book;
            book.setAddressShown(ask.address);
            const QByteArrayList expected = book.text(ask.page, ask.exchange, QTime()).split('\n');
            QCOMPARE(lines.first(), expected.first()); // the page's title, with its address
            QCOMPARE(lines.last(), expected.last());   // the exchange count
        }
        QVERIFY(device.log().contains(
            QStringLiteral("rx %1 (address 7)").arg(hex(requestFrame(7, Protocol::PreviousPage)))));

        const QByteArray other = requestFrame(4, Protocol::Refresh);
        io->write(other);
        QVERIFY(device.waitForLog(QStringLiteral("drop %1 (wrong address)").arg(hex(other))));
        const QByteArray refresh = requestFrame(2, Protocol::Refresh);
        QCOMPARE(hex(exchange(*io, refresh).bytes), hex(lineReply(2, 2)));
    }

    void addressFaults_data()
    {
        QTest::addColumn<QStringList>("options"); // beside --address 2-4
        QTest::addColumn<QString>("answered");    // address 3's requests in turn: 1 answered, 0 not
        QTest::addColumn<bool>("crcGood");
        QTest::addColumn<int>("minFirstMs");  // address 3's replies start no sooner than this after the request
        QTest::addColumn<QString>("logLine"); // the log must have a line that holds this

        const auto fault = [](std::initializer_list<const char *> values) {
            QStringList options;
            for (const char *option : values)
                options << QStringLiteral("--fault") << QLatin1String(option);
            return options;
        };
        QTest::newRow("silent") << fault({"3:silent"}) << QStringLiteral("000") << true << 0
                                << QStringLiteral("no reply (address 3) (silent)");
        QTest::newRow("delay") << fault({"3:delay=400"}) << QStringLiteral("11") << true << 350
                               << QStringLiteral("rx 03 42 00 b1 60 (address 3)");
        QTest::newRow("delay on top of --delay")
            << fault({"3:delay=300"}) + QStringList{QStringLiteral("--delay"), QStringLiteral("200")}
            << QStringLiteral("1") << true << 450 << QStringLiteral("rx 03 42 00 b1 60 (address 3)");
        QTest::newRow("late") << fault({"3:late=300"}) << QStringLiteral("11") << true << 250
                              << QStringLiteral(" (address 3) (late 300 ms)");
        QTest::newRow("bad-crc") << fault({"3:bad-crc"}) << QStringLiteral("11") << false << 0
                                 << QStringLiteral(" (address 3) (bad crc)");
        QTest::newRow("flaky 100 %") << fault({"3:flaky=100"}) << QStringLiteral("000") << true << 0
                                     << QStringLiteral("no reply (address 3) (flaky)");
        QTest::newRow("off-after") << fault({"3:off-after=2"}) << QStringLiteral("1100") << true << 0
                                   << QStringLiteral("address 3 goes quiet after 2 requests (off-after)");
        QTest::newRow("on-after") << fault({"3:on-after=2"}) << QStringLiteral("0011") << true << 0
                                  << QStringLiteral("address 3 answers again after 2 requests (on-after)");
        QTest::newRow("off-after, then on-after")
            << fault({"3:on-after=3", "3:off-after=1"}) << QStringLiteral("10011") << true << 0
            << QStringLiteral("address 3 answers again after 3 requests (on-after)");
    }

    // A fault of one address gives that address its behaviour and leaves the others answering as always, each
    // counting its own requests; the faulty one counts those it left unanswered too.
    void addressFaults()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, answered);
        QFETCH(bool, crcGood);
        QFETCH(int, minFirstMs);
        QFETCH(QString, logLine);
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(false) +
                             QStringList{QStringLiteral("--address"), QStringLiteral("2-4")} + options));
        auto socket = connectTo(device);
        QVERIFY(socket);
        const QByteArray ask3 = requestFrame(3, Protocol::Refresh);
        int unanswered = 0;
        for (int i = 0; i < answered.size(); ++i) {
            const quint32 exchange3 = quint32(i + 1);
            if (answered.at(i) == QLatin1Char('1')) {
                const Received r = exchange(*socket, ask3, 5000, 100);
                const QByteArray expected = lineReply(3, exchange3);
                QCOMPARE(hex(r.bytes.left(r.bytes.size() - 2)), hex(expected.left(expected.size() - 2)));
                QCOMPARE(Protocol::replyAccepted(r.bytes.constData(), r.bytes.size()), crcGood);
                QVERIFY2(r.firstMs >= minFirstMs, qPrintable(QString::number(r.firstMs)));
            } else {
                socket->write(ask3);
                ++unanswered;
                QTRY_COMPARE_WITH_TIMEOUT(device.logLines(QStringLiteral("no reply (address 3)")).size(), unanswered,
                                          5000);
            }
            for (const int other : {2, 4}) {
                const Received r = exchange(*socket, requestFrame(other, Protocol::Refresh));
                QCOMPARE(hex(r.bytes), hex(lineReply(other, quint32(i + 1))));
            }
        }
        QVERIFY2(!device.log().filter(logLine).isEmpty(), qPrintable(device.log().join(QLatin1Char('\n'))));
    }

    // Which requests a flaky address leaves unanswered follows from the seed alone: a run without --seed logs the
    // seed it picked, and a run given that seed leaves the same requests unanswered, whatever else the line carries.
    void flakyRunRepeatsWithItsSeed()
    {
        const int requests = 30;
        QString patterns[2];
        QString seed;
        for (int run = 0; run < 2; ++run) {
            DeviceFixture device;
            QStringList args =
                DeviceFixture::lineArgs(false) + QStringList{QStringLiteral("--address"), QStringLiteral("5,6"),
                                                             QStringLiteral("--fault"), QStringLiteral("6:flaky=40")};
            if (run == 1)
                args << QStringLiteral("--seed") << seed;
            QVERIFY(device.start(args));
            const QStringList said = device.logLines(QStringLiteral("flaky faults: seed "));
            QCOMPARE(said.size(), 1);
            if (run == 0)
                seed = said.first().section(QLatin1Char(' '), 3, 3);
            QCOMPARE(
                said.first(),
                QStringLiteral("flaky faults: seed %1 (--seed %1 repeats which requests go unanswered)").arg(seed));
            auto socket = connectTo(device);
            QVERIFY(socket);
            for (int i = 1; i <= requests; ++i) {
                if (run == 0)
                    socket->write(requestFrame(5, Protocol::Refresh));
                socket->write(requestFrame(6, Protocol::Refresh));
                QTRY_COMPARE_WITH_TIMEOUT(answeredPattern(device, 6).size(), i, 5000);
            }
            patterns[run] = answeredPattern(device, 6);
        }
        QCOMPARE(patterns[1], patterns[0]);
        QString chosen;
        for (int i = 1; i <= requests; ++i)
            chosen += Station::flakyDrops(seed.toUInt(), 6, quint32(i), 40) ? QLatin1Char('0') : QLatin1Char('1');
        QCOMPARE(patterns[0], chosen);
    }

    void lateReplyComesWhileAnotherIsAsked_data()
    {
        QTest::addColumn<bool>("serial");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("late");
        QTest::newRow("tcp, late") << false << QStringLiteral("7:late=600") << true;
        QTest::newRow("pseudo-terminal, late") << true << QStringLiteral("7:late=600") << true;
        QTest::newRow("tcp, delay: abandoned") << false << QStringLiteral("7:delay=600") << false;
        QTest::newRow("pseudo-terminal, delay: abandoned") << true << QStringLiteral("7:delay=600") << false;
    }

    // Address 7 is asked, then at once address 8. A late reply of 7 comes after 8 has answered, on the same line;
    // only a new request to 7 itself abandons it. A delayed one is abandoned by the request to 8: half duplex.
    void lateReplyComesWhileAnotherIsAsked()
    {
        QFETCH(bool, serial);
        QFETCH(QString, fault);
        QFETCH(bool, late);
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(serial) + QStringList{QStringLiteral("--address"),
                                                                           QStringLiteral("7,8"),
                                                                           QStringLiteral("--fault"), fault}));
        std::unique_ptr<QIODevice> io;
        if (serial)
            io = openSerial(device.serialPath());
        else
            io = connectTo(device);
        QVERIFY(io);
        const QByteArray ask7 = requestFrame(7, Protocol::Refresh);
        const QByteArray ask8 = requestFrame(8, Protocol::Refresh);
        QElapsedTimer clock;
        clock.start();
        // In one write, so that no pause of a busy machine comes between them.
        io->write(ask7 + ask8);
        const QByteArray reply8 = lineReply(8, 1);
        QByteArray bytes;
        if (!late) {
            readUntil(*io, &bytes, reply8.size(), 5000, clock);
            QCOMPARE(hex(bytes), hex(reply8));
            QVERIFY(device.waitForLog(QStringLiteral("abandon %1 ").arg(hex(lineReply(7, 1).left(3))), true));
            // Nothing of 7's follows: the next reply is 8's alone.
            QCOMPARE(hex(exchange(*io, ask8).bytes), hex(lineReply(8, 2)));
            return;
        }
        const QByteArray reply7 = lineReply(7, 1);
        const qint64 lateMs = readUntil(*io, &bytes, reply8.size() + reply7.size(), 5000, clock, reply8.size());
        QCOMPARE(hex(bytes), hex(reply8 + reply7));
        QVERIFY2(lateMs >= 550, qPrintable(QString::number(lateMs)));
        const QStringList tx = device.logLines(QStringLiteral("tx "));
        QCOMPARE(tx.size(), 2);
        QVERIFY(tx.at(0).startsWith(QLatin1String("tx 08 42 00 ")));
        QVERIFY2(tx.at(1).startsWith(QLatin1String("tx 07 42 00 ")) &&
                     tx.at(1).endsWith(QLatin1String(" (address 7) (late 600 ms)")),
                 qPrintable(tx.at(1)));
        QVERIFY(device.logLines(QStringLiteral("abandon ")).isEmpty());

        // Asked twice in a row, 7 answers the second request alone.
        io->write(ask7 + ask7);
        bytes.clear();
        const QByteArray reply7Again = lineReply(7, 3);
        readUntil(*io, &bytes, reply7Again.size(), 5000, clock);
        QCOMPARE(hex(bytes), hex(reply7Again));
        QVERIFY(device.waitForLog(QStringLiteral("abandon %1 after 0 bytes (new request)").arg(hex(lineReply(7, 2)))));
        QCOMPARE(hex(exchange(*io, ask8).bytes), hex(lineReply(8, 2)));
    }

    // On its pseudo-terminal the device throws away what a client left unread when a request comes, but not a late
    // reply: a client that asks another address meanwhile finds it ahead of that address's reply.
    void lateReplyLeftUnreadStays()
    {
        DeviceFixture device;
        QVERIFY(device.start({QStringLiteral("--serial"), QStringLiteral("--address"), QStringLiteral("7,8"),
                              QStringLiteral("--fault"), QStringLiteral("7:late=300")}));
        const QByteArray path = device.serialPath().toLocal8Bit();
        const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY);
        QVERIFY(fd >= 0);
        const QByteArray ask7 = requestFrame(7, Protocol::Refresh);
        const bool wrote = ::write(fd, ask7.constData(), size_t(ask7.size())) == ask7.size();
        // The late reply waits in the line unread.
        const bool sent =
            wrote && QTest::qWaitFor(
                         [fd] {
                             int queued = 0;
                             return ::ioctl(fd, FIONREAD, &queued) == 0 && queued >= lineReply(7, 1).size();
                         },
                         5000);
        // Read only once the device has taken the next request and answered it.
        const QByteArray ask8 = requestFrame(8, Protocol::Refresh);
        const bool answered = sent && ::write(fd, ask8.constData(), size_t(ask8.size())) == ask8.size() &&
                              device.waitForLog(QStringLiteral("tx 08 42 00 "), true, 5000);
        const Received r = answered ? exchangeFd(fd, QByteArray()) : Received();
        ::close(fd);
        QVERIFY(answered);
        QCOMPARE(hex(r.bytes), hex(lineReply(7, 1) + lineReply(8, 1)));
    }

    // With --accept-delay the client stays in its connecting state (its SYN goes unanswered) for at least the
    // delay, then gets in and is served; the next connection waits again.
    void acceptDelay()
    {
        const int delayMs = 1500;
        DeviceFixture device;
        QVERIFY(device.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                              QStringLiteral("--accept-delay"), QString::number(delayMs)}));
        for (int round = 0; round < 2; ++round) {
            QTcpSocket socket;
            QElapsedTimer clock;
            qint64 connectedMs = -1;
            connect(&socket, &QTcpSocket::connected, this, [&] { connectedMs = clock.elapsed(); });
            clock.start();
            socket.connectToHost(QStringLiteral("127.0.0.1"), device.port());
            QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::ConnectedState, 15000);
            QVERIFY2(connectedMs >= delayMs, qPrintable(QString::number(connectedMs)));
            const QByteArray next = requestFrame(127, Protocol::NextPage);
            QVERIFY(wellFormed(exchange(socket, next).bytes, next));
        }
    }

    // Over the device's own pseudo-terminal, opened as a serial port by one client after another. A reply that
    // its client gave up on is not left for the next client to read.
    void pseudoTerminal()
    {
        DeviceFixture device;
        QVERIFY(device.start({QStringLiteral("--serial"), QStringLiteral("--delay"), QStringLiteral("300")}));
        QVERIFY2(device.serialPath().startsWith(QLatin1String("/dev/pts/")), qPrintable(device.announce()));

        const QByteArray next = requestFrame(127, Protocol::NextPage);
        for (int client = 0; client < 2; ++client) {
            auto port = openSerial(device.serialPath());
            QVERIFY(port);
            QVERIFY(wellFormed(exchange(*port, next).bytes, next));
        }

        // These clients open the pseudo-terminal plainly (QSerialPort would clear what is waiting as it opens)
        // and read only once their request is in, as a half-duplex client does. The first leaves before its
        // reply comes; the second must not get that reply with its own.
        const QByteArray path = device.serialPath().toLocal8Bit();
        int fd = ::open(path.constData(), O_RDWR | O_NOCTTY);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, next.constData(), size_t(next.size())), ssize_t(next.size()));
        ::close(fd);
        QTRY_COMPARE_WITH_TIMEOUT(device.logLines(QStringLiteral("tx ")).size(), 3, 3000);
        fd = ::open(path.constData(), O_RDWR | O_NOCTTY);
        QVERIFY(fd >= 0);
        const QByteArray refresh = requestFrame(127, Protocol::Refresh);
        QCOMPARE(::write(fd, refresh.constData(), size_t(refresh.size())), ssize_t(refresh.size()));
        QVERIFY(device.waitForLog(QStringLiteral("rx ") + hex(refresh)));
        const Received r = exchangeFd(fd, QByteArray());
        ::close(fd);
        QVERIFY2(wellFormed(r.bytes, refresh), qPrintable(hex(r.bytes)));
    }

    // --serial PORT opens a serial port the device is given: here one side of a pseudo-terminal the test made.
    void namedSerialPort()
    {
        int master = -1, slave = -1;
        char name[256] = {};
        termios raw{};
        ::cfmakeraw(&raw);
        QCOMPARE(::openpty(&master, &slave, name, &raw, nullptr), 0);
        DeviceFixture device;
        const bool started = device.start({QStringLiteral("--serial"), QString::fromLocal8Bit(name),
                                           QStringLiteral("--baud"), QStringLiteral("19200")});
        ::close(slave);
        QVERIFY(started);
        QCOMPARE(device.announce(), QStringLiteral("serial on %1").arg(QString::fromLocal8Bit(name)));
        const QByteArray previous = requestFrame(127, Protocol::PreviousPage);
        const Received r = exchangeFd(master, previous);
        ::close(master);
        QVERIFY2(wellFormed(r.bytes, previous), qPrintable(hex(r.bytes)));
        QCOMPARE(title(r.bytes),
                 title(Protocol::replyFrame(PageBook().text(PageBook().count() - 1, 1, QTime()), char(127), 2)));
    }

    // Garbage in one burst with a request behind it: the request is found and answered.
    void garbageThenRequest()
    {
        DeviceFixture device;
        QVERIFY(device.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")}));
        auto socket = connectTo(device);
        QVERIFY(socket);
        QByteArray noise(20000, Qt::Uninitialized);
        QRandomGenerator random(20240611);
        for (char &c : noise)
            c = char(random.bounded(256));
        const QByteArray refresh = requestFrame(127, Protocol::Refresh);
        const Received r = exchange(*socket, noise + refresh);
        QVERIFY2(wellFormed(r.bytes, refresh), qPrintable(hex(r.bytes)));
        QVERIFY(device.waitForLog(QStringLiteral("drop "), true));
        QVERIFY(device.running());
    }

    void clientGone_data()
    {
        QTest::addColumn<bool>("serial");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("sent"); // what the client writes before it vanishes
        const QStringList drip{QStringLiteral("--drip"), QStringLiteral("30")};
        const QByteArray next = requestFrame(127, Protocol::NextPage);
        QTest::newRow("tcp mid-reply") << false << drip << next;
        QTest::newRow("tcp mid-frame") << false << QStringList() << next.left(3);
        QTest::newRow("pty mid-reply") << true << drip << next;
        QTest::newRow("pty mid-frame") << true << QStringList() << next.left(3);
    }

    // A client that vanishes in the middle of a frame or of a reply leaves the device serving the next one.
    void clientGone()
    {
        QFETCH(bool, serial);
        QFETCH(QStringList, options);
        QFETCH(QByteArray, sent);
        DeviceFixture device;
        QVERIFY(device.start(DeviceFixture::lineArgs(serial) + options));
        auto open = [&]() -> std::unique_ptr<QIODevice> {
            if (serial)
                return openSerial(device.serialPath());
            return connectTo(device);
        };
        {
            auto first = open();
            QVERIFY(first);
            first->write(sent);
            if (sent.size() == Protocol::RequestSize) {
                QVERIFY(first->waitForReadyRead(3000));
                QVERIFY(first->read(3).size() > 0);
            } else {
                QVERIFY(first->waitForBytesWritten(1000));
            }
        }
        const QByteArray refresh = requestFrame(127, Protocol::Refresh);
        auto second = open();
        QVERIFY(second);
        const Received r = exchange(*second, refresh, 5000, 300); // dripped in some rows
        QVERIFY2(wellFormed(r.bytes, refresh), qPrintable(hex(r.bytes)));
        QVERIFY(device.running());
    }

    // A client that floods requests and never reads its replies is held back: once its unsent replies pass a
    // bound, the device reads no more of its input, TCP flow control stops it, and the device's memory stays
    // put. Another client meanwhile gets its pages at once.
    void floodingClientIsHeldBack()
    {
        DeviceFixture device;
        QVERIFY(device.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--quiet")}));
        auto other = connectTo(device);
        QVERIFY(other);
        const QByteArray refresh = requestFrame(127, Protocol::Refresh);
        QVERIFY(wellFormed(exchange(*other, refresh).bytes, refresh));
        const long before = residentKb(device.pid());
        QVERIFY(before > 0);

        Flooder flood(device.port());
        QVERIFY(flood.connected());
        QElapsedTimer clock;
        clock.start();
        long peak = before;
        qint64 slowest = 0;
        // For a few seconds at least, and until the flood has been held back for a second.
        while ((clock.elapsed() < 3000 || flood.stalledMs() < 1000) && clock.elapsed() < 30000) {
            const Received r = exchange(*other, refresh, 10000);
            QVERIFY2(wellFormed(r.bytes, refresh),
                     qPrintable(QStringLiteral("while the flood ran, %1 after %2 ms: \"%3\"")
                                    .arg(r.bytes.isEmpty() ? QStringLiteral("no reply") : QStringLiteral("a bad reply"))
                                    .arg(clock.elapsed())
                                    .arg(hex(r.bytes))));
            slowest = qMax(slowest, r.firstMs);
            peak = qMax(peak, residentKb(device.pid()));
        }
        const QString figures = QStringLiteral("flood sent %1 bytes, stalled for %2 ms; device resident %3 kB, then "
                                               "up to %4 kB; slowest reply to the other client after %5 ms")
                                    .arg(flood.sent())
                                    .arg(flood.stalledMs())
                                    .arg(before)
                                    .arg(peak)
                                    .arg(slowest);
        qInfo("%s", qPrintable(figures));
        QVERIFY2(flood.stalledMs() >= 1000, qPrintable(figures));
        QVERIFY2(slowest < 2000, qPrintable(figures));
        QVERIFY(device.running());
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer keeps freed memory in quarantine: resident size says nothing about what is held.
        return;
#endif
        QVERIFY2(peak - before < 8 * 1024, qPrintable(figures));
    }

    // A device out of descriptors says so and keeps its listener: once clients have gone, those that waited in
    // the kernel's queue meanwhile get in and are served, and so does a new one.
    void descriptorsRunOut()
    {
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizers' own checks open descriptors (a pipe to probe memory): in a process that has none left
        // they report errors that are not there and end it. The normal and the Qt 6 builds run this test.
        QSKIP("a sanitized process out of descriptors can't check itself");
#endif
        const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
        if (prlimit.isEmpty())
            QSKIP("prlimit (util-linux) is not installed");
        DeviceFixture device;
        // Room for a dozen clients beside the device's own descriptors.
        QVERIFY(device.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")},
                             {prlimit, QStringLiteral("--nofile=24")}));
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i < 30; ++i) {
            clients.push_back(connectTo(device));
            QVERIFY(clients.back());
        }
        QVERIFY2(device.waitForLog(QStringLiteral("hold accept (Too many open files)")),
                 qPrintable(device.log().join(QLatin1Char('\n'))));

        // The clients the device took are still served; then they go.
        QSet<quint16> taken;
        for (const QString &line : device.logLines(QStringLiteral("connect 127.0.0.1:")))
            taken.insert(quint16(line.mid(line.lastIndexOf(QLatin1Char(':')) + 1).toUInt()));
        QVERIFY2(!taken.isEmpty() && taken.size() < int(clients.size()), qPrintable(QString::number(taken.size())));
        const QByteArray refresh = requestFrame(127, Protocol::Refresh);
        std::vector<std::unique_ptr<QTcpSocket>> waiting;
        for (auto &client : clients) {
            if (!taken.contains(client->localPort())) {
                waiting.push_back(std::move(client));
                continue;
            }
            QVERIFY(wellFormed(exchange(*client, refresh).bytes, refresh));
            client->disconnectFromHost();
        }
        clients.clear();

        for (auto &client : waiting) {
            const Received r = exchange(*client, refresh, 5000);
            QVERIFY2(wellFormed(r.bytes, refresh), qPrintable(device.log().join(QLatin1Char('\n'))));
        }
        QVERIFY(device.waitForLog(QStringLiteral("resume accept")));
        auto late = connectTo(device);
        QVERIFY(late);
        QVERIFY(wellFormed(exchange(*late, refresh).bytes, refresh));
    }

    // A client that has sent nothing and been sent nothing for --idle-timeout is disconnected, with a line in
    // the log; a client that keeps exchanging stays.
    void idleClientIsClosed()
    {
        DeviceFixture device;
        QVERIFY(device.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                              QStringLiteral("--idle-timeout"), QStringLiteral("1")}));
        auto idle = connectTo(device);
        auto busy = connectTo(device);
        QVERIFY(idle && busy);
        const QString idlePeer = QStringLiteral("127.0.0.1:%1").arg(idle->localPort());
        QElapsedTimer clock;
        clock.start();
        const QByteArray next = requestFrame(127, Protocol::NextPage);
        int exchanges = 0;
        while (!idle->waitForDisconnected(200)) {
            QVERIFY2(clock.elapsed() < 10000, "the idle client was not disconnected");
            QVERIFY(wellFormed(exchange(*busy, next, 3000, 100).bytes, next));
            ++exchanges;
        }
        QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(exchanges >= 2);
        // The busy client was never idle for the timeout: it is still served, and only the idle one was closed.
        QVERIFY(wellFormed(exchange(*busy, next, 3000, 100).bytes, next));
        const QString log = device.log().join(QLatin1Char('\n'));
        QCOMPARE(device.logLines(QStringLiteral("close ")),
                 QStringList{QStringLiteral("close %1 (idle for 1 s)").arg(idlePeer)});
        QVERIFY2(device.waitForLog(QStringLiteral("disconnect %1").arg(idlePeer)), qPrintable(log));
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output"); // expected in stdout + stderr
        QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << QStringLiteral("--accept-delay <MS>");
        QTest::newRow("help names the idle timeout")
            << QStringList{QStringLiteral("--help")} << 0 << QStringLiteral("--idle-timeout <SECONDS>");
        QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0
                                 << QStringLiteral("quilvex-device %1").arg(QStringLiteral(QUILVEX_VERSION));
        QTest::newRow("address too big") << QStringList{QStringLiteral("--address"), QStringLiteral("256")} << 2
                                         << QStringLiteral("--address takes a number from 0 to 255");
        QTest::newRow("help names the fault option")
            << QStringList{QStringLiteral("--help")} << 0 << QStringLiteral("--fault <ADDR:KIND>");
        const QString addressList = QStringLiteral("--address takes a number from 0 to 255, or several as in 1-8 or "
                                                   "1,5,7-9");
        for (const char *list : {"8-1", "1,,3", "1-", "1-256", "1;2", " 1"})
            QTest::addRow("address list %s", list)
                << QStringList{QStringLiteral("--address"), QLatin1String(list)} << 2 << addressList;
        // Each --fault mistake, on a line of addresses 1-8.
        const struct {
            const char *name;
            QStringList faults;
            QString message;
        } faultMistakes[] = {
            {"fault at an address not on the line",
             {QStringLiteral("9:silent")},
             QStringLiteral("--fault 9:silent: address 9 is not in --address 1-8")},
            {"fault at one of a list not on the line",
             {QStringLiteral("7-9:silent")},
             QStringLiteral("--fault 7-9:silent: address 9 is not in --address 1-8")},
            {"fault without an address",
             {QStringLiteral("silent")},
             QStringLiteral("--fault takes ADDR:KIND[=VALUE], e.g. 3:silent or 5:delay=400, not silent")},
            {"fault at no address", {QStringLiteral(":silent")}, QStringLiteral("--fault takes ADDR:KIND[=VALUE]")},
            {"unknown fault",
             {QStringLiteral("3:sleepy")},
             QStringLiteral("--fault 3:sleepy: no such fault; the kinds are silent, bad-crc, delay=MS, late=MS, "
                            "flaky=PERCENT, off-after=N and on-after=N")},
            {"fault that takes no value",
             {QStringLiteral("3:silent=1")},
             QStringLiteral("--fault 3:silent=1: silent takes no value")},
            {"fault without its value",
             {QStringLiteral("3:delay")},
             QStringLiteral("--fault 3:delay: delay takes a number of ms from 0 to 3600000, as in delay=400")},
            {"late not a number", {QStringLiteral("3:late=soon")}, QStringLiteral("late takes a number of ms")},
            {"percent over 100",
             {QStringLiteral("6:flaky=101")},
             QStringLiteral("--fault 6:flaky=101: flaky takes a percentage from 0 to 100, as in flaky=30")},
            {"negative percent", {QStringLiteral("6:flaky=-5")}, QStringLiteral("flaky takes a percentage")},
            {"off-after not a count",
             {QStringLiteral("4:off-after=x")},
             QStringLiteral("off-after takes a number of requests from 0 to 1000000000")},
            {"a kind twice",
             {QStringLiteral("3:delay=100"), QStringLiteral("2-3:delay=200")},
             QStringLiteral("--fault 2-3:delay=200: address 3 has a delay fault already")},
            {"delay beside late",
             {QStringLiteral("3:late=700"), QStringLiteral("3:delay=100")},
             QStringLiteral("--fault 3:delay=100: delay and late do not go together for one address")},
            {"on-after before off-after",
             {QStringLiteral("4:off-after=20"), QStringLiteral("4:on-after=10")},
             QStringLiteral("--fault 4:on-after=10: address 4 would come back (on-after=10) before it goes quiet "
                            "(off-after=20)")},
            {"on-after at off-after, given first",
             {QStringLiteral("4:on-after=20"), QStringLiteral("4:off-after=20")},
             QStringLiteral("address 4 would come back (on-after=20) before it goes quiet (off-after=20)")},
        };
        for (const auto &mistake : faultMistakes) {
            QStringList args{QStringLiteral("--address"), QStringLiteral("1-8")};
            for (const QString &option : mistake.faults)
                args << QStringLiteral("--fault") << option;
            QTest::newRow(mistake.name) << args << 2 << mistake.message;
        }
        QTest::newRow("fault at the one default address")
            << QStringList{QStringLiteral("--fault"), QStringLiteral("3:silent")} << 2
            << QStringLiteral("--fault 3:silent: address 3 is not in --address 127");
        QTest::newRow("seed without a flaky fault")
            << QStringList{QStringLiteral("--address"), QStringLiteral("1-8"),    QStringLiteral("--fault"),
                           QStringLiteral("3:silent"),  QStringLiteral("--seed"), QStringLiteral("1")}
            << 2 << QStringLiteral("--seed goes with a flaky fault (--fault ADDR:flaky=PERCENT)");
        QTest::newRow("seed not a number")
            << QStringList{QStringLiteral("--address"),  QStringLiteral("1-8"),    QStringLiteral("--fault"),
                           QStringLiteral("6:flaky=30"), QStringLiteral("--seed"), QStringLiteral("4294967296")}
            << 2 << QStringLiteral("--seed takes a number from 0 to 4294967295");
        QTest::newRow("fault with a replay") << QStringList{QStringLiteral("--replay"), QStringLiteral("/dev/null"),
                                                            QStringLiteral("--fault"), QStringLiteral("127:silent")}
                                             << 2 << QStringLiteral("--fault does not go with --replay");
        QTest::newRow("negative idle timeout") << QStringList{QStringLiteral("--idle-timeout"), QStringLiteral("-1")}
                                               << 2 << QStringLiteral("--idle-timeout takes a number from 0 to 86400");
        QTest::newRow("delay not a number") << QStringList{QStringLiteral("--delay"), QStringLiteral("soon")} << 2
                                            << QStringLiteral("--delay takes a number");
        QTest::newRow("listen without port") << QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1")}
                                             << 2 << QStringLiteral("--listen takes HOST:PORT");
        // The tool's own reading of host:port, held to what a listener needs.
        for (const char *where : {"::1:10001", "127.0.0.1:10001:5", "[::1]x:10001", "127.0.0.1:65536", "[::1]",
                                  "example.com:10001", ":10001"})
            QTest::addRow("listen on %s", where) << QStringList{QStringLiteral("--listen"), QLatin1String(where)} << 2
                                                 << QStringLiteral("--listen takes HOST:PORT");
        QTest::newRow("port without --serial")
            << QStringList{QStringLiteral("/dev/ttyS0")} << 2 << QStringLiteral("a serial PORT goes after --serial");
        QTest::newRow("missing serial port")
            << QStringList{QStringLiteral("--serial"), QStringLiteral("/dev/quilvex-no-such-port")} << 2
            << QStringLiteral("cannot open /dev/quilvex-no-such-port");
        // What the device was given comes back marked, never acting on the terminal that shows it.
        QTest::newRow("port name that would clear the screen")
            << QStringList{QStringLiteral("--serial"), QStringLiteral("/dev/quilvex-\x1b[2J\u202e")} << 2
            << QStringLiteral("cannot open /dev/quilvex-<U+001B>[2J<U+202E>");
    }

    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QProcess process;
        process.start(DeviceFixture::program(), args);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        const QByteArray bytes = process.readAllStandardOutput() + process.readAllStandardError();
        const QString all = QString::fromLocal8Bit(bytes);
        QVERIFY2(all.contains(output), qPrintable(all));
        QVERIFY2(!bytes.contains('\x1b'), bytes.constData());
    }
};

QTEST_GUILESS_MAIN(TestDeviceProcess)
#include "tst_deviceprocess.moc"
