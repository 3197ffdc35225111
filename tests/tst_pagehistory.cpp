// The pages kept for looking back, without a window: the cap, stepping, and pages that come while looking back.
#include "pagehistory.h"

#include <QtTest>

namespace {

// A page told apart by its number.
PageHistory::Page page(int n)
{
    return {QByteArray::number(n), QDateTime(QDate(2024, 5, 1), QTime(14, 2, n % 60)),
            QStringLiteral("dev=127.0.0.1:10001;adr=127")};
}

int shown(const PageHistory &h)
{
    return h.current().frame.toInt();
}

} // namespace

class TestPageHistory : public QObject
{
    Q_OBJECT

private slots:
    void empty()
    {
        PageHistory h;
        QCOMPARE(h.capacity(), 100);
        QVERIFY(h.isEmpty());
        QCOMPARE(h.position(), -1);
        QVERIFY(!h.isLookingBack());
        QVERIFY(!h.back());
        QVERIFY(!h.forward());
    }

    // The newest page is shown as it comes; back and forward stop at the ends without changing anything.
    void stepping()
    {
        PageHistory h;
        for (int n = 1; n <= 3; ++n)
            QVERIFY(h.add(page(n), false));
        QCOMPARE(shown(h), 3);
        QVERIFY(!h.forward());
        QVERIFY(h.back());
        QCOMPARE(shown(h), 2);
        QVERIFY(h.isLookingBack());
        QVERIFY(h.back());
        QCOMPARE(shown(h), 1);
        QCOMPARE(h.position(), 0);
        QVERIFY(!h.back());
        QCOMPARE(shown(h), 1);
        QVERIFY(h.forward());
        QVERIFY(h.forward());
        QCOMPARE(shown(h), 3);
        QVERIFY(!h.isLookingBack());
        QVERIFY(!h.forward());
    }

    // A page that comes while looking back is kept, not shown; stepping forward reaches it. One that follows (the
    // operator asked for it) returns to the newest.
    void newPageWhileLookingBack()
    {
        PageHistory h;
        h.add(page(1), false);
        h.add(page(2), false);
        QVERIFY(h.back());
        QVERIFY(!h.add(page(3), false));
        QCOMPARE(shown(h), 1);
        QCOMPARE(h.size(), 3);
        QVERIFY(h.isLookingBack());
        QVERIFY(h.forward());
        QCOMPARE(shown(h), 2);
        QVERIFY(h.forward());
        QCOMPARE(shown(h), 3);

        QVERIFY(h.back());
        QVERIFY(h.add(page(4), true));
        QCOMPARE(shown(h), 4);
        QVERIFY(!h.isLookingBack());
    }

    void cap_data()
    {
        QTest::addColumn<int>("stepsBack");
        QTest::addColumn<int>("shownAfter"); // the page shown once page 101 has come without following
        QTest::addColumn<QByteArray>("oldestAfter");
        QTest::newRow("at the newest") << 0 << 101 << QByteArray("2");
        QTest::newRow("looking back") << 10 << 90 << QByteArray("2");
        // Page 1 is looked at: it stays, and page 2 goes in its place.
        QTest::newRow("at the oldest") << 99 << 1 << QByteArray("1");
    }

    // At most 100 pages: the oldest goes; the page looked at stays the same page, even when it is the oldest.
    void cap()
    {
        QFETCH(int, stepsBack);
        QFETCH(int, shownAfter);
        QFETCH(QByteArray, oldestAfter);
        PageHistory h;
        for (int n = 1; n <= 100; ++n)
            h.add(page(n), false);
        for (int i = 0; i < stepsBack; ++i)
            QVERIFY(h.back());
        const bool changed = h.add(page(101), false);
        QCOMPARE(h.size(), 100);
        QCOMPARE(h.at(0).frame, oldestAfter);
        QCOMPARE(h.at(99).frame, QByteArray("101"));
        QCOMPARE(shown(h), shownAfter);
        QCOMPARE(changed, stepsBack == 0);
        QCOMPARE(h.isLookingBack(), stepsBack != 0);

        for (int n = 102; n <= 350; ++n)
            h.add(page(n), false);
        QCOMPARE(h.size(), 100);
        QCOMPARE(h.at(99).frame, QByteArray("350"));
        if (stepsBack == 0) {
            QCOMPARE(h.at(0).frame, QByteArray("251"));
        } else {
            // Once it is the oldest, the page looked at is kept before the 99 newest.
            QCOMPARE(shown(h), shownAfter);
            QCOMPARE(h.position(), 0);
            QVERIFY(h.isOldest());
            QCOMPARE(h.at(1).frame, QByteArray("252"));
        }
    }

    // What the operator reads of the position holds still while pages come: the steps back and the pages kept as
    // of the last step. A step takes the pages that came meanwhile into account.
    void positionHoldsStill()
    {
        PageHistory h;
        for (int n = 1; n <= 17; ++n)
            h.add(page(n), false);
        QCOMPARE(h.stepsBack(), 0);
        QCOMPARE(h.keptWhenStepped(), 17);
        for (int i = 0; i < 3; ++i)
            QVERIFY(h.back());
        QCOMPARE(h.stepsBack(), 3);
        QCOMPARE(h.keptWhenStepped(), 17);
        QVERIFY(!h.isOldest());
        for (int n = 18; n <= 60; ++n)
            QVERIFY(!h.add(page(n), false));
        QCOMPARE(shown(h), 14);
        QCOMPARE(h.stepsBack(), 3);
        QCOMPARE(h.keptWhenStepped(), 17);

        QVERIFY(h.forward());
        QCOMPARE(shown(h), 15);
        QCOMPARE(h.stepsBack(), 45);
        QCOMPARE(h.keptWhenStepped(), 60);

        QVERIFY(h.add(page(61), true));
        QCOMPARE(h.stepsBack(), 0);
        QCOMPARE(h.keptWhenStepped(), 61);
    }
};

QTEST_APPLESS_MAIN(TestPageHistory)
#include "tst_pagehistory.moc"
