// The settings file on Unix: POSIX calls on a directory descriptor, so that
// every step acts on the directory the save began in.

#include "systemfile.h"

#include "descriptor.h"
#include "errors.h"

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
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr std::array DeferredSignals = {SIGTERM, SIGINT, SIGHUP};

// The cause of a failure: an error number, or a text where no error number
// says it.
struct Cause {
    int error = 0;
    QString text;
    // The new content is in place already: only its durability is in doubt.
    bool written = false;

    explicit operator bool() const { return error != 0 || !text.isEmpty(); }
    QString describe() const { return text.isEmpty() ? systemErrorText(error) : text; }
};

Cause lastError()
{
    return {errno, {}};
}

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

QByteArray temporaryName(const QByteArray& name)
{
    return QFile::encodeName(randomTemporaryName(QFile::decodeName(name)));
}

// Whether `name` in `dir` is still the file `opened` (not removed, nor replaced).
bool isNamed(int dir, const QByteArray& name, const struct stat& opened)
{
    struct stat named {};
    return ::fstatat(dir, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev
        && named.st_ino == opened.st_ino;
}

// Removes the files an earlier save that was killed left under the temporary
// name pattern. A live save holds a lock on its file, so only files nobody
// holds are removed; anything else of that name, or that cannot be opened
// and locked, stays. This is tidying only: nothing here fails the save, and
// a directory that may be entered but not listed is not tidied.
void removeLeftovers(int dir, const QByteArray& name)
{
    const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    DIR* entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return;
    }
    const QString decodedName = QFile::decodeName(name);
    while (const dirent* entry = ::readdir(entries)) {
        const QByteArray candidate(entry->d_name);
        if (!isTemporaryName(QFile::decodeName(candidate), decodedName))
            continue;
        const Descriptor file(::openat(dir, candidate.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {};
        if (!file.valid() || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)
            || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (isNamed(dir, candidate, opened))
            ::unlinkat(dir, candidate.constData(), 0);
    }
    ::closedir(entries);
}

// Takes the lock `operation` on `fd`, waiting for whoever holds it at most
// about two seconds: a lock that a stuck or hostile process holds must not
// stop the program. False where it was not had in that time.
bool lockWithin(int fd, int operation)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (::flock(fd, operation | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK)
            return false;
        ::usleep(10'000);
    }
    return false;
}

// EFBIG where the content would pass the file-size limit.
Cause checkSizeLimit(qint64 length)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && rlim_t(length) > limit.rlim_cur)
        return {EFBIG, {}};
    return {};
}

// Writes all of `pieces` at `offset`; a short write is continued, so that a
// failure names its real cause. `written` counts the bytes that did land.
Cause writeAt(int fd, const QList<QByteArrayView>& pieces, off_t offset, qint64* written = nullptr)
{
    std::vector<iovec> vector;
    for (const QByteArrayView piece : pieces)
        if (!piece.isEmpty())
            vector.push_back({const_cast<char*>(piece.data()), std::size_t(piece.size())});
    std::size_t next = 0;
    const off_t start = offset;
    const auto count = [&] {
        if (written)
            *written = offset - start;
    };
    while (next < vector.size()) {
        const int pieceCount = int(std::min<std::size_t>(vector.size() - next, IOV_MAX));
        const ssize_t done = ::pwritev(fd, vector.data() + next, pieceCount, offset);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0) {
            Cause failed = lastError();
            count();
            return failed;
        }
        if (done == 0) {
            count();
            return {EIO, {}};
        }
        offset += done;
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
    count();
    return {};
}

// Makes what was written durable. A file system that cannot sync (EINVAL,
// EROFS) is no failure: there is nothing more to be done there.
Cause syncData(int fd)
{
    if (::fdatasync(fd) == 0 || errno == EINVAL || errno == EROFS)
        return {};
    return lastError();
}

// Makes the new name durable. A directory that may be entered but not read
// cannot be opened to be synced; its file system is synced through the new
// file instead.
Cause syncDirectory(int dir, int file)
{
    const Descriptor readable(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!readable.valid())
        return errno == EACCES && ::syncfs(file) == 0 ? Cause{} : lastError();
    if (::fsync(readable.get()) == 0 || errno == EINVAL || errno == EROFS)
        return {};
    return lastError();
}

