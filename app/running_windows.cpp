#include "running.h"

#include <windows.h>

// A named mutex in the session's namespace, which the installer and the
// uninstaller look for. The handle stays open until the program ends, when
// the system closes it; an instance that cannot make it still runs.
void markAsRunning()
{
    ::CreateMutexW(nullptr, FALSE, SHOWFLST_RUNNING_MUTEX);
}
