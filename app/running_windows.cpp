#include "running.h"

#include <algorithm>
#include <string>

#include <windows.h>

namespace {

// The name of the mark: the prefix and the folder the program runs from, so
// that the installer and the uninstaller of one install see its program
// alone, not a copy from the zip or another install's. The installer names
// the folder it installs into in the same way (NSIS.template.in,
// RunningMutexName): its long form, without a \\?\ prefix, in upper case
// (names of kernel objects are case-sensitive, paths are not), with '/' for
// '\' (a name holds no '\' after its namespace), and no more than its last
// 200 characters (a name holds at most MAX_PATH).
std::wstring runningMutexName()
{
    std::wstring folder(32768, L'\0');
    folder.resize(::GetModuleFileNameW(nullptr, folder.data(), DWORD(folder.size())));
    folder.resize(std::min(folder.size(), folder.find_last_of(L'\\')));
    std::wstring longForm(32768, L'\0');
    const DWORD length = ::GetLongPathNameW(folder.c_str(), longForm.data(), DWORD(longForm.size()));
    if (length > 0 && length < longForm.size())
        folder.assign(longForm, 0, length);
    if (folder.starts_with(LR"(\\?\UNC\)"))
        folder.replace(0, 8, LR"(\\)");
    else if (folder.starts_with(LR"(\\?\)"))
        folder.erase(0, 4);
    ::CharUpperBuffW(folder.data(), DWORD(folder.size()));
    std::replace(folder.begin(), folder.end(), L'\\', L'/');
    if (folder.size() > 200)
        folder.erase(0, folder.size() - 200);
    return SHOWFLST_RUNNING_MUTEX L":" + folder;
}

} // namespace

// A named mutex in the session's namespace, which the installer and the
// uninstaller of the install it runs from look for. The handle stays open
// until the program ends, when the system closes it; an instance that cannot
// make it still runs.
void markAsRunning()
{
    ::CreateMutexW(nullptr, FALSE, runningMutexName().c_str());
}
