/*
 * Makes the same fixtures on Windows and under Wine, and tells the two apart by whether Wine's own
 * exports are found at run time. Under Wine, symbolic links and the small disk need the host:
 * runOnHost runs a Unix command on the paths hostPath gives, then judges success by polling the
 * Windows side, since neither way of running it reports an exit status. On Windows, links use the
 * Win32 calls. The POSIX-only and other-user fixtures return false or empty, so those tests skip.
 * changeProtection sets a DACL, and HeldAsLiveSave holds the file open with no sharing.
 */
#include "fixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

namespace fixture {

namespace {

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

bool exists(const QString& path)
{
    return ::GetFileAttributesW(wide(native(path))) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

QString hostPath(const QString& path)
{
    using UnixFileName = char*(__cdecl*)(const wchar_t*);
    // The export is looked up at run time; Windows has none, so the result is empty there, and
    // callers use that emptiness as the test for Wine.
    const auto unixFileName = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixFileName)
        return {};
    char* unixPath = unixFileName(wide(native(path)));
    if (!unixPath)
        return {};
    // The returned buffer comes from the process heap and is freed here once it has been copied.
    const QString result = QString::fromLocal8Bit(unixPath);
    ::HeapFree(::GetProcessHeap(), 0, unixPath);
    return result;
}

namespace {

// Under Wine: the Windows name of the host's path `path`; empty elsewhere.
QString windowsPathOfHost(const QString& path)
{
    using DosFileName = wchar_t*(__cdecl*)(const char*);
    const auto dosFileName = reinterpret_cast<DosFileName>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (!dosFileName)
        return {};
    wchar_t* dosPath = dosFileName(path.toLocal8Bit().constData());
    if (!dosPath)
        return {};
    const QString result = QString::fromWCharArray(dosPath);
    ::HeapFree(::GetProcessHeap(), 0, dosPath);
    return result;
}

// Hands the command to tests/host_commands.sh, which serves the folder
// that SHOWFLST_HOST_COMMANDS names; false where there is none.
bool askTheHost(const QString& command)
{
    // Empty when the variable is unset or when this is not Wine, and then no request is written.
    const QString folder = windowsPathOfHost(qEnvironmentVariable("SHOWFLST_HOST_COMMANDS"));
    if (folder.isEmpty())
        return false;
    static int requests = 0;
    // The process id and a counter within the process give each request its own name, such as
    // 1234-1 and then 1234-2.
    const QString name = QDir(folder).filePath(QStringLiteral("%1-%2").arg(::GetCurrentProcessId()).arg(++requests));
    QFile request(name + QStringLiteral(".part"));
    if (!request.open(QIODevice::WriteOnly) || request.write(command.toLocal8Bit()) < 0)
        return false;
    request.close();
    // Written under .part and renamed only when complete, so a file ending in .cmd always holds
    // its whole command.
    return request.rename(name + QStringLiteral(".cmd"));
}

bool startOnHost(const QString& command)
{
    // CreateProcessW may write into the command line, so it gets a writable copy.
    QString line = command;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &process))
        return false;
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return true;
}

} // namespace

bool runOnHost(const QString& command, const std::function<bool()>& done)
{
    // The server is tried first; the command is started through Wine only where no server is named
    // or the request could not be written.
    if (!askTheHost(command) && !startOnHost(command))
        return false;
    // done is checked every 50 ms for up to 10 seconds, and before each deadline check, so a quick
    // success returns at once.
    const QDeadlineTimer deadline(10'000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        ::Sleep(50);
    }
    return true;
}

