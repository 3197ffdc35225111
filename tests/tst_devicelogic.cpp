// The stand-in device's pure parts: its pages, how it cuts its input into frames and when a replayed reply goes out.
// No process, no I/O.

#include "connection.h"
#include "devicefixture.h"
#include "framereader.h"
#include "pagebook.h"
#include "protocol.h"
#include "replayer.h"
#include "station.h"

#include <QtTest>

namespace {

using Protocol::requestFrame;

// Gives lower-case pairs with a space between them, such as "7f 42 01". The frameReader rows that
// spell out their bytes by hand rely on exactly this form.
QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

} // namespace

// QTest::addColumn() and QFETCH carry their values through Qt's meta-type system, which has to be
// told of a type of our own. The macro specialises a Qt template, so it stands outside the
// anonymous namespace and before the first column of this type.
Q_DECLARE_METATYPE(StationFaults)

class TestDeviceLogic : public QObject
{
    Q_OBJECT

private slots:
    void pagesFitTheDisplayAndUseEveryFeature_data()
    {
        QTest::addColumn<int>("address"); // shown on the title line; -1: not shown
        QTest::newRow("one device") << -1;
        QTest::newRow("address 0 of several") << 0;
        QTest::newRow("address 255 of several") << 255;
    }

    // The pages fit the display, and on a line of several devices each title line ends in the page's address.
    void pagesFitTheDisplayAndUseEveryFeature()
    {
        QFETCH(int, address);
        PageBook book;
        book.setAddressShown(address);
        // Colours and the flags below gather over the whole book, so a feature need appear on only
        // one page to count.
        QSet<int> colours;
        QSet<QByteArray> titles;
        bool cyrillic = false, lessThan = false, blank = false, lineBreak = false;
        for (int page = 0; page < book.count(); ++page) {
            // A six-digit exchange count and a late time make the variable parts of the text wide,
            // so the length check below meets long lines rather than the short ones of a fresh
            // book.
            const QByteArray text = book.text(page, 999999, QTime(23, 59, 59));
            const QList<QByteArray> lines = text.split('\n');
            QVERIFY2(lines.size() <= PageBook::MaxLines, text.constData());
            for (const QByteArray &line : lines) {
                int shown = 0;
                for (const char c : line) {
                    // Plain char may be signed, in which case a Cyrillic byte such as 0xC0 would
                    // compare as -64 and fall on the wrong side of each range check.
                    const uchar b = uchar(c);
                    // Accepted are 0x01 to 0x06, 0x08 to 0x7F and 0xC0 to 0xFF. Zero, 0x07 and the
                    // range 0x80 to 0xBF fail the test.
                    QVERIFY2(b >= 0x01 && b != 0x07 && !(b >= 0x80 && b < 0xC0), "byte the display can't show");
                    // The codes 1 to 5 set a colour and take no place on the line, so they are
                    // left out of the length that is held against MaxLineLength.
                    if (b <= 0x05)
                        colours.insert(b);
                    else
                        ++shown;
                    cyrillic |= b >= 0xC0;
                    lessThan |= b == '<';
                    blank |= b == ' ';
                }
                QVERIFY2(shown <= PageBook::MaxLineLength, line.constData());
            }
            lineBreak |= lines.size() > 1;
            titles.insert(lines.first());
            // For address -1 the tag becomes " #-1", which no title may end with. For the others
            // it is, say, " #255", which each title must end with. One comparison therefore covers
            // both cases.
            const QByteArray tag = " #" + QByteArray::number(address);
            QCOMPARE(lines.first().endsWith(tag), address >= 0);
        }
        QCOMPARE(colours, (QSet<int>{1, 2, 3, 4, 5}));
        QVERIFY(cyrillic && lessThan && blank && lineBreak);
        // The set drops duplicates, so its size equals the page count only if no two pages share a
        // title.
        QCOMPARE(titles.size(), book.count());
        QVERIFY(book.count() >= 4);
    }

    void encodeGivesWindows1251()
    {
        // The four letters are the ends of the two Cyrillic runs: capitals take 0xC0 to 0xDF,
        // small letters 0xE0 to 0xFF. ASCII and the line break pass through unchanged.
        QCOMPARE(PageBook::encode(QStringLiteral("АЯая< 1\n")), QByteArray("\xC0\xDF\xE0\xFF< 1\n"));
        // Windows-1251 does have codes for both characters, but they lie between 0x80 and 0xBF,
        // the range the page test refuses as not displayable. A question mark is expected in their
        // place.
        QCOMPARE(PageBook::encode(QStringLiteral("Ё€")), QByteArray("??"));
    }

