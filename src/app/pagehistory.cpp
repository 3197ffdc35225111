#include "pagehistory.h"

#include <QtGlobal>

PageHistory::PageHistory(int capacity) : mCapacity(qMax(1, capacity))
{
    mPages.reserve(mCapacity);
}

bool PageHistory::add(const Page &page, bool follow)
{
    const bool showNew = follow || !isLookingBack();
    bool changed = showNew;
    if (size() == mCapacity) {
        mPages.removeFirst();
        // The page looked at moves down with the rest; the oldest one, looked at, is gone: the next is shown.
        if (mPosition > 0)
            --mPosition;
        else
            changed = true;
    }
    mPages.append(page);
    if (showNew)
        mPosition = size() - 1;
    return changed;
}

bool PageHistory::back()
{
    if (!canGoBack())
        return false;
    --mPosition;
    return true;
}

bool PageHistory::forward()
{
    if (!canGoForward())
        return false;
    ++mPosition;
    return true;
}
