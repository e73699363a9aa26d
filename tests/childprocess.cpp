/*
 * Lets tests provoke faults in a forked child, which calls `prepare`, then `action`, and reports
 * over a pipe: "ok", "E" with the exception's message, or "X" for any other exception. The parent
 * reads the pipe until end of file, then waits for the child and decodes the report. The other
 * helpers set the child's limits or user, bind-mount files, toggle the immutable flag, or probe
 * for a flock.
 */
#include "childprocess.h"

#include "errors.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

void writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        // Stops at the first failed or empty write, so the parent may see a short report.
        if (n <= 0)
            return;
        done += n;
    }
}

} // namespace

ChildOutcome runInChild(const std::function<void()>& prepare, const std::function<void()>& action)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        QByteArray report = "ok";
        prepare();
        try {
            action();
        } catch (const Exception& e) {
            report = "E" + e.message().toUtf8();
        } catch (...) {
            report = "X";
        }
        writeAll(fds[1], report);
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray report;
    char buffer[4096];
    ssize_t n;
    // The read ends only when every write end is closed, which is why the parent closes its own
    // copy first.
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);

    ChildOutcome outcome;
    // A child that exits without writing leaves the report empty, and that does not count as
    // running to its end.
    outcome.exited = WIFEXITED(status) && !report.isEmpty();
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    outcome.threw = report.startsWith('E');
    if (outcome.threw)
        outcome.errorMessage = QString::fromUtf8(report.mid(1));
    return outcome;
}

void limitFileSize(long bytes)
{
    const rlimit limit{rlim_t(bytes), rlim_t(bytes)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

void exhaustFileDescriptors()
{
    // dup returns the lowest free descriptor: with 0 to 3 open it gives 4, and a limit of 4 then
    // makes the next open fail.
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    const rlimit limit{rlim_t(lowestFree), rlim_t(lowestFree)};
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

bool dropToUnprivilegedUser()
{
    constexpr uid_t Nobody = 65534;
    // The group list and group go before the user id, since after setuid the process may no longer
    // change them.
    return ::geteuid() == 0 && ::setgroups(0, nullptr) == 0 && ::setgid(Nobody) == 0 && ::setuid(Nobody) == 0;
}

BindMount::BindMount(const QString& source, const QString& target, bool readOnly)
    : target_(QFile::encodeName(target))
{
    mounted_ = ::mount(QFile::encodeName(source).constData(), target_.constData(), nullptr, MS_BIND, nullptr) == 0;
    // A bind mount takes MS_RDONLY only on a remount; where that fails, the mount is detached
    // rather than left writable.
    if (mounted_ && readOnly
        && ::mount(nullptr, target_.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        ::umount2(target_.constData(), MNT_DETACH);
        mounted_ = false;
    }
}

BindMount::~BindMount()
{
    if (mounted_)
        ::umount2(target_.constData(), MNT_DETACH);
}

bool setImmutable(const QString& path, bool immutable)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    int flags = 0;
    // The flags are read first so that only the immutable bit changes.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

bool isLockedByAnother(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A shared probe conflicts only with an exclusive flock, and LOCK_NB makes it fail at once
    // instead of waiting.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    return held;
}
