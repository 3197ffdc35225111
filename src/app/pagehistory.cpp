#include "pagehistory.h"

#include <QtGlobal>

PageHistory::PageHistory(int capacity) : mCapacity(qMax(1, capacity))
{
    mPages.reserve(mCapacity);
}

bool PageHistory::add(const Page &page, bool follow)
{
    const bool showNew = follow || !isLookingBack();
    if (size() == mCapacity) {
        // The page looked at stays: when it is the oldest, the one after it goes (with a capacity of one nobody
        // looks back).
        const int drop = !showNew && mPosition == 0 && size() > 1 ? 1 : 0;
        mPages.remove(drop);
        if (mPosition > drop)
            --mPosition;
    }
    mPages.append(page);
    if (showNew) {
        mPosition = size() - 1;
        mBack = 0;
    }
    return showNew;
}

bool PageHistory::back()
{
    if (!canGoBack())
        return false;
    --mPosition;
    mBack = size() - 1 - mPosition;
    mKept = size();
    return true;
}

bool PageHistory::forward()
{
    if (!canGoForward())
        return false;
    ++mPosition;
    mBack = size() - 1 - mPosition;
    mKept = size();
    return true;
}
