/*
 * Checks the device protocol's byte work without a device: the CRC, the request frames, whether a
 * reply is accepted, what the bytes collected for a request amount to, and the remark made on a
 * reply header that does not match its request. Frames come either from fixed hex or from the
 * protocol's own builders, and some are then damaged by hand to get the bad cases. Where a test
 * has a data slot, that slot fills a table and the slot of the same name runs once per row. No
 * state passes from one test to the next.
 */
#include "mythread.h"
#include "protocol.h"

#include <QtTest>

class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    void checkValue()
    {
        // 0x4B37 is the published check value of CRC-16/MODBUS for these nine digits, so this ties
        // the function to the standard and not just to itself.
        QCOMPARE(Protocol::crc16("123456789", 9), quint16(0x4B37));
        // With no bytes to process the start value 0xFFFF comes back unchanged.
        QCOMPARE(Protocol::crc16("", 0), quint16(0xFFFF));
    }

    void memberCrcKeepsRegister()
    {
        // The worker's own crc16 must agree with the free function and also leave its result in
        // mCRC16, so code that reads the member after the call sees the same value.
        MyThread worker;
        QCOMPARE(worker.crc16("123456789", 9), quint16(0x4B37));
        QCOMPARE(worker.mCRC16, quint16(0x4B37));
    }

    void requestFrame_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("frame");
        // Modes and sub-commands run in opposite order: mode 1 sends 02, mode 2 sends 01 and mode
        // 3 sends 00. The two bytes at the end are the CRC.
        QTest::newRow("previous, 127") << 127 << 1 << QByteArray::fromHex("7F4202F179");
        QTest::newRow("next, 127") << 127 << 2 << QByteArray::fromHex("7F4201B178");
        QTest::newRow("refresh, 127") << 127 << 3 << QByteArray::fromHex("7F420070B8");
        // 300 is 0x12C, and one address byte holds just its low part, 0x2C. The CRC is taken over
        // the cut address, so the frame is consistent in itself.
        QByteArray cut = QByteArray::fromHex("2C4201");
        Protocol::appendCrc(cut);
        QTest::newRow("address 300 cut to 0x2C") << 300 << 2 << cut;
    }

    void requestFrame()
    {
        QFETCH(int, address);
        QFETCH(int, mode);
        QFETCH(QByteArray, frame);
        QCOMPARE(Protocol::requestFrame(address, mode).toHex(), frame.toHex());
    }

    void acceptance_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("accepted");
        QByteArray good = QByteArray::fromHex("7F4201") + "Hello";
        Protocol::appendCrc(good);
        // Index 5 is the first "l" of "Hello", after three header bytes, "H" and "e". The CRC
        // stays as it was, so one changed bit in the text must be enough for a refusal.
        QByteArray flipped = good;
        flipped[5] = char(flipped[5] ^ 0x10);
        QTest::newRow("good page") << good << true;
        QTest::newRow("one bit flipped") << flipped << false;
        QTest::newRow("truncated") << good.left(good.size() - 1) << false;
        QTest::newRow("empty") << QByteArray() << false;
        // Its CRC checks, but it is too short to hold a header and a CRC.
        QTest::newRow("two bytes FF FF") << QByteArray::fromHex("FFFF") << false;
        // Three header bytes and two CRC bytes: an empty page is still an accepted reply.
        QTest::newRow("header and CRC, no text") << Protocol::replyFrame(QByteArray()) << true;
    }

    void acceptance()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, accepted);
        QCOMPARE(Protocol::replyAccepted(reply.constData(), reply.size()), accepted);
    }

    // What the bytes collected for a request are: judged whole first, and only then as an echo and what follows.
    void judgeReply_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("length");

        // The request is five bytes long, which is where the offset 5 in the echo rows comes from.
        const QByteArray request = Protocol::requestFrame(127, Protocol::Refresh);
        const QByteArray page = Protocol::replyFrame("data", 0x7F, Protocol::SubRefresh);
        // Index 4 is the first "a" of "data". The header and CRC stay intact, so the verdict rests
        // on the checksum alone.
        QByteArray damaged = page;
        damaged[4] = char(damaged[4] ^ 0x01);
        QTest::newRow("nothing") << request << QByteArray() << int(Protocol::Reply::Nothing) << 0 << 0;
        QTest::newRow("page") << request << page << int(Protocol::Reply::Page) << 0 << int(page.size());
        QTest::newRow("echo only") << request << request << int(Protocol::Reply::EchoOnly) << 5 << 0;
        QTest::newRow("echo and page") << request << request + page << int(Protocol::Reply::Page) << 5
                                       << int(page.size());
        QTest::newRow("echo and bad checksum")
            << request << request + damaged << int(Protocol::Reply::BadChecksum) << 5 << int(damaged.size());
        QTest::newRow("bad checksum") << request << damaged << int(Protocol::Reply::BadChecksum) << 0
                                      << int(damaged.size());

        // Address 20's refresh ends in the CRC bytes 01 64: colour code 1 and "d". A page of that colour starting
        // with "d" begins with the very bytes of the request, and is still a page, taken whole.
        const QByteArray request20 = Protocol::requestFrame(20, Protocol::Refresh);
        QCOMPARE(request20.toHex(), QByteArray("1442000164"));
        // The text becomes 01 64 followed by "ata", so the ten-byte page opens with all five bytes
        // of the request. Taking those off as an echo first would leave five bytes, "ata" and the
        // CRC, in place of the page.
        const QByteArray page20 = Protocol::replyFrame(request20.mid(3) + "ata", 20, Protocol::SubRefresh);
        QVERIFY(page20.startsWith(request20));
        QTest::newRow("page starting with the request's bytes")
            << request20 << page20 << int(Protocol::Reply::Page) << 0 << int(page20.size());
    }

    void judgeReply()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        QFETCH(int, verdict);
        QFETCH(int, offset);
        QFETCH(int, length);
        // Offset and length mark the reply inside the collected bytes: for an echo and a page they
        // are 5 and 9, so the caller can cut the page out without its echo.
        const Protocol::Reply r = Protocol::judgeReply(request, reply.constData(), reply.size());
        QCOMPARE(int(r.verdict), verdict);
        QCOMPARE(r.offset, offset);
        QCOMPARE(r.length, length);
    }

    void headerNote_data()
    {
        QTest::addColumn<int>("mode"); // the request's
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("note");
        // Held as an int because the "mode" column is declared int, and Qt Test insists that
        // streamed values have the column's type.
        const int next = Protocol::NextPage;
        QTest::newRow("its own answer") << next << Protocol::replyFrame("x", 0x7F, Protocol::SubNext) << QString();
        QTest::newRow("refresh, its own answer")
            << int(Protocol::Refresh) << Protocol::replyFrame("x", 0x7F, Protocol::SubRefresh) << QString();
        QTest::newRow("other sub-command") << next << Protocol::replyFrame("x", 0x7F, Protocol::SubPrevious)
                                           << QStringLiteral("The reply's header names sub-command 0x02");
        QTest::newRow("refresh answered as next")
            << int(Protocol::Refresh) << Protocol::replyFrame("x", 0x7F, Protocol::SubNext)
            << QStringLiteral("The reply's header names sub-command 0x01");
        QTest::newRow("sub-command past the three") << next << Protocol::replyFrame("x", 0x7F, char(0xA5))
                                                    << QStringLiteral("The reply's header names sub-command 0xA5");
        QTest::newRow("other address") << next << Protocol::replyFrame("x", 0x05)
                                       << QStringLiteral("The reply's header names address 5");
        // The command byte is changed after the frame was built, so the CRC no longer fits. The
        // note is expected all the same, as it depends on the header and not on the checksum.
        QByteArray command = Protocol::replyFrame("x", 0x7F);
        command[1] = char(0xC2);
        QTest::newRow("other command") << next << command << QStringLiteral("The reply's header names command 0xC2");
        // Several differences are joined with "; " in the order of the header bytes: address,
        // command, sub-command.
        QByteArray all = Protocol::replyFrame("x", 0x05, Protocol::SubRefresh);
        all[1] = char(0x0A);
        QTest::newRow("all three") << next << all
                                   << QStringLiteral("The reply's header names address 5; "
                                                     "The reply's header names command 0x0A; "
                                                     "The reply's header names sub-command 0x00");
        QTest::newRow("too short to have a header") << next << QByteArray("\x05\x42", 2) << QString();
    }

    void headerNote()
    {
        QFETCH(int, mode);
        QFETCH(QByteArray, frame);
        QFETCH(QString, note);
        QCOMPARE(Protocol::headerNote(Protocol::requestFrame(127, mode), frame), note);
    }

    void singleByteNeverChecks()
    {
        // All 256 values are tried, since a lone byte can hold neither a header nor a CRC. A
        // failure names the byte value.
        for (int b = 0; b < 256; ++b) {
            const char c = char(b);
            QVERIFY2(!Protocol::replyAccepted(&c, 1), qPrintable(QString::number(b)));
        }
    }
};

QTEST_GUILESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
