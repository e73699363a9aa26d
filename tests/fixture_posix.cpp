/*
 * Makes the shared test fixtures with POSIX and Linux calls: links, FIFOs and sockets, ACLs
 * written straight into their extended attributes, a tmpfs mount and a file held under flock. Each
 * path goes through native() into the file system's byte encoding before a call. The other-user
 * helpers work only for root: giveToAnotherUser changes the owner, and anotherUserCanRead forks a
 * child that becomes that user and reports by its exit status. SmallDisk mounts in its constructor
 * and detaches in its destructor; fill and makeReadOnly act on whatever is mounted at dir_.
 */
#include "fixture.h"

#include <QByteArray>
#include <QFile>

#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <grp.h>
#include <unistd.h>

namespace fixture {

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// The uid and gid that giveToAnotherUser, anotherUserCanRead and denyAnotherUser all use.
constexpr uid_t AnotherUser = 65534;

// The extended attributes' form of a POSIX ACL: a version, then entries of
// a tag, permissions and an id.
constexpr quint32 AclVersion = 2;
enum AclTag : quint16 { UserObject = 0x01, User = 0x02, GroupObject = 0x04, Mask = 0x10, Other = 0x20 };
constexpr quint32 NoId = 0xffffffffu;

// The fields take 2, 2 and 4 bytes, so the entry is copied into and out of the attribute as raw
// bytes in host byte order.
struct AclEntry {
    quint16 tag;
    quint16 permissions;
    quint32 id;
};

// The blob is the version word followed by each entry's bytes, in the order given; a file system
// that refuses the attribute makes setxattr fail, and then this returns false.
bool setAcl(const QString& path, const char* name, std::initializer_list<AclEntry> entries)
{
    QByteArray acl(reinterpret_cast<const char*>(&AclVersion), sizeof AclVersion);
    for (const AclEntry& entry : entries)
        acl.append(reinterpret_cast<const char*>(&entry), sizeof entry);
    return ::setxattr(native(path).constData(), name, acl.constData(), std::size_t(acl.size()), 0) == 0;
}

} // namespace

bool makeSymbolicLink(const QString& target, const QString& link)
{
    return ::symlink(native(target).constData(), native(link).constData()) == 0;
}

bool linksShowAsLinks()
{
    return true;
}

bool makeHardLink(const QString& target, const QString& link)
{
    return ::link(native(target).constData(), native(link).constData()) == 0;
}

QString endlessDevice()
{
    return QStringLiteral("/dev/zero");
}

bool makeFifo(const QString& path)
{
    return ::mkfifo(native(path).constData(), 0600) == 0;
}

