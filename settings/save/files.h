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
    Identify,
    ProtectionOf,
    GiveProtection,
    CarryAttributes,
    OpenExisting,    // the old file, to rewrite it in place
    OpenForReading,
    ClaimLeftover,
    ListNames,
    Lock,
    Write,
    Read,
    Length,
    SetLength,
    Flush,
    HoldForSync,     // the new file held lightly for its last sync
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
    ProtectionNotKept, // the file cannot be given that owner, group or ACL
};

// A primitive that failed: what it means, the system's error code (errno,
// or a Win32 error) and, where no code says it, a text. A default-made one is
// no failure, so that `if (Failure failure = files.flush(file))` reads as
// "if the flush failed".
class [[nodiscard]] Failure {
public:
    Failure() = default;
    Failure(FailureKind kind, int code, QString text = {})
        : failed_(true)
        , kind_(kind)
        , code_(code)
        , text_(std::move(text))
    {
    }
    // A failure that no system code names: the text says it.
    static Failure because(QString text) { return {FailureKind::Other, 0, std::move(text)}; }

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
    [[nodiscard]] NativeHandle release() { return std::exchange(handle_, NoHandle); }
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
    // Which regular file the name holds, who may read it, and whether it is
    // this process's user's own, all read from the one open file; unknown
    // for anything else, or where the file could not be opened to tell.
    FileIdentity identity;
    Protection protection;
    bool ownedBySaver = false;
    // The system's attributes of the regular file that its replacement
    // carries over (on Windows: hidden, system, not indexed).
    quint32 attributes = 0;
};

enum class LockKind { Shared, Exclusive };

// Every primitive answers a question or carries out one system call's worth
// of work; none decides. In particular, none compares, narrows or drops
// anything of a protection: the policy gives a file exactly the protection
// it chose, reads back what the file got, and tells whether the two are the
// same.
class SystemFiles {
public:
    virtual ~SystemFiles() = default;

    // What the system error `code` means when met in `operation`: the one
    // place where this system's codes are classified, for real failures and
    // injected ones alike.
    virtual FailureKind kindOf(Operation operation, int code) const = 0;
    // The failure of `code` met in `operation`, with `text` where the
    // system's reason needs more.
    Failure failure(Operation operation, int code, QString text = {}) const
    {
        return {kindOf(operation, code), code, std::move(text)};
    }

    // Runs `save` so that nothing but a kill stops it half-way: on POSIX
    // systems, termination signals wait until it is done.
    virtual void runUninterrupted(const std::function<void()>& save) = 0;

    // --- The folder and the name

    // Opens the folder `path` for the operations below.
    [[nodiscard]] virtual Failure openFolder(const QString& path, Opened& folder) = 0;
    [[nodiscard]] virtual Failure inspect(NativeHandle folder, const QString& name, Entry& entry) = 0;
    // The names in the folder that may be leftovers of a save named `name`
    // (the shared code checks the pattern). A folder that cannot be listed
    // is no failure: the list is then empty.
    [[nodiscard]] virtual Failure listNames(NativeHandle folder, const QString& name, QStringList& names) = 0;
    // The programs that hold the file `path` open, by name, where the
    // system tells (on Windows, its Restart Manager); else none.
    virtual QStringList holders(const QString& path) = 0;

    // --- A new file

