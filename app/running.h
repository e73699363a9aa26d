#pragma once

// Marks the program as running until it ends, so that the Windows installer
// and uninstaller can ask for it to be closed before they replace or remove
// its files. running_windows.cpp and running_unix.cpp each give one.
void markAsRunning();
