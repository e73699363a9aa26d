#pragma once

// What the file tests that every system shares make on each system, by
// means that hold for root too: fixture_posix.cpp and fixture_windows.cpp.
// Each gives false (or an object that says it failed) where this system or
// process cannot make it; the test then skips what needs it.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace fixture {

// `link` made a symbolic link to `target` (under Wine, the host's own).
bool makeSymbolicLink(const QString& target, const QString& link);
// Whether a program sees such a link as a link (Wine shows the host's links
// as the files they lead to).
bool linksShowAsLinks();
// `link` made a second name of the file `target`.
bool makeHardLink(const QString& target, const QString& link);
// A device that reads without end (/dev/zero); empty where there is none
// to link to.
QString endlessDevice();
// A FIFO or a socket named `path` (POSIX systems only).
bool makeFifo(const QString& path);
bool makeSocket(const QString& path);
// Another user than this process's: as root on POSIX systems, the user
// nobody. Whether this process can make files that user's and act as him.
bool canActAsAnotherUser();
// `path` given to that user.
bool giveToAnotherUser(const QString& path);
// Whether that user can read the file `path`, asked of the system by trying
// it as that user: opening it, or where he may, making it readable first.
bool anotherUserCanRead(const QString& path);
// Denies that user all access to the file or folder `path` by an entry of
// its ACL, while its mode lets others read it or pass; false where the file
// system has no ACLs.
bool denyAnotherUser(const QString& path);
// Makes the file `path` readable by fewer than before (a file's owner
// closing it to others); false where that cannot be made here.
bool changeProtection(const QString& path);
// Whether this system keeps the protection (owner, permissions, ACL) a
// file is given. Wine keeps none: it maps a DACL to the host's permissions
// its own way, wider than given.
bool givenProtectionsAreKept();

// A small disk mounted on the folder `dir` until the object goes (a tmpfs;
// under Wine, mounted by the host as root).
class SmallDisk {
public:
    SmallDisk(const QString& dir, qint64 bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    // Fills the free space with a file of this name, to the last byte.
    void fill(const QString& fileName);
    // Mounts it again read-only (POSIX systems only).
    bool makeReadOnly();

private:
    QString dir_;
    bool mounted_ = false;
};

// `path` held as a save at work holds its new file, until the object goes.
class HeldAsLiveSave {
public:
    explicit HeldAsLiveSave(const QString& path);
    ~HeldAsLiveSave();
    HeldAsLiveSave(const HeldAsLiveSave&) = delete;
    HeldAsLiveSave& operator=(const HeldAsLiveSave&) = delete;

    bool held() const { return handle_ != -1; }

private:
    std::intptr_t handle_ = -1;
};

#ifndef Q_OS_WIN
// Gives the folder `dir` a default ACL that grants the user `uid` reading
// and writing, as a folder shared with another user has; false where the
// file system has no ACLs.
bool grantByDefaultAcl(const QString& dir, unsigned uid);
// Whether the file's access ACL names the user `uid`.
bool aclNamesUser(const QString& path, unsigned uid);
#endif

#ifdef Q_OS_WIN
// A path or a text as the wide-character Win32 calls take it.
inline const wchar_t* wide(const QString& text)
{
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

// Under Wine: the host's path of `path`; empty elsewhere.
QString hostPath(const QString& path);
// Under Wine: runs a host command (through tests/host_commands.sh where it
// serves, else as a program Wine starts) and waits until `done` says it did
// its work (10 seconds at most), for neither way tells its exit status.
bool runOnHost(const QString& command, const std::function<bool()>& done);
#endif

} // namespace fixture