    void navigation_data()
    {
        // Each byte is one sub-command, given to the book in turn.
        QTest::addColumn<QByteArray>("subs");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("exchanges");
        QTest::newRow("start") << QByteArray() << 0 << 0;
        QTest::newRow("next") << QByteArray("\x01", 1) << 1 << 1;
        // Pages run 1, 2, 3, 0, so this row and the next hold only for a book of exactly four
        // pages. Adding a page means changing both.
        QTest::newRow("next wraps") << QByteArray("\x01\x01\x01\x01", 4) << 0 << 4;
        QTest::newRow("previous wraps") << QByteArray("\x02", 1) << 3 << 1;
        // The explicit length matters: without it the literal would end at its first zero byte and
        // the two refreshes would be lost.
        QTest::newRow("refresh stays") << QByteArray("\x01\x00\x00", 3) << 1 << 3;
        // Only the first byte is a known sub-command. The other two neither turn the page nor add
        // to the exchange count, which stays at 1.
        QTest::newRow("unknown changes nothing") << QByteArray("\x01\x03\x7f", 3) << 1 << 1;
    }

    void navigation()
    {
        QFETCH(QByteArray, subs);
        QFETCH(int, page);
        QFETCH(int, exchanges);
        PageBook book;
        for (const char sub : subs) {
            const QByteArray text = book.answer(sub, QTime(12, 0));
            // A null text, as distinct from an empty one, is how answer() says that it does not
            // know the sub-command. This must agree with knows() for every byte tried.
            QCOMPARE(text.isNull(), !PageBook::knows(sub));
        }
        QCOMPARE(book.current(), page);
        QCOMPARE(book.exchanges(), quint32(exchanges));
    }

    void refreshChangesTheText()
    {
        PageBook book;
        // Both refreshes use the same time, so the clock can't be what makes the two texts differ.
        const QTime now(8, 30);
        const QByteArray first = book.answer(Protocol::SubRefresh, now);
        const QByteArray second = book.answer(Protocol::SubRefresh, now);
        QCOMPARE(book.current(), 0);
        QVERIFY(first != second);
    }

    // Frozen, every exchange gets the same text, whatever the time: a refresh brings back exactly the page shown.
    void frozenPages_data()
    {
        QTest::addColumn<bool>("largest");
        QTest::newRow("the four pages") << false;
        QTest::newRow("the largest page") << true;
    }

    void frozenPages()
    {
        QFETCH(bool, largest);
        PageBook book;
        book.setLargestPage(largest);
        book.setFrozen(true);
        const QByteArray first = book.answer(Protocol::SubRefresh, QTime(8, 30));
        // Time and exchange count both differ from the first call, the two things that could
        // otherwise alter the text.
        const QByteArray second = book.answer(Protocol::SubRefresh, QTime(9, 45, 12));
        // Without this check two empty answers would compare equal and the test would pass with no
        // page at all.
        QVERIFY(!first.isEmpty());
        QCOMPARE(second, first);
    }

    // The largest page fills a reply to the byte, gives every letter a code of its own that differs from its
    // neighbours', and changes with each exchange.
    void largestPage()
    {
        PageBook book;
        book.setLargestPage(true);
        const QByteArray first = book.answer(Protocol::SubRefresh, QTime(8, 30));
        // Next is sent here instead of a refresh, and the comparison at the end shows that it
        // still brings the same page with only its last digits changed.
        const QByteArray second = book.answer(Protocol::SubNext, QTime(8, 30));
        QCOMPARE(Protocol::replyFrame(first).size(), 16383);
        QCOMPARE(first.size(), 2 * PageBook::LargestPagePairs);
        // The text is a run of pairs: a colour code at each even index and the character it
        // colours right after it.
        for (int i = 0; i < first.size(); i += 2) {
            const int code = first.at(i);
            QVERIFY2(code >= 1 && code <= 5, qPrintable(QString::number(i)));
            // The neighbour's code is two bytes back. The test for index 0 comes first so that
            // at(-2) is never evaluated.
            QVERIFY(i == 0 || code != first.at(i - 2));
            QVERIFY(uchar(first.at(i + 1)) > 0x20); // a letter or a digit: no code, stop or line break
        }
        // The literal is split after each code because a hex escape swallows every hex digit that
        // follows: "\x040" would be one character, not code 4 and the digit 0. Joined up, the tail
        // is the digits 000001 coloured 4, 5, 1, 2, 3, 4.
        QVERIFY(first.endsWith("\x04"
                               "0\x05"
                               "0\x01"
                               "0\x02"
                               "0\x03"
                               "0\x04"
                               "1"));
        QVERIFY(second.endsWith("\x04"
                                "2"));
        // Six digits with a code each make 12 bytes. With these cut off, the two pages must be the
        // same, so only the number at the end changes.
        QCOMPARE(first.left(first.size() - 12), second.left(second.size() - 12));
    }

