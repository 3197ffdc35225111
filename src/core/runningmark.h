#pragma once

// While a Quilvex program runs it holds a named mark that the Windows installer and uninstaller look for, so that
// they refuse to replace or remove its files: the window can be found by its title, quilvex-cli has no window.
// Elsewhere a package manager looks after the files, and the mark is nothing.
class RunningMark
{
public:
    // The mark's name: a mutex in the session's own namespace (one user's programs, as the install is per user).
    static constexpr const wchar_t *Name = L"Local\\Quilvex.Running";

    RunningMark();
    // The system lets go of the mark when the process ends in any way; this only lets go earlier.
    ~RunningMark();

    RunningMark(const RunningMark &) = delete;
    RunningMark &operator=(const RunningMark &) = delete;

    // Whether some program holds the mark now (this one included).
    static bool held();

private:
    [[maybe_unused]] void *mHandle = nullptr; // used on Windows only
};
