#include "runningmark.h"

#ifdef _WIN32
#include <windows.h>
#endif

RunningMark::RunningMark()
{
#ifdef _WIN32
    // Not owned: several programs hold the same mark at once, and each handle keeps it alive.
    mHandle = CreateMutexW(nullptr, FALSE, Name);
#endif
}

RunningMark::~RunningMark()
{
#ifdef _WIN32
    if (mHandle)
        CloseHandle(mHandle);
#endif
}

bool RunningMark::held()
{
#ifdef _WIN32
    HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, Name);
    if (!h)
        return false;
    CloseHandle(h);
    return true;
#else
    return false;
#endif
}
