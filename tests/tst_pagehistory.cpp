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
        QTest::newRow("at the newest") << 0 << 101;
        QTest::newRow("looking back") << 10 << 90;
        QTest::newRow("at the oldest") << 99 << 2; // page 1 is dropped: the next one is shown
    }

    // At most 100 pages: the oldest goes; the page looked at stays the same page unless it is the one dropped.
    void cap()
    {
        QFETCH(int, stepsBack);
        QFETCH(int, shownAfter);
        PageHistory h;
        for (int n = 1; n <= 100; ++n)
            h.add(page(n), false);
        for (int i = 0; i < stepsBack; ++i)
            QVERIFY(h.back());
        const bool changed = h.add(page(101), false);
        QCOMPARE(h.size(), 100);
        QCOMPARE(h.at(0).frame, QByteArray("2"));
        QCOMPARE(h.at(99).frame, QByteArray("101"));
        QCOMPARE(shown(h), shownAfter);
        QCOMPARE(changed, stepsBack == 0 || stepsBack == 99);
        QCOMPARE(h.isLookingBack(), stepsBack != 0);

        for (int n = 102; n <= 350; ++n)
            h.add(page(n), false);
        QCOMPARE(h.size(), 100);
        QCOMPARE(h.at(0).frame, QByteArray("251"));
    }
};

QTEST_APPLESS_MAIN(TestPageHistory)
#include "tst_pagehistory.moc"
