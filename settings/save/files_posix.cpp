// The settings file's primitives on POSIX systems: calls on a folder's
// descriptor, so that every step acts on the folder the save began in.
// What only Linux has (unnamed files, /proc, naming by descriptor, access
// ACLs as extended attributes, syncfs) is used where the build finds it,
// with a plain POSIX way where it does not; so is pwritev. flock, which
// POSIX lacks, is on every system this builds for.

#include "files.h"

#include "descriptor.h"
#include "errors.h"

#include <QDataStream>
#include <QFile>
#include <QIODevice>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

#if defined(__linux__) && __has_include(<sys/xattr.h>)
#include <sys/xattr.h>
#define SHOWFLST_HAVE_ACCESS_ACLS 1
#endif

namespace {

// Who may read a file: its permission bits, owner and group, and its access
// ACL (the extended attribute's bytes) where it has one.
struct PosixProtection {
    quint32 mode = 0;
    qint64 owner = -1;
    qint64 group = -1;
    QByteArray acl;

    Protection encode() const
    {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << QByteArray("posix") << mode << owner << group << acl;
        return Protection(bytes);
    }

    static PosixProtection decode(const Protection& protection)
    {
        PosixProtection result;
        QDataStream in(protection.system());
        QByteArray tag;
        in >> tag >> result.mode >> result.owner >> result.group >> result.acl;
        return result;
    }
};

constexpr const char* AccessAclName = "system.posix_acl_access";

// The access ACL of the file `fd` (which may be opened for its path alone);
// empty where it has none. False where that cannot be told.
bool readAccessAcl([[maybe_unused]] int fd, QByteArray& acl)
{
    acl.clear();
#ifdef SHOWFLST_HAVE_ACCESS_ACLS
    char buffer[4096];
    ssize_t size = ::fgetxattr(fd, AccessAclName, buffer, sizeof buffer);
    if (size < 0 && errno == EBADF) {
        // A descriptor opened for its path alone: through /proc.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        size = ::getxattr(self.constData(), AccessAclName, buffer, sizeof buffer);
    }
    if (size >= 0) {
        acl = QByteArray(buffer, size);
        return true;
    }
    return errno == ENODATA || errno == ENOTSUP;
#else
    return true;
#endif
}

// Who may read `status`'s file, ACL included.
PosixProtection protectionFrom(const struct stat& status, int fd)
{
    PosixProtection protection{status.st_mode & 0777u, qint64(status.st_uid), qint64(status.st_gid), {}};
    if (!readAccessAcl(fd, protection.acl))
        protection.mode &= ~0070u; // an ACL that cannot be read may grant anyone in the group class
    return protection;
}

// Whether the file at `path` has an access ACL; true where that cannot be
// told, for then its group bits tell nothing certain either.
bool hasAccessAcl([[maybe_unused]] const QByteArray& path)
{
#ifdef SHOWFLST_HAVE_ACCESS_ACLS
    const ssize_t size = ::getxattr(path.constData(), AccessAclName, nullptr, 0);
    return size > 0 || (size < 0 && errno != ENODATA && errno != ENOTSUP);
#else
    return false;
#endif
}

// A file reached through a link is no more readable than its folders let it
// be: where some folder on its way is closed to a class of users (others,
// or the file's group), that class loses its rights. Its ACL's named users
// are not followed through the folders: they lose theirs outright, and the
// group class with them.
void limitToReach(PosixProtection& protection, int fd)
{
    if (!protection.acl.isEmpty()) {
        protection.acl.clear();
        protection.mode &= ~0070u;
    }
    char path[PATH_MAX];
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(self.constData(), path, sizeof path - 1);
    if (length <= 0 || path[0] != '/') {
        // Where the path cannot be told, nobody but the owner may read.
        protection.mode &= ~0077u;
        return;
    }
    QByteArray folder(path, length);
    bool othersPass = true;
    bool groupPasses = true;
    while (folder.size() > 1) {
        folder.truncate(std::max<qsizetype>(folder.lastIndexOf('/'), 1));
        struct stat status {};
        if (::stat(folder.constData(), &status) != 0) {
            othersPass = groupPasses = false;
            break;
        }
        const bool othersSearch = (status.st_mode & S_IXOTH) != 0;
        othersPass = othersPass && othersSearch;
        // With an ACL, the group bits are its mask, not the group's own
        // rights: only what others may do is certain.
        const bool groupSearch = (status.st_mode & S_IXGRP) != 0 && !hasAccessAcl(folder);
        groupPasses = groupPasses && (othersSearch || (qint64(status.st_gid) == protection.group && groupSearch));
    }
    if (!othersPass)
        protection.mode &= ~0007u;
    if (!groupPasses)
        protection.mode &= ~0070u;
}

constexpr std::array DeferredSignals = {SIGTERM, SIGINT, SIGHUP};

// While it lives, SIGTERM, SIGINT and SIGHUP only take note, and SIGXFSZ is
// ignored, so that a write past a file-size limit fails with EFBIG. When it
// ends, the dispositions are restored and a noted signal is raised again, to
// take the effect it would have had.
volatile std::sig_atomic_t deferredSignal = 0;

extern "C" void noteSignal(int signal)
{
    deferredSignal = signal;
}

class SignalsDeferred {
public:
    SignalsDeferred()
    {
        struct sigaction note {};
        note.sa_handler = noteSignal;
        sigfillset(&note.sa_mask);
        note.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < DeferredSignals.size(); ++i) {
            ::sigaction(DeferredSignals[i], nullptr, &previous_[i]);
            // An ignored signal stays ignored.
            replaced_[i] = (previous_[i].sa_flags & SA_SIGINFO) != 0 || previous_[i].sa_handler != SIG_IGN;
            if (replaced_[i])
                ::sigaction(DeferredSignals[i], &note, nullptr);
        }
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &previousFileSize_);
    }

    ~SignalsDeferred()
    {
        ::sigaction(SIGXFSZ, &previousFileSize_, nullptr);
        for (std::size_t i = 0; i < DeferredSignals.size(); ++i)
            if (replaced_[i])
                ::sigaction(DeferredSignals[i], &previous_[i], nullptr);
        if (const int signal = deferredSignal) {
            deferredSignal = 0;
            ::raise(signal);
        }
    }

    SignalsDeferred(const SignalsDeferred&) = delete;
    SignalsDeferred& operator=(const SignalsDeferred&) = delete;

