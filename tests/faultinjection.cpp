/*
 * Puts fault injection in front of the C library's file calls: each wrapper here picks a fault
 * point for the call, asks decide() what becomes of it, and either fails it, passes on half its
 * byte count, or hands it whole to the next definition that dlsym(RTLD_NEXT) finds. ArmedFault,
 * SlowedCall and HookedCall fill three per-point tables that decide() reads: an armed fault, a
 * delay and a one-shot hook, each cleared again by its destructor. The tables are plain globals
 * with no locking. Calls mapped to FaultPoint::None skip all three tables and always pass.
 */
#include "faultinjection.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>

namespace {

// Per-point fault state: `passes` counts down the calls let through first, `tripped` counts the
// calls failed or cut short, and `failures` caps how many may trip (0 means no cap).
struct Armed {
    bool on = false;
    int error = 0;
    int passes = 0;
    bool shortFirst = false;
    int failures = 0;
    int tripped = 0;
};

// The table size rests on Lock being the last enumerator of FaultPoint.
constexpr std::size_t PointCount = std::size_t(FaultPoint::Lock) + 1;
std::array<Armed, PointCount> armed;
std::array<int, PointCount> delays{};
std::array<std::function<void()>, PointCount> hooks;

Armed& at(FaultPoint point)
{
    return armed[std::size_t(point)];
}

// Looks up the next definition of `name` after this object in symbol search order, so a wrapper
// reaches the C library's call instead of itself; the lookup is done anew on each call.
template <typename Function>
Function real(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

enum class Outcome { Pass, Short, Fail };

// Runs the hook, then the delay, for every call at an active point, armed or not, and only then
// consults the fault. Example with passes 2, shortFirst and failures 1: calls 1 and 2 pass, call 3
// trips and is Short, and call 4 passes because tripped has reached 1.
Outcome decide(FaultPoint point)
{
    if (point == FaultPoint::None)
        return Outcome::Pass;
    // The slot is emptied before the hook runs, so it runs once, and a file call the hook makes at
    // the same point finds no hook.
    if (std::function<void()> hook = std::exchange(hooks[std::size_t(point)], {}))
        hook();
    if (const int delay = delays[std::size_t(point)])
        ::usleep(useconds_t(delay) * 1000);
    Armed& fault = at(point);
    if (!fault.on)
        return Outcome::Pass;
    if (fault.passes > 0) {
        --fault.passes;
        return Outcome::Pass;
    }
    if (fault.failures > 0 && fault.tripped >= fault.failures)
        return Outcome::Pass;
    ++fault.tripped;
    // A short call leaves errno as it was; only a failure sets it.
    if (fault.shortFirst && fault.tripped == 1)
        return Outcome::Short;
    errno = fault.error;
    return Outcome::Fail;
}

// Standard streams, pipes and sockets stay out of it: only files are faulted.
bool isFile(int fd)
{
    // Descriptors 0 to 2 never count as files, even when redirected to a regular file.
    struct stat status {};
    return fd > 2 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

bool isDirectory(int fd)
{
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
}

// Reads are faulted on the settings file alone: other files (fonts, say) are
// read as they were.
bool isSettingsFile(int fd)
{
    // Resolves the descriptor to its path through the /proc link; readlink adds no terminator, so
    // one byte is kept free for it. The name may match anywhere in the path.
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return false;
    target[length] = '\0';
    return std::strstr(target, "showflst.dat") != nullptr;
}

bool creates(int flags)
{
    // O_TMPFILE shares bits with O_DIRECTORY, so all of its bits must be set; a plain directory
    // open does not count as a create.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}

// A create at Create, and an unnamed one at CreateUnnamed as well.
bool createRefused(int flags)
{
    if (!creates(flags))
        return false;
    // An unnamed create consults CreateUnnamed first and, only if that passes, Create too, so a
    // Create fault refuses both kinds; when CreateUnnamed refuses, Create's passes are not used
    // up.
    if ((flags & O_TMPFILE) == O_TMPFILE && decide(FaultPoint::CreateUnnamed) != Outcome::Pass)
        return true;
    return decide(FaultPoint::Create) != Outcome::Pass;
}

mode_t modeArgument(int flags, va_list arguments)
{
    // The mode is read only when the flags say a third argument was passed; otherwise 0 goes on to
    // the real call.
    return creates(flags) ? va_arg(arguments, mode_t) : 0;
}

// A read or a write at `point`: passed on whole, cut to half, or failed.
template <typename Buffer>
ssize_t transfer(FaultPoint point, ssize_t (*passOn)(int, Buffer, size_t), int fd, Buffer buffer, size_t count)
{
    // A short call passes on half the count, 4096 becoming 2048; a failed one returns -1 with
    // errno set by decide().
    switch (decide(point)) {
    case Outcome::Pass:
        return passOn(fd, buffer, count);
    case Outcome::Short:
        return passOn(fd, buffer, count / 2);
    case Outcome::Fail:
        break;
    }
    return -1;
}

ssize_t positionalRead(FaultPoint point, ssize_t (*passOn)(int, void*, size_t, off_t), int fd, void* buffer,
                       size_t count, off_t offset)
{
    switch (decide(point)) {
    case Outcome::Pass:
        return passOn(fd, buffer, count, offset);
    case Outcome::Short:
        return passOn(fd, buffer, count / 2, offset);
    case Outcome::Fail:
        break;
    }
    return -1;
}

ssize_t vectorWrite(const char* name, int fd, const iovec* vector, int count, off_t offset)
{
    const auto passOn = real<ssize_t (*)(int, const iovec*, int, off_t)>(name);
    // A short write sends only half of the first vector, whatever follows it: vectors of 100 and
    // 50 bytes become a single 50-byte write.
    switch (decide(isFile(fd) ? FaultPoint::Write : FaultPoint::None)) {
    case Outcome::Pass:
        return passOn(fd, vector, count, offset);
    case Outcome::Short: {
        iovec half = vector[0];
        half.iov_len /= 2;
        return passOn(fd, &half, 1, offset);
    }
    case Outcome::Fail:
        break;
    }
    return -1;
}

int truncateFile(const char* name, int fd, off_t length)
{
    // Faulted whatever the descriptor refers to, not only regular files.
    if (decide(FaultPoint::Truncate) != Outcome::Pass)
        return -1;
    return real<int (*)(int, off_t)>(name)(fd, length);
}

} // namespace

ArmedFault::ArmedFault(FaultPoint point, int error, int passes, bool shortFirst, int failures)
    : point_(point)
{
    // Arming replaces any fault at that point and restarts its tripped count; since the destructor
    // clears the slot, the first of two faults at one point to be destroyed disarms both.
    at(point) = {true, error, passes, shortFirst, failures, 0};
}

ArmedFault::~ArmedFault()
{
    at(point_) = {};
}

int ArmedFault::tripped() const
{
    return at(point_).tripped;
}

SlowedCall::SlowedCall(FaultPoint point, int milliseconds)
    : point_(point)
{
    delays[std::size_t(point)] = milliseconds;
}

SlowedCall::~SlowedCall()
{
    delays[std::size_t(point_)] = 0;
}

HookedCall::HookedCall(FaultPoint point, std::function<void()> action)
    : point_(point)
{
    hooks[std::size_t(point)] = std::move(action);
}

HookedCall::~HookedCall()
{
    hooks[std::size_t(point_)] = {};
}

extern "C" {

// The mode is taken before deciding and always passed as the third argument.
int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    if (createRefused(flags))
        return -1;
    return real<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    if (createRefused(flags))
        return -1;
    return real<int (*)(int, const char*, int, ...)>("openat")(dir, path, flags, mode);
}

ssize_t read(int fd, void* buffer, size_t count)
{
    const auto passOn = real<ssize_t (*)(int, void*, size_t)>("read");
    // Only the settings file's reads are faulted; all others pass untouched.
    const bool faulted = isFile(fd) && isSettingsFile(fd);
    return transfer(faulted ? FaultPoint::Read : FaultPoint::None, passOn, fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset)
{
    const auto passOn = real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    const bool faulted = isFile(fd) && isSettingsFile(fd);
    return positionalRead(faulted ? FaultPoint::Read : FaultPoint::None, passOn, fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset)
{
    const auto passOn = real<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
    const bool faulted = isFile(fd) && isSettingsFile(fd);
    return positionalRead(faulted ? FaultPoint::Read : FaultPoint::None, passOn, fd, buffer, count, offset);
}

ssize_t write(int fd, const void* buffer, size_t count)
{
    const auto passOn = real<ssize_t (*)(int, const void*, size_t)>("write");
    return transfer(isFile(fd) ? FaultPoint::Write : FaultPoint::None, passOn, fd, buffer, count);
}

ssize_t pwritev(int fd, const iovec* vector, int count, off_t offset)
{
    return vectorWrite("pwritev", fd, vector, count, offset);
}

ssize_t pwritev64(int fd, const iovec* vector, int count, off_t offset)
{
    return vectorWrite("pwritev64", fd, vector, count, offset);
}

int fdatasync(int fd)
{
    if (decide(FaultPoint::Sync) != Outcome::Pass)
        return -1;
    return real<int (*)(int)>("fdatasync")(fd);
}

int fsync(int fd)
{
    // A directory's fsync is SyncDirectory; fdatasync is always Sync, whatever the descriptor.
    if (decide(isDirectory(fd) ? FaultPoint::SyncDirectory : FaultPoint::Sync) != Outcome::Pass)
        return -1;
    return real<int (*)(int)>("fsync")(fd);
}

int ftruncate(int fd, off_t length) noexcept
{
    return truncateFile("ftruncate", fd, length);
}

int ftruncate64(int fd, off_t length) noexcept
{
    return truncateFile("ftruncate64", fd, length);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags)
{
    if (decide(FaultPoint::Link) != Outcome::Pass)
        return -1;
    return real<int (*)(int, const char*, int, const char*, int)>("linkat")(fromDir, from, toDir, to, flags);
}

int rename(const char* from, const char* to) noexcept
{
    if (decide(FaultPoint::Rename) != Outcome::Pass)
        return -1;
    return real<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept
{
    if (decide(FaultPoint::Rename) != Outcome::Pass)
        return -1;
    return real<int (*)(int, const char*, int, const char*)>("renameat")(fromDir, from, toDir, to);
}

int flock(int fd, int operation)
{
    // Locks on descriptors other than regular files always pass.
    if (decide(isFile(fd) ? FaultPoint::Lock : FaultPoint::None) != Outcome::Pass)
        return -1;
    return real<int (*)(int, int)>("flock")(fd, operation);
}

} // extern "C"
