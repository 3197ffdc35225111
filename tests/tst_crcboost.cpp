// The CRC routine against Boost.CRC's independent CRC-16/MODBUS, on random buffers. Built where Boost is found.
#include "protocol.h"

#include <QRandomGenerator>
#include <QtTest>

#include <boost/crc.hpp>

class TestCrcBoost : public QObject
{
    Q_OBJECT

private slots:
    void crcMatchesBoost()
    {
        // The fixed seed gives the same buffers on every run, so a failure can be repeated.
        QRandomGenerator rng(20261216);
        for (int round = 0; round < 200; ++round) {
            // The upper bound is exclusive: sizes run from 1 to 4096.
            QByteArray buf(int(rng.bounded(1, 4097)), Qt::Uninitialized);
            for (char &c : buf)
                c = char(rng.bounded(256));
            // Polynomial 0x8005, start value 0xFFFF, no final XOR, input and output reflected.
            boost::crc_optimal<16, 0x8005, 0xFFFF, 0, true, true> reference;
            reference.process_bytes(buf.constData(), size_t(buf.size()));
            QCOMPARE(Protocol::crc16(buf.constData(), buf.size()), quint16(reference.checksum()));
        }
    }
};

QTEST_GUILESS_MAIN(TestCrcBoost)
#include "tst_crcboost.moc"
