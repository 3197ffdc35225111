#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVector>

// The pages of this run, newest last, for looking back: at most a capacity of them, the oldest dropped first.
// Which page is shown is kept here too. A new page is shown when the operator is not looking back; while looking
// back it is only kept (stepping forward reaches it), unless the caller asks to follow it to the newest.
// Pure: no widgets and no I/O.
class PageHistory
{
public:
    struct Page {
        // The accepted reply frame: header, text, CRC. Frames only: the largest is 16 KB, its HTML over 1.6 MB as
        // a QString, and what shows or saves a page makes whatever it needs from the frame.
        QByteArray frame;
        QDateTime time; // when it came
        QString connection;
    };

    static constexpr int DefaultCapacity = 100;

    explicit PageHistory(int capacity = DefaultCapacity);

    // Keeps page as the newest. With follow, or when the newest page was the one shown, the new page becomes the
    // one shown. Returns true when the page shown has changed: the new page, or, looking back at the oldest page
    // when it is dropped, the page after it.
    bool add(const Page &page, bool follow);

    // One step towards the oldest or the newest page; false (and nothing changes) at the end.
    bool back();
    bool forward();

    int capacity() const { return mCapacity; }
    int size() const { return int(mPages.size()); }
    bool isEmpty() const { return mPages.isEmpty(); }
    // The page shown, 0 the oldest; -1 when there is none.
    int position() const { return mPosition; }
    // A page older than the newest is shown.
    bool isLookingBack() const { return mPosition >= 0 && mPosition < size() - 1; }
    bool canGoBack() const { return mPosition > 0; }
    bool canGoForward() const { return isLookingBack(); }

    // The page shown. Only when not empty.
    const Page &current() const { return mPages.at(mPosition); }
    const Page &at(int index) const { return mPages.at(index); }

private:
    int mCapacity;
    QVector<Page> mPages;
    int mPosition = -1;
};