    void frameReader_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<bool>("quiet"); // the line falls silent after the chunks
        QTest::addColumn<QStringList>("events");

        const QByteArray next = requestFrame(127, Protocol::NextPage);
        QByteArray badCrc = next;
        // Flipping one bit of the fifth and last byte damages the checksum alone. Address, command
        // and sub-command stay valid, so "bad crc" is the only reason left for dropping the frame.
        badCrc[4] = char(badCrc.at(4) ^ 1);
        const QString rx = QStringLiteral("rx ") + hex(next);
        using L = QList<QByteArray>;
        using S = QStringList;

        QTest::newRow("request") << L{next} << false << S{rx};
        // The first two bytes alone must give no event: the reader keeps them between calls and
        // reports one request once the other three arrive.
        QTest::newRow("split request") << L{next.left(2), next.mid(2)} << false << S{rx};
        QTest::newRow("two in one read") << L{next + next} << false << S{rx, rx};
        // The expected frame has 01 as its third byte although 2 was passed, so the second
        // argument of requestFrame() is not the byte sent. The checksum is written out by hand
        // here, which ties the row to fixed bytes rather than to the function's own result.
        QTest::newRow("wrong address") << L{requestFrame(5, 2)} << false
                                       << S{QStringLiteral("drop 05 42 01 90 a1 (wrong address)")};
        // framed() takes the bytes as given, so a row can ask for a command that requestFrame()
        // has no argument for.
        QTest::newRow("wrong command") << L{framed(0x7F, 0x43, 0x01)} << false
                                       << S{QStringLiteral("drop ") + hex(framed(0x7F, 0x43, 0x01)) +
                                            QStringLiteral(" (wrong command)")};
        QTest::newRow("unknown sub-command")
            << L{framed(0x7F, 0x42, 0x03)} << false
            << S{QStringLiteral("drop ") + hex(framed(0x7F, 0x42, 0x03)) + QStringLiteral(" (unknown sub-command)")};
        // A frame with a bad checksum is not reported at once. It stays pending until the line
        // falls quiet, as in the next row, or until a good request arrives behind it, as in the
        // one after.
        QTest::newRow("bad crc waits for quiet") << L{badCrc} << false << S{};
        QTest::newRow("bad crc") << L{badCrc} << true
                                 << S{QStringLiteral("drop ") + hex(badCrc) + QStringLiteral(" (bad crc)")};
        QTest::newRow("bad crc then request")
            << L{badCrc, next} << false << S{QStringLiteral("drop ") + hex(badCrc) + QStringLiteral(" (bad crc)"), rx};
        // The false start 7f 42 01 would take the first two bytes of the real request as its
        // checksum. The reader must not use them up: it finds the request that begins there and
        // drops all six bytes before it as one piece.
        QTest::newRow("garbage then request") << L{QByteArray("xyz\x7f\x42\x01"), next} << false
                                              << S{QStringLiteral("drop 78 79 7a 7f 42 01 (garbage)"), rx};
        QTest::newRow("incomplete") << L{next.left(3)} << true
                                    << S{QStringLiteral("drop ") + hex(next.left(3)) + QStringLiteral(" (incomplete)")};
        // The request is reported as soon as it is whole. The two bytes behind it could still grow
        // into another, so they are dropped only when silence falls.
        QTest::newRow("request after quiet tail")
            << L{next + QByteArray("\x7f\x42", 2)} << true << S{rx, QStringLiteral("drop 7f 42 (incomplete)")};
    }

    void frameReader()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(bool, quiet);
        QFETCH(QStringList, events);
        FrameReader reader(127);
        QStringList seen;
        // Turns each event into one line of text, so that a row can state kind, bytes, reason and
        // order together in a plain string list.
        auto note = [&seen](const QVector<FrameEvent> &list) {
            for (const FrameEvent &e : list) {
                seen << (e.kind == FrameEvent::Request ? QStringLiteral("rx ") + hex(e.bytes)
                                                       : QStringLiteral("drop %1 (%2)").arg(hex(e.bytes), e.reason));
            }
        };
        // Each chunk stands for one read. All go to the same reader, so what one call leaves
        // pending carries over to the next.
        for (const QByteArray &chunk : chunks)
            note(reader.feed(chunk));
        if (quiet) {
            // The call to flush() stands in for the silence, so the test needs no timer. Whatever
            // is left must be reported and nothing may stay behind to spoil the next frame.
            note(reader.flush());
            QCOMPARE(reader.pending(), 0);
        }
        QCOMPARE(seen, events);
    }

    // A flood of garbage is not kept without bound, and the frame that follows it is still found.
    void frameReaderBoundsGarbage()
    {
        FrameReader reader(127);
        QByteArray noise(3 * FrameReader::MaxPending, 'x');
        const QVector<FrameEvent> dropped = reader.feed(noise);
        QVERIFY(!dropped.isEmpty());
        // What remains of the noise must be shorter than a request, since a full request's length
        // of it can already be ruled out.
        QVERIFY(reader.pending() < Protocol::RequestSize);
        const QVector<FrameEvent> events = reader.feed(requestFrame(127, Protocol::Refresh));
        // The first event drops the noise that was still pending, the second is the request.
        QCOMPARE(events.size(), 2);
        QCOMPARE(events.last().kind, FrameEvent::Request);
    }

    // On a line of several devices the reader passes requests to each of the device's addresses and drops the rest.
    void frameReaderTakesSeveralAddresses()
    {
        FrameReader reader(AddressSet().set(1).set(2).set(7));
        QStringList seen;
        // The order is mixed and takes in 0 and 127, the latter being the address the other reader
        // tests use, to show that only membership in the set counts.
        for (const int address : {1, 7, 3, 2, 0, 127}) {
            // One request is fed at a time, so the address of the loop can label whatever event
            // comes back.
            for (const FrameEvent &e : reader.feed(requestFrame(address, Protocol::Refresh)))
                seen << (e.kind == FrameEvent::Request ? QStringLiteral("rx %1").arg(address)
                                                       : QStringLiteral("drop %1 (%2)").arg(address).arg(e.reason));
        }
        QCOMPARE(seen,
                 (QStringList{QStringLiteral("rx 1"), QStringLiteral("rx 7"), QStringLiteral("drop 3 (wrong address)"),
                              QStringLiteral("rx 2"), QStringLiteral("drop 0 (wrong address)"),
                              QStringLiteral("drop 127 (wrong address)")}));
    }

    void stationQuiet_data()
    {
        QTest::addColumn<StationFaults>("faults");
        QTest::addColumn<QString>("answered");    // for each request in turn: 1 answered, 0 not
        QTest::addColumn<QString>("quiet");       // the reason for the first unanswered one
        QTest::addColumn<QStringList>("changes"); // "N: line" for each request that changes the station's state
        // Builds a set of faults from the defaults, with only the fields changed that the row
        // names.
        const auto with = [](auto set) {
            StationFaults f;
            set(f);
            return f;
        };
        // Two requests are answered, so the change is reported with the third, the first to go
        // without a reply.
        const QString quietAfter2 = QStringLiteral("3: address 4 goes quiet after 2 requests (off-after)");
        QTest::newRow("no fault") << StationFaults() << QStringLiteral("11111111") << QString() << QStringList();
        // Being silent is a reason for not answering but not a change of state, so the log line
        // stays empty. The flaky rows at the end work the same way.
        QTest::newRow("silent") << with([](StationFaults &f) { f.silent = true; }) << QStringLiteral("00000000")
                                << QStringLiteral("silent") << QStringList();
        QTest::newRow("off-after 2") << with([](StationFaults &f) { f.offAfter = 2; }) << QStringLiteral("11000000")
                                     << QStringLiteral("off") << QStringList{quietAfter2};
        QTest::newRow("off-after 0: quiet from the first")
            << with([](StationFaults &f) { f.offAfter = 0; }) << QStringLiteral("00000000") << QStringLiteral("off")
            << QStringList{QStringLiteral("1: address 4 goes quiet after 0 requests (off-after)")};
        // Requests 1 to 3 go unanswered and the fourth is the first with a reply. Both ends of the
        // quiet spell are reported: its start with request 1, its end with request 4.
        QTest::newRow("on-after 3: quiet until its third")
            << with([](StationFaults &f) { f.onAfter = 3; }) << QStringLiteral("00011111") << QStringLiteral("off")
            << QStringList{QStringLiteral("1: address 4 stays quiet for 3 requests (on-after)"),
                           QStringLiteral("4: address 4 answers again after 3 requests (on-after)")};
        QTest::newRow("on-after 0 keeps nothing back") << with([](StationFaults &f) { f.onAfter = 0; })
                                                       << QStringLiteral("11111111") << QString() << QStringList();
        // Both limits count from the station's first request. Requests 3 to 5 are quiet and the
        // sixth is answered; had on-after counted from the moment the station fell quiet, the
        // reply would come only with the eighth.
        QTest::newRow("off-after 2, on-after 5")
            << with([](StationFaults &f) {
                   f.offAfter = 2;
                   f.onAfter = 5;
               })
            << QStringLiteral("11000111") << QStringLiteral("off")
            << QStringList{quietAfter2, QStringLiteral("6: address 4 answers again after 5 requests (on-after)")};
        // When both reasons apply, "off" is the one given.
        QTest::newRow("silent while on, off when off")
            << with([](StationFaults &f) {
                   f.offAfter = 0;
                   f.silent = true;
               })
            << QStringLiteral("00000000") << QStringLiteral("off")
            << QStringList{QStringLiteral("1: address 4 goes quiet after 0 requests (off-after)")};
        QTest::newRow("flaky 0 %") << with([](StationFaults &f) { f.flakyPercent = 0; }) << QStringLiteral("11111111")
                                   << QString() << QStringList();
        QTest::newRow("flaky 100 %") << with([](StationFaults &f) { f.flakyPercent = 100; })
                                     << QStringLiteral("00000000") << QStringLiteral("flaky") << QStringList();
    }

    // Which of its requests a station answers, why not the others, and when the log hears that it fell quiet or
    // came back. Every request turns the page and counts, answered or not.
    void stationQuiet()
    {
        QFETCH(StationFaults, faults);
        QFETCH(QString, answered);
        QFETCH(QString, quiet);
        QFETCH(QStringList, changes);
        // The address 4 shows up in the expected change lines, and the last argument is the seed
        // for flaky stations.
        Station station(4, faults, 1);
        QString seenAnswered;
        QString firstQuiet;
        QStringList seenChanges;
        for (int i = 1; i <= answered.size(); ++i) {
            const Station::Turn turn = station.take(Protocol::SubNext, QTime(12, 0));
            QCOMPARE(turn.request, quint32(i));
            // Every turn asks for the next page, so the page follows from the number of requests
            // alone. An unanswered one that failed to turn it would leave all later turns a page
            // behind.
            QCOMPARE(station.book().current(), i % station.book().count());
            // The text is filled in even when the station keeps quiet, with the page and count it
            // would have sent.
            QCOMPARE(turn.text, station.book().text(i % station.book().count(), quint32(i), QTime(12, 0)));
            seenAnswered += turn.quiet.isEmpty() ? QLatin1Char('1') : QLatin1Char('0');
            // Keeps the first reason only: once it is set, later ones are not looked at.
            if (firstQuiet.isEmpty())
                firstQuiet = turn.quiet;
            if (!turn.change.isEmpty())
                seenChanges << QStringLiteral("%1: %2").arg(i).arg(turn.change);
        }
        QCOMPARE(seenAnswered, answered);
        QCOMPARE(firstQuiet, quiet);
        QCOMPARE(seenChanges, changes);
    }

    // A flaky station leaves about its share of requests unanswered, the same ones for the same seed and address,
    // and others for another seed or another address.
    void flakyFollowsTheSeed()
    {
        // A new station for each call starts its sequence afresh, so two patterns can differ only
        // through seed, address or percentage.
        const auto pattern = [](quint32 seed, quint8 address, int percent) {
            StationFaults faults;
            faults.flakyPercent = percent;
            Station station(address, faults, seed);
            QString answered;
            for (int i = 0; i < 2000; ++i)
                answered += station.take(Protocol::SubRefresh, QTime(12, 0)).quiet.isEmpty() ? QLatin1Char('1')
                                                                                             : QLatin1Char('0');
            return answered;
        };
        const QString first = pattern(1, 6, 30);
        QCOMPARE(pattern(1, 6, 30), first);
        QVERIFY(pattern(2, 6, 30) != first);
        // Stations that share a line and a seed must not all miss the same requests.
        QVERIFY(pattern(1, 5, 30) != first);
        for (const int percent : {1, 30, 90}) {
            const int dropped = pattern(1, 6, percent).count(QLatin1Char('0'));
            // Of 2000 requests, 20 for each percent should go unanswered, give or take 100. At 30
            // % that is 600, with 500 to 700 accepted.
            QVERIFY2(qAbs(dropped - 20 * percent) <= 100,
                     qPrintable(QStringLiteral("%1 %: %2 of 2000 unanswered").arg(percent).arg(dropped)));
        }
    }

    void replayPlan_data()
    {
        QTest::addColumn<QList<int>>("atMs"); // a byte each; with echo, the first is the request heard back
        QTest::addColumn<bool>("echo");
        QTest::addColumn<int>("outcome");
        // In this column and the next two, -1 stands for a value that an older recording does not
        // have.
        QTest::addColumn<qint64>("endMs");
        QTest::addColumn<qint64>("silenceMs");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<int>("budgetMs");
        QTest::addColumn<double>("speed");
        QTest::addColumn<QList<qint64>>("dueUs");
        // -1 means that the replay doesn't hang up.
        QTest::addColumn<qint64>("hangUpUs");
        // Bytes that the recording counted in its length but did not keep.
        QTest::addColumn<qint64>("beyond");
        // Names the limit that --speed would have crossed, and is empty when nothing had to be
        // held back for that reason.
        QTest::addColumn<QString>("heldBack");
        const int page = ExchangeError::None, closed = ExchangeError::ConnectionClosed;
        const int tooLong = ExchangeError::ReplyTooLong;
        using L = QList<qint64>;
        // A device dripping a byte every 95 ms: the tool read one byte 106 ms after the one before, late.
        QTest::newRow("gaps the tool read late") << QList<int>{0, 95, 201} << false << page << 400LL << 100LL << 3LL
                                                 << 6000 << 1.0 << L{0, 50000, 100000} << -1LL << 0LL << QString();
        // Gaps of 30 and 20 ms are below half the silence limit of 100 ms, so they stay as they
        // are. In the row above, 95 and 106 ms were each cut to 50.
        QTest::newRow("short gaps as recorded") << QList<int>{200, 230, 250} << false << page << 350LL << 100LL << 3LL
                                                << 6000 << 1.0 << L{200000, 230000, 250000} << -1LL << 0LL << QString();
        // Half of 200 ms is 100, so the gap of 95 ms stays whole here.
        QTest::newRow("a longer silence limit") << QList<int>{0, 95} << false << page << 300LL << 200LL << 2LL << 6000
                                                << 1.0 << L{0, 95000} << -1LL << 0LL << QString();
        // With no silence limit recorded, 100 ms is assumed, and the gap of 80 ms shrinks to 50.
        // At normal speed this is not reported as held back.
        QTest::newRow("an older recording: 100 ms") << QList<int>{0, 80} << false << page << -1LL << -1LL << -1LL
                                                    << 6000 << 1.0 << L{0, 50000} << -1LL << 0LL << QString();
        QTest::newRow("--speed 4") << QList<int>{400, 440} << false << page << 600LL << 100LL << 2LL << 6000 << 4.0
                                   << L{100000, 110000} << -1LL << 0LL << QString();
        QTest::newRow("--speed 0.5") << QList<int>{300, 320} << false << page << 500LL << 100LL << 2LL << 6000 << 0.5
                                     << L{600000, 640000} << -1LL << 0LL << QString();
        // At half speed the 60 ms gap would last 120 and end the reply early. It is cut to 50 ms,
        // and the limit it would have crossed is named.
        QTest::newRow("--speed 0.5 across the silence limit")
            << QList<int>{0, 60} << false << page << 200LL << 100LL << 2LL << 6000 << 0.5 << L{0, 50000} << -1LL << 0LL
            << QStringLiteral("the silence limit of 100 ms");
        // At half speed the first byte would be due at 10,000 ms, past the budget of 6000. It goes
        // out 200 ms before the budget ends, at 5800.
        QTest::newRow("--speed 0.5 past the first-reply budget")
            << QList<int>{5000} << false << page << 5200LL << 100LL << 1LL << 6000 << 0.5 << L{5800000} << -1LL << 0LL
            << QStringLiteral("the first-reply budget of 6000 ms");
        // The recorded 5900 ms is already later than 5800, so the byte keeps its recorded time:
        // holding back never makes it earlier than it was.
        QTest::newRow("--speed 0.5, the first byte late in the budget")
            << QList<int>{5900} << false << page << 6000LL << 100LL << 1LL << 6000 << 0.5 << L{5900000} << -1LL << 0LL
            << QStringLiteral("the first-reply budget of 6000 ms");
        // The 700 ms after the echo are not cut to half the silence limit, since the wait for the
        // reply proper runs on the first-reply budget. The length of 7 is the 5 bytes of the echo
        // and 2 more.
        QTest::newRow("echo, then the reply late") << QList<int>{0, 700, 720} << true << page << 900LL << 100LL << 7LL
                                                   << 6000 << 1.0 << L{0, 700000, 720000} << -1LL << 0LL << QString();
        QTest::newRow("hang-up after 2 s") << QList<int>{} << false << closed << 2000LL << 100LL << 0LL << 6000 << 1.0
                                           << L{} << 2000000LL << 0LL << QString();
        QTest::newRow("hang-up after 2 s, --speed 0.5") << QList<int>{} << false << closed << 2000LL << 100LL << 0LL
                                                        << 6000 << 0.5 << L{} << 4000000LL << 0LL << QString();
        // The connection closed 80 ms after the last byte. That gap is cut to 50 like one between
        // bytes, so the hang-up comes at 10 + 50 = 60 ms.
        QTest::newRow("hang-up after bytes") << QList<int>{0, 10} << false << closed << 90LL << 100LL << 2LL << 6000
                                             << 1.0 << L{0, 10000} << 60000LL << 0LL << QString();
        QTest::newRow("an older recording's hang-up: at once")
            << QList<int>{} << false << closed << -1LL << -1LL << -1LL << 6000 << 1.0 << L{} << 0LL << 0LL << QString();
        // The two chunks hold one byte each, which leaves 20,000 - 2 = 19,998 beyond them.
        QTest::newRow("a reply longer than kept") << QList<int>{0, 5} << false << tooLong << 900LL << 100LL << 20000LL
                                                  << 6000 << 1.0 << L{0, 5000} << -1LL << 19998LL << QString();
        QTest::newRow("a silence limit past a day in the file")
            << QList<int>{0, 1000} << false << page << -1LL << 9000000000000000LL << 2LL << 6000 << 1.0 << L{0, 1000000}
            << -1LL << 0LL << QString();
        // Beyond what an int of ms or µs holds: the wait is 64-bit.
        QTest::newRow("24 days") << QList<int>{INT_MAX} << false << page << -1LL << 100LL << 1LL
                                 << Connection::MaxTimeoutMs << 1.0 << L{qint64(INT_MAX) * 1000} << -1LL << 0LL
                                 << QString();
        // Slowed a hundredfold, the time would be 9 * 10^20 µs, more than a 64-bit integer holds.
        // The plan has to limit it before converting, here to 10^15 µs.
        QTest::newRow("a hang-up the file puts 285,000 years late, at --speed 0.01")
            << QList<int>{} << false << closed << 9000000000000000LL << 100LL << 0LL << Connection::MaxTimeoutMs << 0.01
            << L{} << 1000000000000000LL << 0LL << QStringLiteral("the first-reply budget of 86400000 ms");
        // 3,000,000 ms would become 300,000,000, past the budget of 86,400,000, so the byte goes
        // out 200 ms before that budget ends.
        QTest::newRow("50 minutes at --speed 0.01")
            << QList<int>{3000000} << false << page << -1LL << 100LL << 1LL << Connection::MaxTimeoutMs << 0.01
            << L{(qint64(Connection::MaxTimeoutMs) - 200) * 1000} << -1LL << 0LL
            << QStringLiteral("the first-reply budget of 86400000 ms");
    }

    // When each part of a replayed reply goes out: what the tool took as one reply stays one, what ended it still
    // ends it, and --speed moves neither across its limit.
    void replayPlan()
    {
        QFETCH(QList<int>, atMs);
        QFETCH(bool, echo);
        QFETCH(int, outcome);
        QFETCH(qint64, endMs);
        QFETCH(qint64, silenceMs);
        QFETCH(qint64, length);
        QFETCH(int, budgetMs);
        QFETCH(double, speed);
        QFETCH(QList<qint64>, dueUs);
        QFETCH(qint64, hangUpUs);
        QFETCH(qint64, beyond);
        QFETCH(QString, heldBack);
        const QByteArray request = requestFrame(127, 3);
        Recording::Exchange exchange;
        // The budget reaches the plan only through the timeout in the recorded connection string;
        // make() has no argument for it.
        exchange.connection = QStringLiteral("dev=127.0.0.1:10001;timeout=%1").arg(budgetMs);
        exchange.request = request;
        // With echo the first chunk is the request itself, which is what marks it as an echo. The
        // others are one byte each, 'a' plus their index.
        for (int i = 0; i < atMs.size(); ++i)
            exchange.chunks.append({atMs.at(i), echo && i == 0 ? request : QByteArray(1, char('a' + i))});
        exchange.outcome = ExchangeError::Kind(outcome);
        exchange.endMs = endMs;
        exchange.silenceMs = silenceMs;
        exchange.length = length;
        ReplayBook book({exchange});
        const ReplayBook::Reply *reply = book.next(request);
        // Stops the test here if the book has no reply for the request, before the pointer is
        // dereferenced.
        QVERIFY(reply);
        const ReplayPlan plan = ReplayPlan::make(request, book, *reply, speed);
        // Copied into the column's own type, because QCOMPARE wants the same type on both sides.
        QCOMPARE(QList<qint64>(plan.dueUs.begin(), plan.dueUs.end()), dueUs);
        QCOMPARE(plan.hangUpUs, hangUpUs);
        QCOMPARE(plan.beyond, beyond);
        QCOMPARE(plan.heldBack, heldBack);
        // None of these rows was cut while bytes were still coming, so the plan must never ask for
        // extra ones.
        QCOMPARE(plan.busyUntilUs, -1);
    }

    void replayPlanCut_data()
    {
        QTest::addColumn<int>("ending");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<double>("speed");
        QTest::addColumn<qint64>("busyUntilUs");
        const int cut = int(Recording::Ending::Cut);
        // The recorded end is 1000 ms, and the bytes go on for 200 ms beyond it.
        QTest::newRow("cut by the client's deadline") << cut << 3LL << 1.0 << 1200000LL;
        // Dividing by the speed would stop the bytes at 300 ms, well before a deadline that the
        // client keeps by its own clock.
        QTest::newRow("the same at --speed 4: the deadline is the client's") << cut << 3LL << 4.0 << 1200000LL;
        // Only 3 of the 20,000 bytes were kept. Sending the missing ones already keeps the line
        // busy, so no further bytes are planned.
        QTest::newRow("cut when too long: filled instead") << cut << 20000LL << 1.0 << -1LL;
        QTest::newRow("ended by silence") << int(Recording::Ending::Silence) << 3LL << 1.0 << -1LL;
    }

    // A reply a deadline cut while it was still coming keeps coming past that deadline, a byte every half silence
    // limit, so that the client's deadline cuts it again.
    void replayPlanCut()
    {
        QFETCH(int, ending);
        QFETCH(qint64, length);
        QFETCH(double, speed);
        QFETCH(qint64, busyUntilUs);
        const QByteArray request = requestFrame(127, 3);
        Recording::Exchange exchange;
        exchange.request = request;
        // The last byte comes 10 ms before the end, well within the silence limit, so the reply
        // was still running when it was cut.
        exchange.chunks = {{0, "a"}, {400, "b"}, {990, "c"}};
        exchange.outcome = ExchangeError::StillComing;
        exchange.ending = Recording::Ending(ending);
        exchange.endMs = 1000;
        exchange.silenceMs = 100;
        exchange.length = length;
        ReplayBook book({exchange});
        const ReplayPlan plan = ReplayPlan::make(request, book, *book.next(request), speed);
        QCOMPARE(plan.busyUntilUs, busyUntilUs);
        // The interval has a meaning only when the plan stays busy. It is half of the 100 ms
        // silence limit, in µs.
        if (busyUntilUs >= 0)
            QCOMPARE(plan.busyEveryUs, 50000);
    }
};

// No application object is created, so nothing in these tests may depend on an event loop. Times
// are passed in as values instead.
QTEST_APPLESS_MAIN(TestDeviceLogic)
#include "tst_devicelogic.moc"