// Under Wine, the host's symbolic link, which Wine shows as the file it
// leads to; on Windows, Windows' own, where the process may make one
// (developer mode, or the privilege).
bool makeSymbolicLink(const QString& target, const QString& link)
{
    const QString hostTarget = hostPath(target);
    const QString hostLink = hostPath(link);
    // An empty host path means Windows: the flag lets developer mode make the link without the
    // privilege. Note that the Win32 call takes the link first and the target second.
    if (hostTarget.isEmpty() || hostLink.isEmpty())
        return ::CreateSymbolicLinkW(wide(native(link)), wide(native(target)),
                                     SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    return runOnHost(QStringLiteral("/bin/ln -s \"%1\" \"%2\"").arg(hostTarget, hostLink),
                     [&] { return QFileInfo(link).isSymLink() || exists(link); });
}

bool linksShowAsLinks()
{
    // The temp folder has a host path only under Wine.
    return hostPath(QDir::tempPath()).isEmpty();
}

bool makeHardLink(const QString& target, const QString& link)
{
    return ::CreateHardLinkW(wide(native(link)), wide(native(target)), nullptr);
}

QString endlessDevice()
{
    return {};
}

bool makeFifo(const QString&)
{
    return false;
}

bool makeSocket(const QString&)
{
    return false;
}

// Windows has other users, but making one and acting as him needs an
// administrator's rights and a password; Wine has one user alone.
bool canActAsAnotherUser()
{
    return false;
}

bool giveToAnotherUser(const QString&)
{
    return false;
}

bool anotherUserCanRead(const QString&)
{
    return false;
}

bool denyAnotherUser(const QString&)
{
    return false;
}

bool givenProtectionsAreKept()
{
    // ntdll exports wine_get_version only under Wine.
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
}

bool changeProtection(const QString& path)
{
    // Its owner alone, protected from the folder's inheritance.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1, &descriptor,
                                                                nullptr))
        return false;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    // The descriptor is freed only after the DACL, which points into it, has been applied.
    const DWORD done = ::SetNamedSecurityInfoW(const_cast<wchar_t*>(wide(native(path))), SE_FILE_OBJECT,
                                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                               nullptr, nullptr, dacl, nullptr);
    ::LocalFree(descriptor);
    return done == ERROR_SUCCESS;
}

SmallDisk::SmallDisk(const QString& dir, qint64 bytes)
    : dir_(dir)
{
    const QString host = hostPath(dir);
    // The mount counts as done once the folder's total size is 1024 × 1024 bytes or less. A
    // request for more than that never passes, so runOnHost gives up after 10 seconds and mounted_
    // stays false.
    const auto isSmall = [this] {
        ULARGE_INTEGER total{};
        return ::GetDiskFreeSpaceExW(wide(native(dir_)), nullptr, &total, nullptr) && total.QuadPart <= 1024 * 1024;
    };
    mounted_ = !host.isEmpty()
            && runOnHost(QStringLiteral("/bin/mount -t tmpfs -o size=%1 showflst-test \"%2\"").arg(bytes).arg(host),
                         isSmall);
}

SmallDisk::~SmallDisk()
{
    if (!mounted_)
        return;
    // umount -l detaches lazily; the wait ends once the folder's disk is again larger than 1 MiB.
    runOnHost(QStringLiteral("/bin/umount -l \"%1\"").arg(hostPath(dir_)), [this] {
        ULARGE_INTEGER total{};
        return ::GetDiskFreeSpaceExW(wide(native(dir_)), nullptr, &total, nullptr) && total.QuadPart > 1024 * 1024;
    });
}

bool SmallDisk::makeReadOnly()
{
    return false;
}

void SmallDisk::fill(const QString& fileName)
{
    QFile filler(dir_ + u'/' + fileName);
    if (!filler.open(QIODevice::WriteOnly))
        return;
    const QByteArray block(4096, 'f');
    // Each flush pushes QFile's buffer to the file, so a full disk shows up in this loop. Once
    // whole blocks stop fitting, single bytes fill what is left.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    while (filler.write("f", 1) == 1 && filler.flush()) {
    }
}

// A save at work holds its file open, shared with no one.
HeldAsLiveSave::HeldAsLiveSave(const QString& path)
{
    // Share mode 0 refuses every other open of the file while this handle lives. OPEN_EXISTING
    // leaves handle_ at -1 for a missing file, so held() is false.
    const HANDLE file = ::CreateFileW(wide(native(path)), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        handle_ = reinterpret_cast<std::intptr_t>(file);
}

HeldAsLiveSave::~HeldAsLiveSave()
{
    if (handle_ != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

} // namespace fixture
