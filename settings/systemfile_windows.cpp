// The settings file on Windows: wide-character Win32 calls throughout, so
// that any folder name works, whatever the ANSI code page.

#include "systemfile.h"

#include "errors.h"

#include <QDir>
#include <QFileInfo>
#include <QIODevice>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include <windows.h>

namespace {

using namespace std::chrono_literals;

// How long a save waits for another program to let go of the file (a viewer,
// a virus scanner, an indexer, another instance), and a reader for a rewrite
// in place: about two seconds, in steps of 10 ms.
constexpr auto Patience = 2000ms;
constexpr auto Step = 10ms;

void pause()
{
    ::Sleep(DWORD(Step.count()));
}

// The cause of a failure: a Win32 error code, or a text where none says it.
struct Cause {
    DWORD error = ERROR_SUCCESS;
    QString text;
    // The new content is in place already: only its durability is in doubt.
    bool written = false;

    explicit operator bool() const { return error != ERROR_SUCCESS || !text.isEmpty(); }
    QString describe() const { return text.isEmpty() ? systemErrorText(int(error)) : text; }
};

Cause lastError()
{
    return {::GetLastError(), {}, false};
}

Cause inDoubt(Cause cause)
{
    cause.written = true;
    return cause;
}

const wchar_t* wide(const QString& text)
{
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

// A file handle, closed when it goes out of scope.
class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE)
        : handle_(handle)
    {
    }
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE handle = INVALID_HANDLE_VALUE)
    {
        if (valid())
            ::CloseHandle(handle_);
        handle_ = handle;
    }
    // Gives the handle up to the caller, who closes it.
    HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
    // Closes now; false, with the last error set, where the close failed.
    bool close() { return ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != FALSE; }

private:
    HANDLE handle_;
};

// Readers and a rewrite in place agree through a lock on one byte far past
// any real content: Windows locks are mandatory, and a lock on the content
// itself would make other programs' reads fail.
constexpr DWORD LockOffsetHigh = 0x7fffffff;

bool tryLock(HANDLE file, bool exclusive)
{
    OVERLAPPED at{};
    at.OffsetHigh = LockOffsetHigh;
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    return ::LockFileEx(file, flags, 0, 1, 0, &at) != FALSE;
}

// Takes the lock, waiting for whoever holds it at most about two seconds: a
// lock that a stuck or hostile program holds must not stop this one.
bool lockWithin(HANDLE file, bool exclusive)
{
    for (auto waited = 0ms; waited < Patience; waited += Step) {
        if (tryLock(file, exclusive))
            return true;
        pause();
    }
    return tryLock(file, exclusive);
}

bool isBusy(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION
        || error == ERROR_UNABLE_TO_REMOVE_REPLACED || error == ERROR_USER_MAPPED_FILE;
}

// Retries `step` while another program holds the file, about two seconds at
// most; the last failure is the cause.
template <typename Attempt>
Cause retryWhileBusy(Attempt attempt)
{
    for (auto waited = 0ms;; waited += Step) {
        if (attempt())
            return {};
        Cause failed = lastError();
        if (!isBusy(failed.error) || waited >= Patience)
            return failed;
        pause();
    }
}

// Writes all of `pieces` at `offset`; `written` counts the bytes that landed.
Cause writeAt(HANDLE file, const QList<QByteArrayView>& pieces, qint64 offset, qint64* written = nullptr)
{
    const qint64 start = offset;
    const auto count = [&] {
        if (written)
            *written = offset - start;
    };
    for (const QByteArrayView piece : pieces) {
        for (qsizetype done = 0; done < piece.size();) {
            OVERLAPPED at{};
            at.Offset = DWORD(quint64(offset) & 0xffffffffu);
            at.OffsetHigh = DWORD(quint64(offset) >> 32);
            const DWORD chunk = DWORD(std::min<qsizetype>(piece.size() - done, qsizetype{1} << 30));
            DWORD wrote = 0;
            if (!::WriteFile(file, piece.data() + done, chunk, &wrote, &at)) {
                Cause failed = lastError();
                count();
                return failed;
            }
            if (wrote == 0) {
                count();
                return {ERROR_WRITE_FAULT, {}, false};
            }
            done += qsizetype(wrote);
            offset += wrote;
        }
    }
    count();
    return {};
}

Cause flush(HANDLE file)
{
    return ::FlushFileBuffers(file) ? Cause{} : lastError();
}

Cause setLength(HANDLE file, qint64 length)
{
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    return ::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) ? Cause{} : lastError();
}

