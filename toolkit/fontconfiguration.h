#pragma once

#include <QStringList>

// Whether the system's font configuration takes each of `families`, asked
// for alone, as that very family: nothing put before it, nothing in its
// place. Asked once for all of them. False where it substitutes any of
// them, and where it cannot tell; then each name has to be asked alone.
// fontconfiguration_unix.cpp asks fontconfig; fontconfiguration_windows.cpp
// cannot tell.
bool fontConfigurationKeeps(const QStringList& families);
