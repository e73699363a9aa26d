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
#include <unistd.h>

namespace fixture {

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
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

bool makeFifo(const QString& path)
{
    return ::mkfifo(native(path).constData(), 0600) == 0;
}

bool makeSocket(const QString& path)
{
    const QByteArray name = native(path);
    sockaddr_un address{};
    if (std::size_t(name.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound;
}

bool giveToAnotherUser(const QString& path)
{
    return ::geteuid() == 0 && ::chown(native(path).constData(), 65534, 65534) == 0;
}

SmallDisk::SmallDisk(const QString& dir, qint64 bytes)
    : dir_(dir)
{
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0777";
    mounted_ = ::mount("showflst-test", native(dir).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0;
}

SmallDisk::~SmallDisk()
{
    if (mounted_)
        ::umount2(native(dir_).constData(), MNT_DETACH);
}

bool SmallDisk::makeReadOnly()
{
    return ::mount(nullptr, native(dir_).constData(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}

void SmallDisk::fill(const QString& fileName)
{
    const int fd = ::open(native(dir_ + u'/' + fileName).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const QByteArray block(4096, 'f');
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