bool makeSocket(const QString& path)
{
    const QByteArray name = native(path);
    sockaddr_un address{};
    // A name as long as sun_path or longer is refused, because the zeroed address must keep a
    // terminating NUL after the copied bytes.
    if (std::size_t(name.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Binding is what creates the socket file; closing the descriptor afterwards leaves that file
    // in place.
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound;
}

bool canActAsAnotherUser()
{
    return ::geteuid() == 0;
}

bool giveToAnotherUser(const QString& path)
{
    return ::geteuid() == 0 && ::lchown(native(path).constData(), AnotherUser, AnotherUser) == 0;
}

bool anotherUserCanRead(const QString& path)
{
    const QByteArray file = native(path);
    const pid_t child = ::fork();
    if (child == 0) {
        // Groups are dropped before the uid changes, because once it runs as that user the child
        // could no longer change them; exit 2 means it could not become him.
        if (::setgroups(0, nullptr) != 0 || ::setgid(AnotherUser) != 0 || ::setuid(AnotherUser) != 0)
            ::_exit(2);
        // O_NONBLOCK keeps an open of a FIFO from waiting for a writer; chmod succeeds only where
        // that user owns the file, and then the open is tried once more.
        int fd = ::open(file.constData(), O_RDONLY | O_NONBLOCK);
        if (fd < 0 && ::chmod(file.constData(), 0644) == 0)
            fd = ::open(file.constData(), O_RDONLY | O_NONBLOCK);
        ::_exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    // A failed fork, a failed wait or any exit other than 0 gives false.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool denyAnotherUser(const QString& path)
{
    struct stat status {};
    if (::stat(native(path).constData(), &status) != 0)
        return false;
    // Shift 6 gives the owner's bits, 3 the group's and 0 the others', each from 0 to 7.
    const auto bits = [&](int shift) { return quint16((status.st_mode >> shift) & 7); };
    // Owner, group and other keep the access the mode gave them, and the mask takes the group's
    // bits; for mode 0755 that gives owner 7, group 5, mask 5 and other 5, while AnotherUser gets
    // 0.
    return setAcl(path, "system.posix_acl_access",
                  {{UserObject, bits(6), NoId}, {User, 0, AnotherUser}, {GroupObject, bits(3), NoId},
                   {Mask, bits(3), NoId}, {Other, bits(0), NoId}});
}

bool grantByDefaultAcl(const QString& dir, unsigned uid)
{
    // A default ACL is what files made inside dir inherit; uid gets 6 (read and write), and mask 7
    // lets it through.
    return setAcl(dir, "system.posix_acl_default",
                  {{UserObject, 7, NoId}, {User, 6, quint32(uid)}, {GroupObject, 5, NoId}, {Mask, 7, NoId}, {Other, 5, NoId}});
}

bool aclNamesUser(const QString& path, unsigned uid)
{
    char buffer[1024];
    const ssize_t size = ::getxattr(native(path).constData(), "system.posix_acl_access", buffer, sizeof buffer);
    // Skips the version word and reads whole 8-byte entries while they fit; a missing attribute,
    // or one larger than the buffer, makes size -1, and the result is false.
    for (ssize_t at = sizeof AclVersion; size > 0 && at + ssize_t(sizeof(AclEntry)) <= size; at += sizeof(AclEntry)) {
        AclEntry entry{};
        std::memcpy(&entry, buffer + at, sizeof entry);
        if (entry.tag == User && entry.id == uid)
            return true;
    }
    return false;
}

bool givenProtectionsAreKept()
{
    return true;
}

bool changeProtection(const QString& path)
{
    return ::chmod(native(path).constData(), 0600) == 0;
}

SmallDisk::SmallDisk(const QString& dir, qint64 bytes)
    : dir_(dir)
{
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0777";
    // Mounting needs the mount privilege; without it mounted_ stays false, and the test skips.
    // mode=0777 opens the tmpfs root to every user.
    mounted_ = ::mount("showflst-test", native(dir).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0;
}

SmallDisk::~SmallDisk()
{
    if (mounted_)
        ::umount2(native(dir_).constData(), MNT_DETACH);
}

bool SmallDisk::makeReadOnly()
{
    // A remount replaces the flags, so nosuid and nodev are given again with read-only.
    return ::mount(nullptr, native(dir_).constData(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}

void SmallDisk::fill(const QString& fileName)
{
    const int fd = ::open(native(dir_ + u'/' + fileName).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const QByteArray block(4096, 'f');
    // The loop ends when write returns 0 or -1, as on a full disk.
    while (fd >= 0 && ::write(fd, block.constData(), std::size_t(block.size())) > 0) {
    }
    // The last page may have taken part of a block: filled byte by byte.
    while (fd >= 0 && ::write(fd, block.constData(), 1) > 0) {
    }
    if (fd >= 0)
        ::close(fd);
}

// A save at work holds its file under an exclusive lock.
HeldAsLiveSave::HeldAsLiveSave(const QString& path)
{
    // A blocking LOCK_EX waits while another process holds the lock. On failure handle_ stays -1,
    // so held() is false; O_CLOEXEC keeps programs the test runs from inheriting the descriptor.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_EX) == 0)
        handle_ = fd;
    else if (fd >= 0)
        ::close(fd);
}

HeldAsLiveSave::~HeldAsLiveSave()
{
    if (handle_ != -1)
        ::close(int(handle_));
}

} // namespace fixture
