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
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

#if defined(__linux__)
#include <linux/fs.h>
#endif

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
// empty where it has none. The error number where it cannot be read.
int readAccessAcl([[maybe_unused]] int fd, QByteArray& acl)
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
        return 0;
    }
    return errno == ENODATA || errno == ENOTSUP ? 0 : errno;
#else
    return 0;
#endif
}

// Which file the open file `fd` is: its device and inode, and, where the
// file system tells them, its inode's generation and its birth time. An
// inode's number goes to the next file made as soon as its file is
// removed; the generation (ext4, XFS, btrfs, tmpfs) and the birth time tell
// the two apart.
FileIdentity identityOf(int fd, const struct stat& status)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << quint64(status.st_dev) << quint64(status.st_ino);
#ifdef FS_IOC_GETVERSION
    int generation = 0;
    if (::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0)
        out << qint32(generation);
#endif
#ifdef STATX_BTIME
    struct statx born {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &born) == 0 && (born.stx_mask & STATX_BTIME) != 0)
        out << qint64(born.stx_btime.tv_sec) << quint32(born.stx_btime.tv_nsec);
#endif
    return FileIdentity(bytes);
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
    FailureKind kindOf(Operation operation, int code) const override
    {
        if (code == EEXIST && (operation == Operation::Create || operation == Operation::GiveName))
            return FailureKind::Exists;
        switch (operation) {
        case Operation::Create:
        case Operation::CreateUnnamed:
            if (code == EACCES || code == EPERM || code == EROFS)
                return FailureKind::Refused;
            if (operation == Operation::CreateUnnamed && (code == EOPNOTSUPP || code == EISDIR || code == EINVAL))
                return FailureKind::Unsupported;
            break;
        case Operation::GiveName:
            if (code == ENOENT || code == EPERM || code == EINVAL || code == EOPNOTSUPP || code == EACCES)
                return FailureKind::Unsupported;
            break;
        case Operation::MoveIntoPlace:
            // A file mounted over the name (EBUSY), or a name on another
            // file system than its folder (EXDEV), cannot be replaced, but
            // it may still be rewritten.
            if (code == EBUSY || code == EXDEV)
                return FailureKind::Refused;
            [[fallthrough]];
        case Operation::OpenExisting:
            if (code == EACCES || code == EPERM)
                return FailureKind::Refused;
            break;
        case Operation::GiveProtection:
            // Another owner or group than this process may give, or an ACL
            // the file system has no room for.
            if (code == EPERM || code == ENOTSUP)
                return FailureKind::ProtectionNotKept;
            break;
        case Operation::Lock:
        case Operation::ClaimLeftover:
            if (code == EWOULDBLOCK)
                return FailureKind::Busy;
            if (code == ENOLCK || code == EOPNOTSUPP)
                return FailureKind::NoLocks;
            break;
        default:
            break;
        }
        return FailureKind::Other;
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
            // Which file it is and who may read it, both from the one open
            // file, whatever takes the name meanwhile.
            const Descriptor file(openForPath(dir, path, O_NOFOLLOW));
            struct stat opened {};
            if (file.valid() && ::fstat(file.get(), &opened) == 0 && S_ISREG(opened.st_mode)) {
                entry.identity = identityOf(file.get(), opened);
                entry.ownedBySaver = opened.st_uid == ::geteuid();
                static_cast<void>(protectionOf(file.get(), entry.protection));
            }
            return {};
        }
        entry.kind = S_ISLNK(status.st_mode) ? Entry::Kind::Link : Entry::Kind::Other;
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

    Failure giveProtection(NativeHandle file, const Protection& protection) override
    {
        const int fd = fdOf(file);
        const PosixProtection wanted = PosixProtection::decode(protection);
        struct stat status {};
        if (::fstat(fd, &status) != 0)
            return lastFailure(Operation::GiveProtection);
        if ((qint64(status.st_uid) != wanted.owner || qint64(status.st_gid) != wanted.group)
            && ::fchown(fd, uid_t(wanted.owner), gid_t(wanted.group)) != 0)
            return lastFailure(Operation::GiveProtection);
#ifdef SHOWFLST_HAVE_ACCESS_ACLS
        // Exactly its ACL, or none: no entries a folder's default ACL gave.
        if (wanted.acl.isEmpty()) {
            if (::fremovexattr(fd, AccessAclName) != 0 && errno != ENODATA && errno != ENOTSUP)
                return lastFailure(Operation::GiveProtection);
        } else if (::fsetxattr(fd, AccessAclName, wanted.acl.constData(), std::size_t(wanted.acl.size()), 0) != 0) {
            return lastFailure(Operation::GiveProtection);
        }
#else
        if (!wanted.acl.isEmpty())
            return failure(Operation::GiveProtection, ENOTSUP);
#endif
        if (::fchmod(fd, mode_t(wanted.mode)) != 0)
            return lastFailure(Operation::GiveProtection);
        return {};
    }

    Protection privateProtection() const override
    {
        return PosixProtection{0600, qint64(::geteuid()), qint64(::getegid()), {}}.encode();
    }

    Failure carryAttributes(NativeHandle, const Entry&) override { return {}; }

    QStringList holders(const QString&) override { return {}; }

    // A descriptor stands in no one's way.
    Failure holdForSync(NativeHandle, Opened&) override { return {}; }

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
            return Failure::because(QStringLiteral("通常のファイルではありません"));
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
            return Failure::because(QStringLiteral("保存の残したファイルではありません"));
        // A live save holds its file locked; where nothing can be locked,
        // nothing can be proven dead.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            return lastFailure(Operation::ClaimLeftover);
        if (!names(fdOf(folder), path, fd))
            return Failure::because(QStringLiteral("名前が変わりました"));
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

    Failure identify(NativeHandle file, FileIdentity& identity) override
    {
        struct stat status {};
        if (::fstat(fdOf(file), &status) != 0)
            return lastFailure(Operation::Identify);
        identity = identityOf(fdOf(file), status);
        return {};
    }

    Failure protectionOf(NativeHandle file, Protection& protection) override
    {
        const int fd = fdOf(file);
        struct stat status {};
        if (::fstat(fd, &status) != 0)
            return lastFailure(Operation::ProtectionOf);
        PosixProtection read{status.st_mode & 0777u, qint64(status.st_uid), qint64(status.st_gid), {}};
        if (const int error = readAccessAcl(fd, read.acl))
            return failure(Operation::ProtectionOf, error);
        protection = read.encode();
        return {};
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
    // the umask), or its owner's alone until it is given its protection.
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
