#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVector>

// The pages of this run, newest last, for looking back: at most a capacity of them, the oldest dropped first.
// Which page is shown is kept here too. A new page is shown when the operator is not looking back; while looking
// back it is only kept (stepping forward reaches it), unless the caller asks to follow it to the newest. The page
// looked at stays the page shown whatever comes: when it is the oldest, the page after it is dropped instead.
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
    // one shown and true is returned; else the page shown stays, and so do stepsBack() and
    // keptWhenStepped().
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
    // How many pages were newer than the one shown, and how many were kept, when the operator last stepped: pages
    // that come while looking back do not move them, so what the operator reads holds still. 0 and size() when the
    // newest is shown.
    int stepsBack() const { return mBack; }
    int keptWhenStepped() const { return mBack == 0 ? size() : mKept; }
    // The page shown is the oldest kept.
    bool isOldest() const { return mPosition == 0 && size() > 1; }

    // The page shown. Only when not empty.
    const Page &current() const { return mPages.at(mPosition); }
    const Page &at(int index) const { return mPages.at(index); }

private:
    int mCapacity;
    QVector<Page> mPages;
    int mPosition = -1;
    int mBack = 0;
    int mKept = 0;
};
