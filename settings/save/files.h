#pragma once

// The settings file's operations as one operating system gives them: small
// primitives with no policy in them. The policy (policy.cpp) is written
// once over this interface; files_posix.cpp and files_windows.cpp
// each implement it, and the build picks one. Tests wrap an implementation
// to make any primitive fail, stall or run a hook. Internal to the settings
// library; no system's types appear here.

#include "settingsfile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <utility>

// The primitives, by name: what a failure is classified for, and what a test
// makes fail.
enum class Operation {
    OpenFolder,
    Inspect,
    Create,          // a new file under a temporary name
    CreateUnnamed,   // a new file without a name, where the system has them
    GiveName,        // naming an unnamed file
    CheckNamed,
    Protect,
    CarryAttributes,
    OpenExisting,    // the old file, to rewrite it in place
    OpenForReading,
    ProtectionOf,
    ClaimLeftover,
    ListNames,
    Lock,
    Write,
    Read,
    Length,
    SetLength,
    Flush,
    MoveIntoPlace,
    SyncAfterMove,
    Remove,
    Close,
};

// What a failure means to the policy.
enum class FailureKind {
    Other,        // the save stops and names the system's reason
    Exists,       // the name is taken: another one may be tried
    Refused,      // the folder or the name refuses the change: in place may still work
    Busy,         // another program holds the file or its lock: waiting may help
    NoLocks,      // the file system has no locks
    Unsupported,  // not on this system or file system: another way may work
    OwnerNotKept, // the new file cannot have the old one's owner or group
};

// A primitive that failed: what it means, the system's error code (errno,
// or a Win32 error) and, where no code says it, a text. A default-made one is
// no failure, so that `if (Failure failure = files.flush(file))` reads as
// "if the flush failed".
class Failure {
public:
    Failure() = default;
    Failure(FailureKind kind, int code, QString text = {})
        : failed_(true)
        , kind_(kind)
        , code_(code)
        , text_(std::move(text))
    {
    }

    explicit operator bool() const { return failed_; }
    FailureKind kind() const { return kind_; }
    int code() const { return code_; }
    // The text for the user: the one given, else the system's reason.
    QString describe() const;

private:
    bool failed_ = false;
    FailureKind kind_ = FailureKind::Other;
    int code_ = 0;
    QString text_;
};

// A system's handle for an open file or folder (a descriptor, a HANDLE).
using NativeHandle = std::intptr_t;
constexpr NativeHandle NoHandle = -1;

class SystemFiles;

// An open file or folder, closed through its SystemFiles when it goes.
class Opened {
public:
    Opened() = default;
    Opened(SystemFiles& files, NativeHandle handle)
        : files_(&files)
        , handle_(handle)
    {
    }
    ~Opened() { reset(); }
    Opened(Opened&& other) noexcept
        : files_(other.files_)
        , handle_(std::exchange(other.handle_, NoHandle))
    {
    }
    Opened& operator=(Opened&& other) noexcept
    {
        if (this != &other) {
            reset();
            files_ = other.files_;
            handle_ = std::exchange(other.handle_, NoHandle);
        }
        return *this;
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;

    NativeHandle get() const { return handle_; }
    bool isOpen() const { return handle_ != NoHandle; }
    // Gives the handle up to the caller, unclosed.
    NativeHandle release() { return std::exchange(handle_, NoHandle); }
    // Closes now, and says whether the system confirmed it.
    Failure close();
    // Closes, where it is open, whatever the system says.
    void reset();

private:
    SystemFiles* files_ = nullptr;
    NativeHandle handle_ = NoHandle;
};

// What a name in a folder is, not following a link.
struct Entry {
    enum class Kind { Absent, Regular, Link, Other };
    Kind kind = Kind::Absent;
    // Set where the save must leave the name alone, with the reason: a
    // folder of that name, a file marked read-only.
    Failure inTheWay;
    // The file has what no new file can be given (Windows' encryption): it
    // is rewritten in place, where it keeps it.
    bool keepsItsContentInPlace = false;
    // Who may read the regular file, or the regular file a link leads to
    // (where it leads to one); unknown otherwise.
    Protection protection;
    // The system's attributes of the regular file that its replacement
    // carries over (on Windows: hidden, system, not indexed).
    quint32 attributes = 0;
};

// Who owns a new file that is given a protection.
enum class NewFileOwner {
    ReplacedFilesOwner, // the owner and group of the regular file it replaces
    Saver,              // this process's user, who read the values: a link's
                        // target was elsewhere, or the old owner cannot be kept
};

enum class LockKind { Shared, Exclusive };

class SystemFiles {
public:
    virtual ~SystemFiles() = default;

    // The failure of the system error `code` met in `operation`.
    virtual Failure failure(Operation operation, int code) const = 0;