// The new file while it is written: unnamed where the file system allows it,
// else under a temporary name, and locked either way so that no other save
// takes it for a leftover. Removed unless it was moved into place.
class NewFile {
public:
    NewFile(int dir, QByteArray name)
        : dir_(dir)
        , name_(std::move(name))
    {
    }
    ~NewFile()
    {
        if (!temporaryName_.isEmpty())
            ::unlinkat(dir_, temporaryName_.constData(), 0);
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    int fd() const { return file_.get(); }
    bool unnamed() const { return file_.valid() && temporaryName_.isEmpty(); }

    Cause create(mode_t mode, bool mayBeUnnamed)
    {
        if (mayBeUnnamed) {
            file_.reset(::openat(dir_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
            if (file_.valid()) {
                ::flock(file_.get(), LOCK_EX | LOCK_NB);
                return {};
            }
        }
        // Where the file system has no unnamed files, or refuses one, a named
        // file is tried, and its failure gives the cause (a removed directory
        // refuses an unnamed file with EPERM, a named one with ENOENT).
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QByteArray candidate = temporaryName(name_);
            file_.reset(::openat(dir_, candidate.constData(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode));
            if (!file_.valid()) {
                if (errno != EEXIST)
                    return lastError();
                continue;
            }
            // Another save's sweep may take the file between its creation
            // and the lock. Where it holds the lock, or has removed the name
            // already, this file is given up and another name is tried; once
            // the lock is held and the name is still this file's, no sweep
            // can take it.
            struct stat opened {};
            if (::flock(file_.get(), LOCK_EX | LOCK_NB) == 0 && ::fstat(file_.get(), &opened) == 0
                && isNamed(dir_, candidate, opened)) {
                temporaryName_ = candidate;
                return {};
            }
        }
        return {EEXIST, {}};
    }

    // Gives an unnamed file its temporary name, which a rename can move.
    Cause name()
    {
        if (!temporaryName_.isEmpty())
            return {};
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(file_.get());
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QByteArray candidate = temporaryName(name_);
            if (::linkat(AT_FDCWD, self.constData(), dir_, candidate.constData(), AT_SYMLINK_FOLLOW) == 0
                || (errno == ENOENT
                    && ::linkat(file_.get(), "", dir_, candidate.constData(), AT_EMPTY_PATH) == 0)) {
                temporaryName_ = candidate;
                return {};
            }
            if (errno != EEXIST)
                return lastError();
        }
        return {EEXIST, {}};
    }

    Cause moveIntoPlace()
    {
        if (::renameat(dir_, temporaryName_.constData(), dir_, name_.constData()) != 0)
            return lastError();
        temporaryName_.clear();
        return {};
    }

    Cause close() { return file_.close() ? Cause{} : lastError(); }

private:
    int dir_;
    QByteArray name_;
    QByteArray temporaryName_;
    Descriptor file_;
};

// Reads `length` bytes from the start of `fd`: the part of an old file that
// an overwrite may change, to put back should the overwrite fail.
std::optional<QByteArray> readStart(int fd, qint64 length)
{
    QByteArray bytes(length, Qt::Uninitialized);
    for (qint64 done = 0; done < length;) {
        const ssize_t count = ::pread(fd, bytes.data() + done, std::size_t(length - done), off_t(done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return std::nullopt;
        done += count;
    }
    return bytes;
}

Cause inDoubt(Cause cause)
{
    cause.written = true;
    return cause;
}

// Rewrites the regular file `name` in place, never holding less than its old
// first five lines or the new ones (see systemfile.h).
Cause writeInPlace(int dir, const QByteArray& name, const QList<QByteArrayView>& pieces, qint64 length)
{
    // Read access too, where the file gives it, to keep what the overwrite
    // covers.
    Descriptor file(::openat(dir, name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid() && errno == EACCES)
        file.reset(::openat(dir, name.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid())
        return lastError();
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        return lastError();
    if (!S_ISREG(status.st_mode))
        return {0, QStringLiteral("通常のファイルではありません")};
    // Nothing is written without the lock: two saves in place one over the
    // other would leave neither version.
    if (!lockWithin(file.get(), LOCK_EX))
        return {0, fileBusyReason()};
    // The length as it is under the lock; another save may have changed it.
    if (::fstat(file.get(), &status) != 0)
        return lastError();
    const off_t oldLength = status.st_size;
    const std::optional<QByteArray> oldStart = readStart(file.get(), std::min<qint64>(oldLength, length));
    if (length > oldLength) {
        if (Cause failed = writeAt(file.get(), endOfInputPadding(length - oldLength), oldLength)) {
            // Back to the old length. Should even that fail, the 0x1A bytes
            // after the old content change nothing that any reader takes.
            [[maybe_unused]] const int restored = ::ftruncate(file.get(), oldLength);
            return failed;
        }
    }
    qint64 overwritten = 0;
    if (Cause failed = writeAt(file.get(), pieces, 0, &overwritten)) {
        // The old bytes back where the overwrite reached, then the old length.
        if (overwritten > 0 && oldStart)
            static_cast<void>(writeAt(file.get(), {QByteArrayView(*oldStart).first(std::min(overwritten, oldStart->size()))}, 0));
        [[maybe_unused]] const int restored = ::ftruncate(file.get(), oldLength);
        return failed;
    }
    // From here the file holds the new settings; what fails leaves them in
    // doubt, not the old ones in place.
    if (Cause failed = syncData(file.get()))
        return inDoubt(failed);
    if (oldLength > length) {
        if (::ftruncate(file.get(), length) != 0)
            return inDoubt(lastError());
        if (Cause failed = syncData(file.get()))
            return inDoubt(failed);
    }
    return file.close() ? Cause{} : inDoubt(lastError());
}

// The permissions of a file made where `name` is not a regular file. Where it
// leads to one (a symbolic link that was read through at start-up), the new
// file is no more readable than that file, so that its first lines do not
// pass to whoever planted the link; else the usual 0666, less the umask.
mode_t modeReplacing(int dir, const QByteArray& name)
{
    struct stat target {};
    if (::fstatat(dir, name.constData(), &target, 0) == 0 && S_ISREG(target.st_mode))
        return target.st_mode & 0666;
    return 0666;
}

// Writes the new file and moves it over `name`; the file is unnamed while it
// is written where `mayBeUnnamed` and the file system allow it.
Cause replace(int dir, const QByteArray& name, const QList<QByteArrayView>& pieces, qint64 length,
              const std::optional<struct stat>& old, bool mayBeUnnamed)
{
    // A file that replaces an old one keeps its permissions.
    const mode_t mode = old ? old->st_mode & 0777 : modeReplacing(dir, name);
    NewFile file(dir, name);
    Cause created = file.create(mode, mayBeUnnamed);
    if (created.error == EACCES || created.error == EPERM)
        return old ? writeInPlace(dir, name, pieces, length) : created;
    if (created)
        return created;
    if (old)
        static_cast<void>(::fchmod(file.fd(), mode));
    if (Cause failed = writeAt(file.fd(), pieces, 0))
        return failed;
    if (Cause failed = syncData(file.fd()))
        return failed;
    if (Cause failed = file.name()) {
        // Where the system will not name an unnamed file (no /proc, and no
        // right to link by descriptor), the save starts again with a named one.
        const bool refused = failed.error == ENOENT || failed.error == EPERM || failed.error == EINVAL
                          || failed.error == EOPNOTSUPP || failed.error == EACCES;
        if (file.unnamed() && refused)
            return replace(dir, name, pieces, length, old, false);
        return failed;
    }
    // A sticky directory refuses to replace another user's file, and an
    // immutable directory any file; the file itself may still be writable.
    if (Cause failed = file.moveIntoPlace())
        return (failed.error == EPERM || failed.error == EACCES) && old ? writeInPlace(dir, name, pieces, length)
                                                                        : failed;
    if (Cause failed = syncDirectory(dir, file.fd()))
        return inDoubt(failed);
    if (Cause failed = file.close())
        return inDoubt(failed);
    return {};
}

Cause save(const QByteArray& path, const QList<QByteArrayView>& pieces)
{
    qint64 length = 0;
    for (const QByteArrayView piece : pieces)
        length += piece.size();
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray directory = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.first(slash);
    const QByteArray name = path.mid(slash + 1);
    if (name.isEmpty() || name == "." || name == "..")
        return {EISDIR, {}};

    // Opened only as far as the calls below need: a directory that may be
    // entered and written but not listed is still saved in.
    const Descriptor dir(::open(directory.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid())
        return lastError();
    struct stat status {};
    std::optional<struct stat> old;
    if (::fstatat(dir.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode))
        old = status;
    if (Cause tooLarge = checkSizeLimit(length))
        return tooLarge;
    removeLeftovers(dir.get(), name);
    return replace(dir.get(), name, pieces, length, old, true);
}

// The open settings file as a device for the line reader, whose read errors
// carry the system's reason.
class DescriptorDevice : public QIODevice {
public:
    explicit DescriptorDevice(int fd)
        : file_(fd)
    {
        QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        ssize_t count;
        do
            count = ::read(file_.get(), data, std::size_t(maxSize));
        while (count < 0 && errno == EINTR);
        if (count < 0)
            setErrorString(systemErrorText(errno));
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    Descriptor file_;
};

} // namespace

void replaceContent(const QString& fileName, const QList<QByteArrayView>& pieces)
{
    Cause failed;
    {
        const SignalsDeferred deferred;
        failed = save(QFile::encodeName(fileName), pieces);
    }
    if (failed.written)
        throw EInOutError::unconfirmed(fileName, failed.describe());
    if (failed)
        throw EInOutError::writing(fileName, failed.describe());
}

std::unique_ptr<QIODevice> openForReading(const QString& fileName)
{
    // Only a regular file (or a link to one) is read: a FIFO would block the
    // open and a device could be read without end.
    const QByteArray path = QFile::encodeName(fileName);
    struct stat status {};
    if (::stat(path.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return nullptr;
    Descriptor file(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid())
        throw EInOutError::openingForReading(fileName, systemErrorText(errno));
    // Whatever took the name since it was looked at must be a regular file too.
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return nullptr;
    // A rewrite in place is waited for, a while; then the file is read as it
    // is, so that a stuck or hostile lock cannot stop the program.
    lockWithin(file.get(), LOCK_SH);
    return std::make_unique<DescriptorDevice>(file.release());
}

QString systemErrorText(int error)
{
    // Messages and their character set both from the Japanese locale, so that
    // the text arrives as UTF-8 whatever the program's own locale is. Made
    // once and kept for the life of the program.
    static const locale_t japanese = ::newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, "ja_JP.UTF-8", locale_t(nullptr));
    if (japanese)
        return QString::fromUtf8(::strerror_l(error, japanese));
    if (const char* untranslated = ::strerrordesc_np(error))
        return QString::fromUtf8(untranslated);
    return QStringLiteral("エラー番号 %1").arg(error);
}