private:
    std::array<struct sigaction, DeferredSignals.size()> previous_{};
    std::array<bool, DeferredSignals.size()> replaced_{};
    struct sigaction previousFileSize_ {};
};

// Writes the pieces at `offset` in one call: pwritev where the system has
// it, else one pwrite of the pieces joined.
ssize_t writeVector(int fd, const iovec* pieces, int count, off_t offset)
{
#ifdef SHOWFLST_HAVE_PWRITEV
    return ::pwritev(fd, pieces, count, offset);
#else
    QByteArray joined;
    for (int i = 0; i < count; ++i)
        joined.append(static_cast<const char*>(pieces[i].iov_base), qsizetype(pieces[i].iov_len));
    return ::pwrite(fd, joined.constData(), std::size_t(joined.size()), offset);
#endif
}

QByteArray native(const QString& name)
{
    return QFile::encodeName(name);
}

int fdOf(NativeHandle handle)
{
    return int(handle);
}

// Whether `name` in `dir` is the file `fd` (not removed, nor replaced).
bool names(int dir, const QByteArray& name, int fd)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::fstatat(dir, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

class PosixFiles final : public SystemFiles {
public:
    Failure failure(Operation operation, int code) const override
    {
        if (code == EEXIST && (operation == Operation::Create || operation == Operation::GiveName))
            return {FailureKind::Exists, code};
        switch (operation) {
        case Operation::Create:
        case Operation::CreateUnnamed:
            if (code == EACCES || code == EPERM || code == EROFS)
                return {FailureKind::Refused, code};
            if (operation == Operation::CreateUnnamed && (code == EOPNOTSUPP || code == EISDIR || code == EINVAL))
                return {FailureKind::Unsupported, code};
            break;
        case Operation::GiveName:
            if (code == ENOENT || code == EPERM || code == EINVAL || code == EOPNOTSUPP || code == EACCES)
                return {FailureKind::Unsupported, code};
            break;
        case Operation::MoveIntoPlace:
            // A file mounted over the name (EBUSY), or a name on another
            // file system than its folder (EXDEV), cannot be replaced, but
            // it may still be rewritten.
            if (code == EBUSY || code == EXDEV)
                return {FailureKind::Refused, code};
            [[fallthrough]];
        case Operation::OpenExisting:
            if (code == EACCES || code == EPERM)
                return {FailureKind::Refused, code};
            break;
        case Operation::Protect:
            if (code == EPERM)
                return {FailureKind::OwnerNotKept, code};
            break;
        case Operation::Lock:
        case Operation::ClaimLeftover:
            if (code == EWOULDBLOCK)
                return {FailureKind::Busy, code};
            if (code == ENOLCK || code == EOPNOTSUPP)
                return {FailureKind::NoLocks, code};
            break;
        default:
            break;
        }
        return {FailureKind::Other, code};
    }

    void runUninterrupted(const std::function<void()>& save) override
    {
        const SignalsDeferred deferred;
        save();
    }

    Failure openFolder(const QString& path, Opened& folder) override
    {
        // Opened only as far as the calls here need: a folder that may be
        // entered and written but not listed is still saved in.
#ifdef O_PATH
        constexpr int Flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
        constexpr int Flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
        const int fd = ::open(native(path).constData(), Flags);
        if (fd < 0)
            return lastFailure(Operation::OpenFolder);
        folder = Opened(*this, fd);
        return {};
    }

    Failure inspect(NativeHandle folder, const QString& name, Entry& entry) override
    {
        const int dir = fdOf(folder);
        const QByteArray path = native(name);
        struct stat status {};
        entry = {};
        if (::fstatat(dir, path.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? Failure() : lastFailure(Operation::Inspect);
        if (S_ISDIR(status.st_mode)) {
            entry.kind = Entry::Kind::Other;
            entry.inTheWay = failure(Operation::Inspect, EISDIR);
            return {};
        }
        if (S_ISREG(status.st_mode)) {
            entry.kind = Entry::Kind::Regular;
            const Descriptor file(openForPath(dir, path, O_NOFOLLOW));
            entry.protection = protectionFrom(status, file.get()).encode();
            return {};
        }
        entry.kind = S_ISLNK(status.st_mode) ? Entry::Kind::Link : Entry::Kind::Other;
        // What a link leads to, where that is a regular file.
        struct stat target {};
        if (entry.kind == Entry::Kind::Link && ::fstatat(dir, path.constData(), &target, 0) == 0
            && S_ISREG(target.st_mode)) {
            const Descriptor file(openForPath(dir, path, 0));
            PosixProtection protection = protectionFrom(target, file.get());
            limitToReach(protection, file.get());
            entry.protection = protection.encode();
        }
        return {};
    }

    Failure listNames(NativeHandle folder, const QString& name, QStringList& names) override
    {
        names.clear();
        const int listing = ::openat(fdOf(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listing < 0)
            return {};
        DIR* entries = ::fdopendir(listing);
        if (!entries) {
            ::close(listing);
            return {};
        }
        const QByteArray prefix = native(u'.' + name + u'.');
        while (const dirent* found = ::readdir(entries))
            if (std::strncmp(found->d_name, prefix.constData(), std::size_t(prefix.size())) == 0)
                names.append(QFile::decodeName(found->d_name));
        ::closedir(entries);
        return {};
    }

    Failure create(NativeHandle folder, const QString& name, bool usual, Opened& file) override
    {
        const int fd = ::openat(fdOf(folder), native(name).constData(),
                                O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, modeOfNew(usual));
        if (fd < 0)
            return lastFailure(Operation::Create);
        file = Opened(*this, fd);
        return {};
    }

    Failure createUnnamed([[maybe_unused]] NativeHandle folder, [[maybe_unused]] bool usual,
                          [[maybe_unused]] Opened& file) override
    {
#ifdef O_TMPFILE
        const int fd = ::openat(fdOf(folder), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, modeOfNew(usual));
        if (fd < 0)
            return lastFailure(Operation::CreateUnnamed);
        file = Opened(*this, fd);
        return {};
#else
        return failure(Operation::CreateUnnamed, EOPNOTSUPP);
#endif
    }

    Failure giveName([[maybe_unused]] NativeHandle file, [[maybe_unused]] NativeHandle folder,
                     [[maybe_unused]] const QString& name) override
    {
#ifdef O_TMPFILE
        const QByteArray target = native(name);
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fdOf(file));
        if (::linkat(AT_FDCWD, self.constData(), fdOf(folder), target.constData(), AT_SYMLINK_FOLLOW) == 0)
            return {};
#ifdef AT_EMPTY_PATH
        // Without /proc: by the descriptor itself, which needs a privilege.
        if (errno == ENOENT && ::linkat(fdOf(file), "", fdOf(folder), target.constData(), AT_EMPTY_PATH) == 0)
            return {};
#endif
        return lastFailure(Operation::GiveName);
#else
        return failure(Operation::GiveName, EOPNOTSUPP);
#endif
    }

    Failure checkNamed(NativeHandle folder, const QString& name, NativeHandle file, bool& named) override
    {
        named = names(fdOf(folder), native(name), fdOf(file));
        return {};
    }

    Failure protect(NativeHandle file, const Protection& protection, NewFileOwner owner) override
    {
        const int fd = fdOf(file);
        PosixProtection wanted = PosixProtection::decode(protection);
        struct stat status {};
        if (::fstat(fd, &status) != 0)
            return lastFailure(Operation::Protect);
        if (owner == NewFileOwner::ReplacedFilesOwner) {
            // The replaced file's owner and group: a save by root leaves a
            // user's file the user's.
            if ((qint64(status.st_uid) != wanted.owner || qint64(status.st_gid) != wanted.group)
                && ::fchown(fd, uid_t(wanted.owner), gid_t(wanted.group)) != 0)
                return lastFailure(Operation::Protect);
        } else {
            // Named users and groups of an ACL are not carried elsewhere;
            // the group class, whose bits were the ACL's mask, loses its rights.
            if (!wanted.acl.isEmpty()) {
                wanted.acl.clear();
                wanted.mode &= ~0070u;
            }
            // The saver read the values: its own file it may read and write.
            wanted.mode |= 0600u;
            // The saver's own group, not a set-group-ID folder's; the file's
            // group class keeps its rights only where its group can be the
            // one that had them.
            const gid_t group = (wanted.mode & 0070u) != 0 ? gid_t(wanted.group) : ::getegid();
            if (status.st_gid != group && ::fchown(fd, uid_t(-1), group) != 0) {
                wanted.mode &= ~0070u;
                if (status.st_gid != ::getegid() && ::fchown(fd, uid_t(-1), ::getegid()) != 0)
                    return lastFailure(Operation::Protect);
            }
        }
        if (Failure failure = setAccessAcl(fd, wanted))
            return failure;
        if (::fchmod(fd, mode_t(wanted.mode)) != 0)
            return lastFailure(Operation::Protect);
        return {};
    }

    Failure carryAttributes(NativeHandle, const Entry&) override { return {}; }

    Protection stricter(const Protection& one, const Protection& other) const override
    {
        if (one == other)
            return one;
        PosixProtection result = PosixProtection::decode(one);
        const PosixProtection second = PosixProtection::decode(other);
        const quint32 ownerRights = result.mode & 0700u;
        result.mode &= second.mode;
        // Where the owners differ, the first one's owner keeps what the
        // second file lets anyone read; the saver, who read the values, all
        // it had. Where the groups or the ACLs differ, the group class loses
        // its rights.
        if (result.owner != second.owner) {
            result.mode &= ~0700u;
            result.mode |= result.owner == qint64(::geteuid()) ? ownerRights : ownerRights & ((second.mode & 0007u) << 6);
        }
        if (result.group != second.group || result.acl != second.acl) {
            result.mode &= ~0070u;
            result.acl.clear();
        }
        return result.encode();
    }

    Failure moveIntoPlace(NativeHandle, NativeHandle folder, const QString& currentName, const QString& name) override
    {
        if (::renameat(fdOf(folder), native(currentName).constData(), fdOf(folder), native(name).constData()) != 0)
            return lastFailure(Operation::MoveIntoPlace);
        return {};
    }

    // A folder that may be entered but not read cannot be opened to be
    // synced; its file system is synced through the new file instead. As
    // for a file, EINVAL alone means there is no sync to be had.
    Failure syncAfterMove(NativeHandle file, NativeHandle folder) override
    {
        const Descriptor readable(::openat(fdOf(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!readable.valid()) {
            if (errno != EACCES)
                return lastFailure(Operation::SyncAfterMove);
#ifdef __linux__
            return ::syncfs(fdOf(file)) == 0 ? Failure() : lastFailure(Operation::SyncAfterMove);
#else
            ::sync();
            return {};
#endif
        }
        if (::fsync(readable.get()) == 0 || errno == EINVAL)
            return {};
        return lastFailure(Operation::SyncAfterMove);
    }

    Failure remove(NativeHandle folder, const QString& name, NativeHandle file) override
    {
        const QByteArray path = native(name);
        // Only while the name is still this file's: never another's.
        if (names(fdOf(folder), path, fdOf(file)) && ::unlinkat(fdOf(folder), path.constData(), 0) != 0)
            return lastFailure(Operation::Remove);
        return {};
    }

    Failure openExisting(NativeHandle folder, const QString& name, Opened& file) override
    {
        const int fd = ::openat(fdOf(folder), native(name).constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return lastFailure(Operation::OpenExisting);
        file = Opened(*this, fd);
        struct stat status {};
        if (::fstat(fd, &status) != 0)
            return lastFailure(Operation::OpenExisting);
        if (!S_ISREG(status.st_mode))
            return {FailureKind::Other, 0, QStringLiteral("通常のファイルではありません")};
        return {};
    }

    Failure claimLeftover(NativeHandle folder, const QString& name, Opened& file) override
    {
        const QByteArray path = native(name);
        // Opened for writing where it may be (an exclusive lock over NFS
        // needs that), else as it allows: a leftover keeps the mode of the
        // file it was to replace, which may be write-only or read-only.
        int fd = -1;
        for (const int access : {O_RDWR, O_WRONLY, O_RDONLY}) {
            fd = ::openat(fdOf(folder), path.constData(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0 || errno != EACCES)
                break;
        }
        if (fd < 0)
            return lastFailure(Operation::ClaimLeftover);
        file = Opened(*this, fd);
        struct stat status {};
        if (::fstat(fd, &status) != 0)
            return lastFailure(Operation::ClaimLeftover);
        // A save's own file is a regular file of this user's with one name;
        // anything else (a hard link another user planted, say) stays.
        if (!S_ISREG(status.st_mode) || status.st_nlink != 1 || status.st_uid != ::geteuid())
            return {FailureKind::Other, 0, QStringLiteral("保存の残したファイルではありません")};
        // A live save holds its file locked; where nothing can be locked,
        // nothing can be proven dead.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            return lastFailure(Operation::ClaimLeftover);
        if (!names(fdOf(folder), path, fd))
            return {FailureKind::Other, 0, QStringLiteral("名前が変わりました")};
        return {};
    }

    Failure openForReading(const QString& path, Opened& file, bool& regular) override
    {
        // Only a regular file (or a link to one) is read: a FIFO would block
        // the open and a device could be read without end.
        const QByteArray nativePath = native(path);
        regular = false;
        struct stat status {};
        if (::stat(nativePath.constData(), &status) != 0 || !S_ISREG(status.st_mode))
            return {};
        const int fd = ::open(nativePath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return lastFailure(Operation::OpenForReading);
        Opened opened(*this, fd);
        // Whatever took the name since it was looked at must be a regular file too.
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
            return {};
        file = std::move(opened);
        regular = true;
        return {};
    }

    Protection protectionOf(NativeHandle file, const QString& path) override
    {
        const int fd = fdOf(file);
        struct stat status {};
        if (::fstat(fd, &status) != 0)
            return PosixProtection{0600, qint64(::geteuid()), qint64(::getegid()), {}}.encode();
        PosixProtection protection = protectionFrom(status, fd);
        struct stat named {};
        if (::lstat(native(path).constData(), &named) != 0 || S_ISLNK(named.st_mode))
            limitToReach(protection, fd);
        return protection.encode();
    }

    Failure tryLock(NativeHandle file, LockKind kind) override
    {
        const int operation = (kind == LockKind::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
        int result;
        do
            result = ::flock(fdOf(file), operation);
        while (result != 0 && errno == EINTR);
        return result == 0 ? Failure() : lastFailure(Operation::Lock);
    }

    // Writes all of `pieces` at `offset` in one call where the system takes
    // it whole; a short write is continued, so that a failure names its real
    // cause.
    Failure write(NativeHandle file, const QList<QByteArrayView>& pieces, qint64 offset, qint64& written) override
    {
        std::vector<iovec> vector;
        for (const QByteArrayView piece : pieces)
            if (!piece.isEmpty())
                vector.push_back({const_cast<char*>(piece.data()), std::size_t(piece.size())});
        written = 0;
        std::size_t next = 0;
        while (next < vector.size()) {
            const int pieceCount = int(std::min<std::size_t>(vector.size() - next, IOV_MAX));
            const ssize_t done = writeVector(fdOf(file), vector.data() + next, pieceCount, off_t(offset + written));
            if (done < 0 && errno == EINTR)
                continue;
            if (done < 0)
                return lastFailure(Operation::Write);
            if (done == 0)
                return failure(Operation::Write, EIO);
            written += done;
            for (auto left = std::size_t(done); left > 0;) {
                iovec& piece = vector[next];
                const std::size_t taken = std::min(left, piece.iov_len);
                piece.iov_base = static_cast<char*>(piece.iov_base) + taken;
                piece.iov_len -= taken;
                left -= taken;
                if (piece.iov_len == 0)
                    ++next;
            }
        }
        return {};
    }

    Failure read(NativeHandle file, qint64 offset, qint64 length, QByteArray& bytes) override
    {
        bytes.resize(length);
        qint64 done = 0;
        while (done < length) {
            const ssize_t count = ::pread(fdOf(file), bytes.data() + done, std::size_t(length - done), off_t(offset + done));
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0) {
                bytes.clear();
                return lastFailure(Operation::Read);
            }
            if (count == 0)
                break;
            done += count;
        }
        bytes.resize(done);
        return {};
    }

    Failure length(NativeHandle file, qint64& length) override
    {
        struct stat status {};
        if (::fstat(fdOf(file), &status) != 0)
            return lastFailure(Operation::Length);
        length = status.st_size;
        return {};
    }

    Failure setLength(NativeHandle file, qint64 length) override
    {
        int result;
        do
            result = ::ftruncate(fdOf(file), off_t(length));
        while (result != 0 && errno == EINTR);
        return result == 0 ? Failure() : lastFailure(Operation::SetLength);
    }

    // EINVAL says the file system has no sync at all (some FUSE and
    // network file systems, and special files): nothing more can be done
    // there, and it is no failure. Any other answer is one: EROFS in
    // particular is ext4's answer once its journal has aborted, when what
    // was written may never reach the disk.
    Failure flush(NativeHandle file) override
    {
        if (::fdatasync(fdOf(file)) == 0 || errno == EINVAL)
            return {};
        return lastFailure(Operation::Flush);
    }

    Failure close(NativeHandle handle) override
    {
        return ::close(fdOf(handle)) == 0 ? Failure() : lastFailure(Operation::Close);
    }

private:
    Failure lastFailure(Operation operation) const { return failure(operation, errno); }

    // A new file's permissions at its creation: the usual ones (0666, less
    // the umask), or its owner's alone until protect() gives it its own.
    static mode_t modeOfNew(bool usual) { return usual ? 0666 : 0600; }

    // A descriptor of `name` (following a link unless `flags` holds
    // O_NOFOLLOW) to read its ACL by: for reading where the file allows
    // that, else for its path alone.
    static int openForPath(int dir, const QByteArray& name, int flags)
    {
        const int fd = ::openat(dir, name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags);
#ifdef O_PATH
        if (fd < 0)
            return ::openat(dir, name.constData(), O_PATH | O_CLOEXEC | flags);
#endif
        return fd;
    }

    // Gives the file the access ACL of `wanted`, or none where it has none:
    // no entries beyond its mode that a folder's default ACL would give it.
    Failure setAccessAcl([[maybe_unused]] int fd, [[maybe_unused]] PosixProtection& wanted)
    {
#ifdef SHOWFLST_HAVE_ACCESS_ACLS
        if (wanted.acl.isEmpty()) {
            if (::fremovexattr(fd, AccessAclName) != 0 && errno != ENODATA && errno != ENOTSUP)
                return lastFailure(Operation::Protect);
            return {};
        }
        if (::fsetxattr(fd, AccessAclName, wanted.acl.constData(), std::size_t(wanted.acl.size()), 0) != 0) {
            if (errno != ENOTSUP)
                return lastFailure(Operation::Protect);
            // A file system without ACLs here: its group class keeps no rights.
            wanted.mode &= ~0070u;
        }
#endif
        return {};
    }
};

} // namespace

SystemFiles& systemFiles()
{
    static PosixFiles files;
    return files;
}

QString systemErrorText(int error)
{
    // Messages and their character set both from the Japanese locale, so that
    // the text arrives as UTF-8 whatever the program's own locale is. Made
    // once and kept for the life of the program.
    static const locale_t japanese = ::newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, "ja_JP.UTF-8", locale_t(nullptr));
    if (japanese)
        return QString::fromUtf8(::strerror_l(error, japanese));
#ifdef __GLIBC__
    if (const char* untranslated = ::strerrordesc_np(error))
        return QString::fromUtf8(untranslated);
#endif
    return QStringLiteral("エラー番号 %1").arg(error);
}
