#include "mythread.h"
#include "protocol.h"

#include <QtTest>

class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    void checkValue()
    {
        QCOMPARE(Protocol::crc16("123456789", 9), quint16(0x4B37));
        QCOMPARE(Protocol::crc16("", 0), quint16(0xFFFF));
    }

    void memberCrcKeepsRegister()
    {
        MyThread worker;
        QCOMPARE(worker.crc16("123456789", 9), quint16(0x4B37));
        QCOMPARE(worker.mCRC16, quint16(0x4B37));
    }

    void requestFrame_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("previous, 127") << 127 << 1 << QByteArray::fromHex("7F4202F179");
        QTest::newRow("next, 127") << 127 << 2 << QByteArray::fromHex("7F4201B178");
        QTest::newRow("refresh, 127") << 127 << 3 << QByteArray::fromHex("7F420070B8");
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
        QByteArray flipped = good;
        flipped[5] = char(flipped[5] ^ 0x10);
        QTest::newRow("good page") << good << true;
        QTest::newRow("one bit flipped") << flipped << false;
        QTest::newRow("truncated") << good.left(good.size() - 1) << false;
        QTest::newRow("empty") << QByteArray() << false;
        // Its CRC checks, but it is too short to hold a header and a CRC.
        QTest::newRow("two bytes FF FF") << QByteArray::fromHex("FFFF") << false;
        QTest::newRow("header and CRC, no text") << Protocol::replyFrame(QByteArray()) << true;
    }

    void acceptance()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, accepted);
        QCOMPARE(Protocol::replyAccepted(reply.constData(), reply.size()), accepted);
    }

    void singleByteNeverChecks()
    {
        for (int b = 0; b < 256; ++b) {
            const char c = char(b);
            QVERIFY2(!Protocol::replyAccepted(&c, 1), qPrintable(QString::number(b)));
        }
    }
};

QTEST_GUILESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
