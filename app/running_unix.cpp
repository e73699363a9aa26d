#include "running.h"

// A package manager on Unix replaces a running program's files by renaming
// new ones over them, which leaves the running program whole: nothing to
// mark.
void markAsRunning() {}