    // Creates the file `name` in `folder` exclusively, for writing and
    // reading, held so that no other save's sweep may take it; Exists where
    // the name is taken. With `usual`, it has a new file's usual permissions
    // in that folder; else only its creator may read it until it is given a
    // protection.
    [[nodiscard]] virtual Failure create(NativeHandle folder, const QString& name, bool usual, Opened& file) = 0;
    // The same without a name (Unsupported where the system has no such files).
    [[nodiscard]] virtual Failure createUnnamed(NativeHandle folder, bool usual, Opened& file) = 0;
    // Gives an unnamed file the name `name`; Unsupported where the system
    // will not name it (another way is then to be taken).
    [[nodiscard]] virtual Failure giveName(NativeHandle file, NativeHandle folder, const QString& name) = 0;
    // Whether `name` in `folder` still names `file`, which this process
    // created (another program may have removed it).
    [[nodiscard]] virtual Failure checkNamed(NativeHandle folder, const QString& name, NativeHandle file,
                                             bool& named) = 0;
    // Gives the file exactly `protection`: its owner and group included
    // (ProtectionNotKept where this process may not give them, or the file
    // system cannot keep them).
    [[nodiscard]] virtual Failure giveProtection(NativeHandle file, const Protection& protection) = 0;
    // The protection of a file private to this process's user: its owner
    // alone may read and write it (and, on Windows, the system).
    virtual Protection privateProtection() const = 0;
    // Gives the new file the attributes `entry` had, as the file it stands for.
    [[nodiscard]] virtual Failure carryAttributes(NativeHandle file, const Entry& replaced) = 0;
    // Opens the new file `file` again, as lightly as its last sync after the
    // move needs, where holding `file` itself past the move would stand in
    // readers' way (on Windows: its delete access refuses readers that do
    // not share deleting); leaves `held` closed where `file` stands in no
    // one's way.
    [[nodiscard]] virtual Failure holdForSync(NativeHandle file, Opened& held) = 0;
    // Moves the new file (named `currentName` where the system needs the
    // name) over `name`, replacing whatever had that name, in one step.
    [[nodiscard]] virtual Failure moveIntoPlace(NativeHandle file, NativeHandle folder, const QString& currentName,
                                                const QString& name) = 0;
    // Makes the move durable, through the moved file `file` (still open) and
    // its folder.
    [[nodiscard]] virtual Failure syncAfterMove(NativeHandle file, NativeHandle folder) = 0;
    // Removes the name `name` of `file`, which this process holds.
    [[nodiscard]] virtual Failure remove(NativeHandle folder, const QString& name, NativeHandle file) = 0;

    // --- An existing file

    // Opens the existing regular file `name`, not through a link, for
    // reading and writing, shared with other programs.
    [[nodiscard]] virtual Failure openExisting(NativeHandle folder, const QString& name, Opened& file) = 0;
    // Opens the leftover `name` exclusively where it is provably a killed
    // save's: a regular file with one link, this user's, that no live save
    // holds. Busy or Other where it is not.
    [[nodiscard]] virtual Failure claimLeftover(NativeHandle folder, const QString& name, Opened& file) = 0;
    // Opens `path` for reading, following links; `regular` is false, and
    // nothing is open, where there is no regular file of that name.
    [[nodiscard]] virtual Failure openForReading(const QString& path, Opened& file, bool& regular) = 0;
    // Which file the open file is.
    [[nodiscard]] virtual Failure identify(NativeHandle file, FileIdentity& identity) = 0;
    // Who may read the open file, as the system keeps it.
    [[nodiscard]] virtual Failure protectionOf(NativeHandle file, Protection& protection) = 0;

    // Takes a lock on `file` without waiting: Busy where another holds it,
    // NoLocks where the file system has none.
    [[nodiscard]] virtual Failure tryLock(NativeHandle file, LockKind kind) = 0;
    // Writes the pieces at `offset` in one call (continued only where the
    // system wrote less); `written` counts the bytes that landed.
    [[nodiscard]] virtual Failure write(NativeHandle file, const QList<QByteArrayView>& pieces, qint64 offset,
                                        qint64& written) = 0;
    // Reads at most `length` bytes at `offset`; fewer only at the end.
    [[nodiscard]] virtual Failure read(NativeHandle file, qint64 offset, qint64 length, QByteArray& bytes) = 0;
    [[nodiscard]] virtual Failure length(NativeHandle file, qint64& length) = 0;
    [[nodiscard]] virtual Failure setLength(NativeHandle file, qint64 length) = 0;
    // Makes what was written durable.
    [[nodiscard]] virtual Failure flush(NativeHandle file) = 0;
    [[nodiscard]] virtual Failure close(NativeHandle handle) = 0;
};

// This system's primitives.
SystemFiles& systemFiles();