    // Runs `save` so that nothing but a kill stops it half-way: on POSIX
    // systems, termination signals wait until it is done.
    virtual void runUninterrupted(const std::function<void()>& save) = 0;

    // --- The folder and the name

    // Opens the folder `path` for the operations below.
    virtual Failure openFolder(const QString& path, Opened& folder) = 0;
    virtual Failure inspect(NativeHandle folder, const QString& name, Entry& entry) = 0;
    // The names in the folder that may be leftovers of a save named `name`
    // (the shared code checks the pattern). A folder that cannot be listed
    // is no failure: the list is then empty.
    virtual Failure listNames(NativeHandle folder, const QString& name, QStringList& names) = 0;

    // --- A new file

    // Creates the file `name` in `folder` exclusively, for writing and
    // reading, held so that no one else may open it where the system allows
    // that; Exists where the name is taken. Readable by its owner alone
    // until protect() widens it; with `usual`, it gets a new file's usual
    // permissions at once.
    virtual Failure create(NativeHandle folder, const QString& name, bool usual, Opened& file) = 0;
    // The same without a name (Unsupported where the system has no such files).
    virtual Failure createUnnamed(NativeHandle folder, bool usual, Opened& file) = 0;
    // Gives an unnamed file the name `name`; Unsupported where the system
    // will not name it (another way is then to be taken).
    virtual Failure giveName(NativeHandle file, NativeHandle folder, const QString& name) = 0;
    // Whether `name` in `folder` still names `file`, which this process
    // created (another program may have removed it).
    virtual Failure checkNamed(NativeHandle folder, const QString& name, NativeHandle file, bool& named) = 0;
    // Gives the new file `protection`, owned as `owner` says; OwnerNotKept
    // where it cannot keep the replaced file's owner or group. The saver,
    // who read the values, may always read and write a file of its own.
    virtual Failure protect(NativeHandle file, const Protection& protection, NewFileOwner owner) = 0;
    // Gives the new file the attributes `entry` had, as the file it stands for.
    virtual Failure carryAttributes(NativeHandle file, const Entry& replaced) = 0;
    // The protection that lets no one read who may not read both: `one`'s
    // owner and group, and no more access than either gives (the saver's
    // own access aside, for it read the values).
    virtual Protection stricter(const Protection& one, const Protection& other) const = 0;
    // Moves the new file (named `currentName` where the system needs the
    // name) over `name`, replacing whatever had that name, in one step.
    virtual Failure moveIntoPlace(NativeHandle file, NativeHandle folder, const QString& currentName,
                                  const QString& name) = 0;
    // Makes the move durable.
    virtual Failure syncAfterMove(NativeHandle file, NativeHandle folder) = 0;
    // Removes the name `name` of `file`, which this process holds.
    virtual Failure remove(NativeHandle folder, const QString& name, NativeHandle file) = 0;

    // --- An existing file

    // Opens the existing regular file `name`, not through a link, for
    // reading and writing, shared with other programs.
    virtual Failure openExisting(NativeHandle folder, const QString& name, Opened& file) = 0;
    // Opens the leftover `name` exclusively where it is provably a killed
    // save's: a regular file with one link, this user's, that no live save
    // holds. Busy or Other where it is not.
    virtual Failure claimLeftover(NativeHandle folder, const QString& name, Opened& file) = 0;
    // Opens `path` for reading, following links; `regular` is false, and
    // nothing is open, where there is no regular file of that name.
    virtual Failure openForReading(const QString& path, Opened& file, bool& regular) = 0;
    // Who may read the open file, reached by `path`. Never unknown: where
    // the system cannot tell, its owner alone.
    virtual Protection protectionOf(NativeHandle file, const QString& path) = 0;

    // Takes a lock on `file` without waiting: Busy where another holds it,
    // NoLocks where the file system has none.
    virtual Failure tryLock(NativeHandle file, LockKind kind) = 0;
    // Writes the pieces at `offset` in one call (continued only where the
    // system wrote less); `written` counts the bytes that landed.
    virtual Failure write(NativeHandle file, const QList<QByteArrayView>& pieces, qint64 offset,
                          qint64& written) = 0;
    // Reads at most `length` bytes at `offset`; fewer only at the end.
    virtual Failure read(NativeHandle file, qint64 offset, qint64 length, QByteArray& bytes) = 0;
    virtual Failure length(NativeHandle file, qint64& length) = 0;
    virtual Failure setLength(NativeHandle file, qint64 length) = 0;
    // Makes what was written durable.
    virtual Failure flush(NativeHandle file) = 0;
    virtual Failure close(NativeHandle handle) = 0;
};

// This system's primitives.
SystemFiles& systemFiles();
