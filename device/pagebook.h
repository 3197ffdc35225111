#pragma once

#include <QByteArray>
#include <QString>
#include <QTime>

// The pages of the stand-in device and which one is shown. Pure: the caller passes the clock in, so the text of
// any page at any exchange can be checked without a running device.
class PageBook
{
public:
    // What the window's display holds with its 14 pt bold monospace font.
    static constexpr int MaxLineLength = 16;
    static constexpr int MaxLines = 6;

    int count() const;
    int current() const { return mCurrent; }
    quint32 exchanges() const { return mExchanges; }

    // True for the sub-commands the device knows: refresh, next and previous.
    static bool knows(char sub);

    // Turns to the page the sub-command asks for (next and previous wrap around, refresh stays), counts the
    // exchange and returns that page's text as it goes on the wire. An unknown sub-command changes nothing and
    // gives a null array.
    QByteArray answer(char sub, const QTime &now);

    // The wire text of page index at exchange number exchange and time now: colour codes 0x01..0x05, line
    // breaks 0x0A, ASCII, and Windows-1251 bytes 0xC0..0xFF for the Cyrillic letters.
    QByteArray text(int index, quint32 exchange, const QTime &now) const;

    // The largest page a reply holds, in place of the four pages (--largest-page): TestPages::largestText(), 8,189
    // (colour code, letter) pairs in a 16,383-byte reply, whose last six letters are the exchange number's digits,
    // so every refresh changes the page.
    static const int LargestPagePairs;
    void setLargestPage(bool on) { mLargest = on; }
    // Every exchange gets the same text (--frozen): the exchange counter stays at 1 and the clock at midnight, so a
    // refresh brings back exactly the page shown.
    void setFrozen(bool on) { mFrozen = on; }
    static QByteArray largestText(quint32 exchange);
    // The title line ends in "#address" at the display's right edge, so that a line of several devices shows
    // which one answered (-1: not shown). The largest page has no room for it and stays as it is.
    void setAddressShown(int address) { mAddressShown = address; }

    // Windows-1251 for text: code points below 0x80 as they are, the letters U+0410..U+044F as 0xC0..0xFF,
    // anything else as '?'.
    static QByteArray encode(const QString &text);

private:
    int mCurrent = 0;
    quint32 mExchanges = 0;
    bool mLargest = false;
    bool mFrozen = false;
    int mAddressShown = -1;
};
