#pragma once

#include <cstddef>
#include <functional>

// Fault injection at the C library: a test executable that links this
// defines the calls below itself and exports them, so that Qt's calls and
// ours reach these first. Each passes the call on to the C library unless a
// fault is armed for it. This makes every point of a save or a load fail on
// demand, for root as for anyone else.
enum class FaultPoint {
    None,
    Create,        // opening a file with O_CREAT or O_TMPFILE
    CreateUnnamed, // opening an unnamed file (O_TMPFILE) alone
    Read,          // read() or pread() on the settings file
    Write,         // write() or pwritev() on a file
    Sync,          // fdatasync() on a file
    SyncDirectory, // fsync() of the directory after the rename
    Link,          // linkat(): giving the new file its temporary name
    Rename,        // rename() or renameat(): moving it over the old file
    Truncate,      // ftruncate(): cutting a file rewritten in place
    Lock,          // flock() on a file
};

// While one lives, calls at `point` fail with `error`, after `passes` calls
// went through; with `shortFirst`, the first failing write or read does half
// its work instead, and the calls after it fail. With `failures`, only that
// many calls fail (the short one counted), and the calls after them pass
// again; 0 fails them all. Faults at different points may be armed at the
// same time.
class ArmedFault {
public:
    ArmedFault(FaultPoint point, int error, int passes = 0, bool shortFirst = false, int failures = 0);
    ~ArmedFault();
    ArmedFault(const ArmedFault&) = delete;
    ArmedFault& operator=(const ArmedFault&) = delete;

    // How many calls failed (or were cut short) so far.
    int tripped() const;

private:
    FaultPoint point_;
};

// While one lives, every call at `point` is held back `milliseconds` before
// it goes through: a slow disk.
class SlowedCall {
public:
    SlowedCall(FaultPoint point, int milliseconds);
    ~SlowedCall();
    SlowedCall(const SlowedCall&) = delete;
    SlowedCall& operator=(const SlowedCall&) = delete;

private:
    FaultPoint point_;
};

// Runs `action` once, in the first call at `point` while the object lives,
// before that call goes through: another program acting at that instant.
class HookedCall {
public:
    HookedCall(FaultPoint point, std::function<void()> action);
    ~HookedCall();
    HookedCall(const HookedCall&) = delete;
    HookedCall& operator=(const HookedCall&) = delete;

private:
    FaultPoint point_;
};