// Reads `length` bytes from the start of `file`: the part of an old file that
// an overwrite may change, to put back should the overwrite fail.
std::optional<QByteArray> readStart(HANDLE file, qint64 length)
{
    QByteArray bytes(length, Qt::Uninitialized);
    for (qint64 done = 0; done < length;) {
        OVERLAPPED at{};
        at.Offset = DWORD(quint64(done) & 0xffffffffu);
        at.OffsetHigh = DWORD(quint64(done) >> 32);
        DWORD read = 0;
        const DWORD chunk = DWORD(std::min<qint64>(length - done, qint64{1} << 30));
        if (!::ReadFile(file, bytes.data() + done, chunk, &read, &at) || read == 0)
            return std::nullopt;
        done += read;
    }
    return bytes;
}

bool isDeletePending(HANDLE file)
{
    FILE_STANDARD_INFO standard{};
    return !::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)
        || standard.DeletePending;
}

// The folder of `path` and its file name, with native separators.
struct Place {
    QString folder;
    QString name;

    QString path(const QString& entry) const { return folder + u'\\' + entry; }
};

Place placeOf(const QString& fileName)
{
    const QFileInfo info(fileName);
    return {QDir::toNativeSeparators(info.path()), info.fileName()};
}

// Removes the files an earlier save that was killed left under the temporary
// name pattern. A live save holds a lock on its file, so only files nobody
// holds are removed; anything else of that name stays. Tidying only: nothing
// here fails the save.
void removeLeftovers(const Place& place)
{
    WIN32_FIND_DATAW found{};
    const QString pattern = place.path(u'.' + place.name + QStringLiteral(".saving-*"));
    HANDLE search = ::FindFirstFileExW(wide(pattern), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const QString candidate = QString::fromWCharArray(found.cFileName);
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0
            || !isTemporaryName(candidate, place.name))
            continue;
        const Handle file(::CreateFileW(wide(place.path(candidate)), GENERIC_READ | DELETE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file.valid() || !tryLock(file.get(), true))
            continue;
        FILE_DISPOSITION_INFO dispose{};
        dispose.DeleteFile = TRUE;
        ::SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose, sizeof dispose);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

// The new file while it is written, under a temporary name, locked so that
// no other save takes it for a leftover; removed unless it was moved into
// place.
class NewFile {
public:
    explicit NewFile(const Place& place)
        : place_(place)
    {
    }
    ~NewFile()
    {
        if (!path_.isEmpty()) {
            file_.reset();
            ::DeleteFileW(wide(path_));
        }
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    HANDLE get() const { return file_.get(); }
    const QString& path() const { return path_; }

    Cause create()
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QString candidate = place_.path(randomTemporaryName(place_.name));
            // Shared with everyone, so that the replace can move it while it
            // is held open, locked.
            file_.reset(::CreateFileW(wide(candidate), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!file_.valid()) {
                const DWORD error = ::GetLastError();
                if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                    continue;
                return {error, {}, false};
            }
            // Another save's sweep may take the file between its creation and
            // the lock: then it is given up, and another name is tried.
            if (tryLock(file_.get(), true) && !isDeletePending(file_.get())) {
                path_ = candidate;
                return {};
            }
            file_.reset();
        }
        return {ERROR_FILE_EXISTS, {}, false};
    }

    // Gives the new file the old one's attributes (hidden, system, archive,
    // not indexed), as the file it stands in for.
    void takeAttributes(DWORD attributes)
    {
        constexpr DWORD Kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE
                             | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = (attributes & Kept) != 0 ? attributes & Kept : FILE_ATTRIBUTE_NORMAL;
        ::SetFileInformationByHandle(file_.get(), FileBasicInfo, &basic, sizeof basic);
    }

    // Moves the new file over the old name in one rename, which replaces
    // whatever had the name (a link itself, never what it leads to), while
    // the file is still held open and locked. (ReplaceFileW would need the
    // file closed, open to another instance's sweep, and Wine's removes the
    // old file before the new one takes its name.)
    Cause moveIntoPlace(const QString& target)
    {
        Cause moved = retryWhileBusy([&] {
            return ::MoveFileExW(wide(path_), wide(target), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                != FALSE;
        });
        if (moved)
            return moved;
        path_.clear();
        return file_.close() ? Cause{} : inDoubt(lastError());
    }

private:
    const Place& place_;
    QString path_;
    Handle file_;
};

// Rewrites the regular file `path` in place, never holding less than its old
// first five lines or the new ones (see systemfile.h).
Cause writeInPlace(const QString& path, const QList<QByteArrayView>& pieces, qint64 length)
{
    Handle file(::CreateFileW(wide(path), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid())
        return lastError();
    // Nothing is written without the lock: two saves in place one over the
    // other would leave neither version.
    if (!lockWithin(file.get(), true))
        return {ERROR_SUCCESS, fileBusyReason(), false};
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size))
        return lastError();
    const qint64 oldLength = size.QuadPart;
    const std::optional<QByteArray> oldStart = readStart(file.get(), std::min(oldLength, length));
    if (length > oldLength) {
        if (Cause failed = writeAt(file.get(), endOfInputPadding(length - oldLength), oldLength)) {
            static_cast<void>(setLength(file.get(), oldLength));
            return failed;
        }
    }
    qint64 overwritten = 0;
    if (Cause failed = writeAt(file.get(), pieces, 0, &overwritten)) {
        if (overwritten > 0 && oldStart)
            static_cast<void>(writeAt(file.get(), {QByteArrayView(*oldStart).first(std::min(overwritten, oldStart->size()))}, 0));
        static_cast<void>(setLength(file.get(), oldLength));
        return failed;
    }
    if (Cause failed = flush(file.get()))
        return inDoubt(failed);
    if (oldLength > length) {
        if (Cause failed = setLength(file.get(), length))
            return inDoubt(failed);
        if (Cause failed = flush(file.get()))
            return inDoubt(failed);
    }
    return file.close() ? Cause{} : inDoubt(lastError());
}

Cause save(const QString& fileName, const QList<QByteArrayView>& pieces)
{
    qint64 length = 0;
    for (const QByteArrayView piece : pieces)
        length += piece.size();
    const Place place = placeOf(fileName);
    if (place.name.isEmpty() || place.name == u"." || place.name == u"..")
        return {ERROR_INVALID_NAME, {}, false};
    const QString path = place.path(place.name);

    const DWORD attributes = ::GetFileAttributesW(wide(path));
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    const bool isLink = exists && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (exists && !isLink && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return {ERROR_SUCCESS, QStringLiteral("同じ名前のフォルダーがあります"), false};
    // Windows refuses to replace a read-only file, and so does this program
    // wherever it runs: the attribute says the file is not to be changed.
    if (exists && !isLink && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return {ERROR_SUCCESS,
                systemErrorText(ERROR_ACCESS_DENIED) + QStringLiteral("（読み取り専用のファイルです）"), false};
    const bool oldIsRegular = exists && !isLink;

    removeLeftovers(place);
    NewFile file(place);
    if (Cause created = file.create()) {
        if (created.error == ERROR_ACCESS_DENIED && oldIsRegular)
            return writeInPlace(path, pieces, length);
        return created;
    }
    if (Cause failed = writeAt(file.get(), pieces, 0))
        return failed;
    if (oldIsRegular)
        file.takeAttributes(attributes);
    if (Cause failed = flush(file.get()))
        return failed;
    return file.moveIntoPlace(path);
}

// The open settings file as a device for the line reader, whose read errors
// carry the system's reason.
class HandleDevice : public QIODevice {
public:
    explicit HandleDevice(HANDLE file)
        : file_(file)
    {
        QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        DWORD read = 0;
        if (!::ReadFile(file_.get(), data, DWORD(std::min<qint64>(maxSize, qint64{1} << 30)), &read, nullptr)) {
            setErrorString(systemErrorText(int(::GetLastError())));
            return -1;
        }
        return read;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    Handle file_;
};

QString formatMessage(DWORD error, DWORD language)
{
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                              | FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, error, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || !buffer)
        return {};
    QString text = QString::fromWCharArray(buffer, int(length)).trimmed();
    ::LocalFree(buffer);
    // The error report ends the message with a full stop of its own.
    while (text.endsWith(u'.') || text.endsWith(u'。'))
        text.chop(1);
    return text;
}

} // namespace

void replaceContent(const QString& fileName, const QList<QByteArrayView>& pieces)
{
    const Cause failed = save(fileName, pieces);
    if (failed.written)
        throw EInOutError::unconfirmed(fileName, failed.describe());
    if (failed)
        throw EInOutError::writing(fileName, failed.describe());
}

std::unique_ptr<QIODevice> openForReading(const QString& fileName)
{
    const QString path = QDir::toNativeSeparators(fileName);
    // Shares reading, writing and replacing: the open never stands in the
    // way of another program.
    Handle file(::CreateFileW(wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME)
            return nullptr;
        throw EInOutError::openingForReading(fileName, systemErrorText(int(error)));
    }
    // Only a regular file on a disk is read: a directory, a pipe or a device
    // of that name counts as no file.
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileType(file.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file.get(), &information)
        || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return nullptr;
    // A rewrite in place is waited for, a while; then the file is read as it is.
    lockWithin(file.get(), false);
    return std::make_unique<HandleDevice>(file.release());
}

QString systemErrorText(int error)
{
    // Japanese where the system has the text in Japanese; else the user's
    // language; else the number.
    QString text = formatMessage(DWORD(error), MAKELANGID(LANG_JAPANESE, SUBLANG_JAPANESE_JAPAN));
    if (text.isEmpty())
        text = formatMessage(DWORD(error), 0);
    if (text.isEmpty())
        text = QStringLiteral("エラー番号 %1").arg(error);
    return text;
}
