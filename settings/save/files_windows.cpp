// The settings file's primitives on Windows: wide-character Win32 calls
// throughout, so that any folder name works, whatever the ANSI code page. A
// new file is held with no sharing at all from its creation, so that no one
// else may open, rename or write it, and is renamed through its own handle.

#include "files.h"

#include "errors.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <windows.h>
#include <aclapi.h>
#include <restartmanager.h>
#include <sddl.h>

namespace {

HANDLE handleOf(NativeHandle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

NativeHandle nativeOf(HANDLE handle)
{
    return reinterpret_cast<NativeHandle>(handle);
}

const wchar_t* wide(const QString& text)
{
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

// `path` as a full path for the wide-character calls, resolved against the
// current folder now. A long one takes the \\?\ prefix, so that a path
// over MAX_PATH works without the system-wide long-path setting; a folder's
// path leaves room for the names a save makes in it.
QString systemPath(const QString& path)
{
    constexpr qsizetype Room = MAX_PATH - 12 - 32;
    const QString full = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    if (full.size() < Room || full.startsWith(QStringLiteral("\\\\?\\")))
        return full;
    if (full.startsWith(QStringLiteral("\\\\")))
        return QStringLiteral("\\\\?\\UNC\\") + full.mid(2);
    return QStringLiteral("\\\\?\\") + full;
}

// Readers and a rewrite in place agree through a lock on one byte far past
// any real content: Windows locks are mandatory, and a lock on the content
// itself would make other programs' reads fail.
constexpr DWORD LockOffsetHigh = 0x7fffffff;

// The attributes a new file carries over from the file it replaces.
constexpr DWORD CarriedAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The rename by handle of Windows 10 1709 and later: POSIX semantics replace
// a name that others hold open with delete sharing. Declared here, for the
// cross compiler's headers may lack them.
constexpr auto FileRenameInfoEx = FILE_INFO_BY_HANDLE_CLASS(22);
constexpr DWORD RenameReplaceIfExists = 0x1;
constexpr DWORD RenamePosixSemantics = 0x2;

// FILE_RENAME_INFO, with the flags of FileRenameInfoEx beside its boolean.
struct RenameInformation {
    union {
        BOOLEAN ReplaceIfExists;
        DWORD Flags;
    };
    HANDLE RootDirectory;
    DWORD FileNameLength;
    WCHAR FileName[1];
};

// A security descriptor that LocalFree releases.
struct LocalDeleter {
    void operator()(void* memory) const { ::LocalFree(memory); }
};
using LocalDescriptor = std::unique_ptr<void, LocalDeleter>;

// One of this process's token's SIDs, as the bytes of the SID: the user
// (TokenUser), the owner it gives the files it makes (TokenOwner: the user,
// or the Administrators group for an elevated administrator), or its
// primary group (TokenPrimaryGroup). Empty where the token cannot be read.
QByteArray tokenSid(TOKEN_INFORMATION_CLASS which)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    ::GetTokenInformation(token, which, nullptr, 0, &size);
    std::vector<char> buffer(size);
    QByteArray result;
    if (size > 0 && ::GetTokenInformation(token, which, buffer.data(), size, &size)) {
        PSID sid = nullptr;
        if (which == TokenOwner)
            sid = reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
        else if (which == TokenPrimaryGroup)
            sid = reinterpret_cast<TOKEN_PRIMARY_GROUP*>(buffer.data())->PrimaryGroup;
        else
            sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        result = QByteArray(static_cast<const char*>(sid), int(::GetLengthSid(sid)));
    }
    ::CloseHandle(token);
    return result;
}

bool isSid(PSID sid, const QByteArray& expected)
{
    return sid && !expected.isEmpty() && ::EqualSid(sid, PSID(const_cast<char*>(expected.constData())));
}

QString sidText(const QByteArray& sid)
{
    wchar_t* text = nullptr;
    if (sid.isEmpty() || !::ConvertSidToStringSidW(PSID(const_cast<char*>(sid.constData())), &text))
        return {};
    QString result = QString::fromWCharArray(text);
    ::LocalFree(text);
    return result;
}

// The parts of a security descriptor that say who may read a file.
struct SecurityParts {
    PSID owner = nullptr;
    PSID group = nullptr;
    PACL dacl = nullptr; // null with `hasDacl`: no DACL at all, which lets everyone in
    bool hasDacl = false;
    bool isProtected = false; // the DACL takes nothing from the folder's inheritance
};

// The parts of `descriptor`; a Win32 error where they cannot be read.
DWORD partsOf(PSECURITY_DESCRIPTOR descriptor, SecurityParts& parts)
{
    BOOL defaulted = FALSE;
    BOOL present = FALSE;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!::GetSecurityDescriptorOwner(descriptor, &parts.owner, &defaulted)
        || !::GetSecurityDescriptorGroup(descriptor, &parts.group, &defaulted)
        || !::GetSecurityDescriptorDacl(descriptor, &present, &parts.dacl, &defaulted)
        || !::GetSecurityDescriptorControl(descriptor, &control, &revision))
        return ::GetLastError();
    parts.hasDacl = present != FALSE;
    parts.isProtected = (control & SE_DACL_PROTECTED) != 0;
    return ERROR_SUCCESS;
}

// The protection of `parts` in one form, whatever form the system gave them
// in: a self-relative descriptor of the owner, the group, the DACL and its
// protected state, and nothing else, so that two are equal exactly where
// they say the same.
DWORD protectionFrom(const SecurityParts& parts, Protection& protection)
{
    SECURITY_DESCRIPTOR absolute{};
    if (!::InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION)
        || !::SetSecurityDescriptorOwner(&absolute, parts.owner, FALSE)
        || !::SetSecurityDescriptorGroup(&absolute, parts.group, FALSE)
        || !::SetSecurityDescriptorDacl(&absolute, parts.hasDacl, parts.dacl, FALSE)
        || !::SetSecurityDescriptorControl(&absolute, SE_DACL_PROTECTED, parts.isProtected ? SE_DACL_PROTECTED : 0))
        return ::GetLastError();
    DWORD size = 0;
    ::MakeSelfRelativeSD(&absolute, nullptr, &size);
    std::vector<char> relative(size);
    if (size == 0 || !::MakeSelfRelativeSD(&absolute, relative.data(), &size))
        return ::GetLastError();
    protection = Protection(QByteArray(relative.data(), int(size)));
    return ERROR_SUCCESS;
}

// Whether this is Wine. Wine keeps no protection it is given: it turns a
// DACL into the host's permissions by a mapping of its own, wider than the
// file the DACL came from (a 0600 file's DACL comes out 0770; an owner-only
// DACL 0775, or 0750 given at creation), and reads a DACL back from those
// permissions by another mapping, which shows no group at all, so that what
// a file got cannot even be read back.
bool runsUnderWine()
{
    static const bool wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

// While it lives, the process's token has the privilege `name` enabled,
// where it holds it; then the privilege is as it was before.
class PrivilegeEnabled {
public:
    explicit PrivilegeEnabled(const wchar_t* name)
    {
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token_))
            return;
        TOKEN_PRIVILEGES wanted{};
        wanted.PrivilegeCount = 1;
        wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        DWORD size = 0;
        adjusted_ = ::LookupPrivilegeValueW(nullptr, name, &wanted.Privileges[0].Luid)
                 && ::AdjustTokenPrivileges(token_, FALSE, &wanted, sizeof previous_, &previous_, &size)
                 && ::GetLastError() == ERROR_SUCCESS;
    }
    ~PrivilegeEnabled()
    {
        if (adjusted_)
            ::AdjustTokenPrivileges(token_, FALSE, &previous_, 0, nullptr, nullptr);
        if (token_)
            ::CloseHandle(token_);
    }
    PrivilegeEnabled(const PrivilegeEnabled&) = delete;
    PrivilegeEnabled& operator=(const PrivilegeEnabled&) = delete;

private:
    HANDLE token_ = nullptr;
    TOKEN_PRIVILEGES previous_{};
    bool adjusted_ = false;
};

class WindowsFiles final : public SystemFiles {
public:
    FailureKind kindOf(Operation operation, int code) const override
    {
        const auto error = DWORD(code);
        switch (operation) {
        case Operation::Create:
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                return FailureKind::Exists;
            if (error == ERROR_ACCESS_DENIED)
                return FailureKind::Refused;
            break;
        case Operation::CreateUnnamed:
        case Operation::GiveName:
            return FailureKind::Unsupported;
        case Operation::OpenExisting:
        case Operation::MoveIntoPlace:
            // Denied for want of rights (a rename that moveIntoPlace tells
            // from a held file by asking again): in place may still work.
            if (error == ERROR_ACCESS_DENIED)
                return FailureKind::Refused;
            // A file mapped into another program's memory cannot be
            // replaced until it lets go, as with a sharing violation.
            if (error == ERROR_USER_MAPPED_FILE)
                return FailureKind::Busy;
            break;
        case Operation::Lock:
            if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER)
                return FailureKind::NoLocks;
            break;
        case Operation::GiveProtection:
            // Another owner than this process may give (without the restore
            // privilege), or a file system that keeps no security.
            if (error == ERROR_INVALID_OWNER || error == ERROR_PRIVILEGE_NOT_HELD || error == ERROR_ACCESS_DENIED
                || error == ERROR_NOT_SUPPORTED)
                return FailureKind::ProtectionNotKept;
            break;
        default:
            break;
        }
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
            return FailureKind::Busy;
        return FailureKind::Other;
    }

    void runUninterrupted(const std::function<void()>& save) override { save(); }

    Failure openFolder(const QString& path, Opened& folder) override
    {
        // The folder as a full path, resolved against the current folder
        // now: renames by handle take full paths.
        const QString absolute = systemPath(path);
        const std::lock_guard lock(foldersMutex_);
        const NativeHandle id = nextFolder_--;
        folders_.insert(id, absolute);
        folder = Opened(*this, id);
        return {};
    }

    Failure inspect(NativeHandle folder, const QString& name, Entry& entry) override
    {
        const QString path = pathOf(folder, name);
        entry = {};
        const DWORD attributes = ::GetFileAttributesW(wide(path));
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = ::GetLastError();
            return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Failure()
                                                                                  : failure(Operation::Inspect, int(error));
        }
        // Only name surrogates (symbolic links, junctions) lead elsewhere;
        // other reparse points (cloud placeholders, deduplicated files)
        // are the files themselves.
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && isNameSurrogate(path)) {
            entry.kind = Entry::Kind::Link;
            return {};
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            entry.kind = Entry::Kind::Other;
            entry.inTheWay = Failure::because(QStringLiteral("同じ名前のフォルダーがあります"));
            return {};
        }
        entry.kind = Entry::Kind::Regular;
        entry.attributes = attributes;
        // An encrypted file would lose its encryption to a new file made
        // beside it: it keeps its content where it is.
        entry.keepsItsContentInPlace = (attributes & FILE_ATTRIBUTE_ENCRYPTED) != 0;
        // Windows refuses to replace a read-only file, and so does this
        // program wherever it runs (Wine would allow it): the attribute says
        // the file is not to be changed.
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            entry.inTheWay = failure(Operation::Inspect, ERROR_ACCESS_DENIED,
                                     systemErrorText(ERROR_ACCESS_DENIED) + QStringLiteral("（読み取り専用のファイルです）"));
            return {};
        }
        // Which file it is and who may read it, both from the one open file.
        const HANDLE file = ::CreateFileW(wide(path), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            if (!identify(nativeOf(file), entry.identity)) {
                static_cast<void>(protectionOf(nativeOf(file), entry.protection));
                entry.ownedBySaver = isOwnedByThisUser(file);
            }
            ::CloseHandle(file);
        }
        return {};
    }

    Failure listNames(NativeHandle folder, const QString& name, QStringList& names) override
    {
        names.clear();
        WIN32_FIND_DATAW found{};
        const QString pattern = pathOf(folder, u'.' + name + QStringLiteral(".saving-*"));
        const HANDLE search = ::FindFirstFileExW(wide(pattern), FindExInfoBasic, &found, FindExSearchNameMatch,
                                                 nullptr, 0);
        if (search == INVALID_HANDLE_VALUE)
            return {};
        do
            names.append(QString::fromWCharArray(found.cFileName));
        while (::FindNextFileW(search, &found));
        ::FindClose(search);
        return {};
    }

    Failure create(NativeHandle folder, const QString& name, bool, Opened& file) override
    {
        // Shared for reading and writing alone: once it has the settings
        // file's name, readers open it (and holdForSync() opens it again for
        // its last sync), but until it is closed nobody else may rename or
        // remove it, and no other save's sweep, which asks for it unshared,
        // may take it. The creator is given the access it asks for whatever
        // the folder's inheritance says; that includes setting the DACL and
        // the owner.
        const QString path = pathOf(folder, name);
        constexpr DWORD Access = GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC | WRITE_OWNER;
        const HANDLE created = ::CreateFileW(wide(path), Access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (created == INVALID_HANDLE_VALUE)
            return lastFailure(Operation::Create);
        file = Opened(*this, nativeOf(created));
        return {};
    }

    Failure createUnnamed(NativeHandle, bool, Opened&) override
    {
        return failure(Operation::CreateUnnamed, ERROR_NOT_SUPPORTED);
    }

    Failure giveName(NativeHandle, NativeHandle, const QString&) override
    {
        return failure(Operation::GiveName, ERROR_NOT_SUPPORTED);
    }

    // Held without delete sharing since its creation, the file cannot have
    // been renamed or removed by anyone else.
    Failure checkNamed(NativeHandle, const QString&, NativeHandle, bool& named) override
    {
        named = true;
        return {};
    }

    // The owner, the group and the DACL whole, with its protected state: an
    // inheriting DACL takes the folder's inheritable entries anew, as the
    // file it stands for did in the same folder. Another owner than this
    // process gives its files needs the restore privilege, which is enabled
    // for that call alone.
    Failure giveProtection(NativeHandle file, const Protection& protection) override
    {
        if (runsUnderWine())
            return failure(Operation::GiveProtection, ERROR_NOT_SUPPORTED);
        SecurityParts wanted;
        auto* descriptor = const_cast<char*>(protection.system().constData());
        if (!::IsValidSecurityDescriptor(descriptor))
            return failure(Operation::GiveProtection, ERROR_INVALID_SECURITY_DESCR);
        if (const DWORD error = partsOf(descriptor, wanted))
            return failure(Operation::GiveProtection, int(error));
        const DWORD flags = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION
                          | (wanted.isProtected ? PROTECTED_DACL_SECURITY_INFORMATION
                                                : UNPROTECTED_DACL_SECURITY_INFORMATION);
        const bool ownOwner = isSid(wanted.owner, tokenSid(TokenUser)) || isSid(wanted.owner, tokenSid(TokenOwner));
        std::optional<PrivilegeEnabled> restore;
        if (!ownOwner)
            restore.emplace(SE_RESTORE_NAME);
        const DWORD error = ::SetSecurityInfo(handleOf(file), SE_FILE_OBJECT, flags, wanted.owner, wanted.group,
                                              wanted.hasDacl ? wanted.dacl : nullptr, nullptr);
        return error == ERROR_SUCCESS ? Failure() : failure(Operation::GiveProtection, int(error));
    }

    // This user alone, and the system, which may read every file anyway;
    // the user's primary group.
    Protection privateProtection() const override
    {
        const QString user = sidText(tokenSid(TokenUser));
        const QString group = sidText(tokenSid(TokenPrimaryGroup));
        if (user.isEmpty() || group.isEmpty())
            return {};
        const QString sddl = QStringLiteral("O:%1G:%2D:P(A;;FA;;;%1)(A;;FA;;;SY)").arg(user, group);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(sddl), SDDL_REVISION_1, &descriptor, nullptr))
            return {};
        const LocalDescriptor kept(descriptor);
        SecurityParts parts;
        Protection protection;
        if (partsOf(descriptor, parts) != ERROR_SUCCESS || protectionFrom(parts, protection) != ERROR_SUCCESS)
            return {};
        return protection;
    }

    // The archive attribute, always, so that backups take the changed file;
    // hidden, system and not indexed from the file it replaces.
    Failure carryAttributes(NativeHandle file, const Entry& replaced) override
    {
        FILE_BASIC_INFO basic{};
        const DWORD carried = replaced.kind == Entry::Kind::Regular ? DWORD(replaced.attributes) & CarriedAttributes : 0;
        basic.FileAttributes = FILE_ATTRIBUTE_ARCHIVE | carried;
        if (!::SetFileInformationByHandle(handleOf(file), FileBasicInfo, &basic, sizeof basic))
            return lastFailure(Operation::CarryAttributes);
        return {};
    }

    // Renames the file through its own handle. With POSIX semantics a name
    // that others hold open with delete sharing is replaced too; where the
    // system or file system lacks them, the plain rename by handle.
    Failure moveIntoPlace(NativeHandle file, NativeHandle folder, const QString&, const QString& name) override
    {
        const QString target = pathOf(folder, name);
        const DWORD nameBytes = DWORD(target.size() * sizeof(wchar_t));
        std::vector<char> buffer(sizeof(RenameInformation) + nameBytes);
        auto* rename = reinterpret_cast<RenameInformation*>(buffer.data());
        rename->RootDirectory = nullptr;
        rename->FileNameLength = nameBytes;
        std::memcpy(rename->FileName, target.utf16(), nameBytes);
        rename->Flags = RenameReplaceIfExists | RenamePosixSemantics;
        // The lock that kept other saves' sweeps off goes first: the new
        // file, held without delete sharing, is safe from them, and once it
        // has the name, readers would wait for the lock.
        OVERLAPPED at{};
        at.OffsetHigh = LockOffsetHigh;
        ::UnlockFileEx(handleOf(file), 0, 1, 0, &at);
        if (::SetFileInformationByHandle(handleOf(file), FileRenameInfoEx, rename, DWORD(buffer.size())))
            return {};
        const DWORD error = ::GetLastError();
        if (error == ERROR_ACCESS_DENIED)
            return whyReplacingIsDenied(file, target);
        if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION)
            return failure(Operation::MoveIntoPlace, int(error));
        rename->Flags = 0;
        rename->ReplaceIfExists = TRUE;
        if (::SetFileInformationByHandle(handleOf(file), FileRenameInfo, rename, DWORD(buffer.size())))
            return {};
        if (::GetLastError() == ERROR_ACCESS_DENIED)
            return whyReplacingIsDenied(file, target);
        return lastFailure(Operation::MoveIntoPlace);
    }

    // The new file opened again for writing alone, sharing everything: the
    // handle that renamed it, with its delete access, refuses readers that
    // do not share deleting, and goes as soon as the rename is done.
    Failure holdForSync(NativeHandle file, Opened& held) override
    {
        const HANDLE reopened = ::ReOpenFile(handleOf(file), GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
        if (reopened == INVALID_HANDLE_VALUE)
            return lastFailure(Operation::HoldForSync);
        held = Opened(*this, nativeOf(reopened));
        return {};
    }

    // The rename is made durable through a handle of the renamed file.
    Failure syncAfterMove(NativeHandle file, NativeHandle) override
    {
        return ::FlushFileBuffers(handleOf(file)) ? Failure() : lastFailure(Operation::SyncAfterMove);
    }

    // The programs that hold the file, as the Restart Manager names them.
    QStringList holders(const QString& path) override
    {
        DWORD session = 0;
        WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
        if (::RmStartSession(&session, 0, key) != ERROR_SUCCESS)
            return {};
        QStringList names;
        const QString native = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
        LPCWSTR files[] = {wide(native)};
        UINT needed = 0;
        UINT count = 0;
        DWORD reasons = 0;
        if (::RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS
            && ::RmGetList(session, &needed, &count, nullptr, &reasons) == ERROR_MORE_DATA && needed > 0) {
            std::vector<RM_PROCESS_INFO> processes(needed);
            count = needed;
            if (::RmGetList(session, &needed, &count, processes.data(), &reasons) == ERROR_SUCCESS)
                for (UINT i = 0; i < count; ++i)
                    names.append(QString::fromWCharArray(processes[i].strAppName));
        }
        ::RmEndSession(session);
        names.removeDuplicates();
        return names;
    }

    // Removes the file by its handle, and only while it still has the name:
    // a rename reported as failed may still have taken place, and then the
    // file is the settings file itself.
    Failure remove(NativeHandle, const QString& name, NativeHandle file) override
    {
        std::vector<char> buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
        auto* named = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
        if (!::GetFileInformationByHandleEx(handleOf(file), FileNameInfo, named, DWORD(buffer.size())))
            return lastFailure(Operation::Remove);
        const QString current = QString::fromWCharArray(named->FileName, int(named->FileNameLength / sizeof(wchar_t)));
        if (!current.endsWith(u'\\' + name, Qt::CaseInsensitive))
            return {};
        FILE_DISPOSITION_INFO dispose{};
        dispose.DeleteFile = TRUE;
        if (!::SetFileInformationByHandle(handleOf(file), FileDispositionInfo, &dispose, sizeof dispose))
            return lastFailure(Operation::Remove);
        return {};
    }

    Failure openExisting(NativeHandle folder, const QString& name, Opened& file) override
    {
        const QString path = pathOf(folder, name);
        constexpr DWORD Access = GENERIC_READ | GENERIC_WRITE | READ_CONTROL;
        constexpr DWORD Sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        // The name itself first, so that a link is never written through.
        const HANDLE opened = ::CreateFileW(wide(path), Access, Sharing, nullptr, OPEN_EXISTING,
                                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (opened == INVALID_HANDLE_VALUE)
            return lastFailure(Operation::OpenExisting);
        file = Opened(*this, nativeOf(opened));
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!::GetFileInformationByHandleEx(opened, FileAttributeTagInfo, &tag, sizeof tag))
            return lastFailure(Operation::OpenExisting);
        if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
            || ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag.ReparseTag)))
            return Failure::because(QStringLiteral("通常のファイルではありません"));
        if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
            return {};
        // Another reparse point (a cloud placeholder, a deduplicated file)
        // is the file itself, whose content is reached by opening it the
        // usual way: opened again so, and it must be the same file.
        const HANDLE content = ::CreateFileW(wide(path), Access, Sharing, nullptr, OPEN_EXISTING, 0, nullptr);
        if (content == INVALID_HANDLE_VALUE)
            return lastFailure(Operation::OpenExisting);
        Opened reopened(*this, nativeOf(content));
        if (!isSameFile(opened, content))
            return Failure::because(QStringLiteral("開いている間に別のファイルに置き換えられました"));
        file = std::move(reopened);
        return {};
    }

    Failure claimLeftover(NativeHandle folder, const QString& name, Opened& file) override
    {
        // A live save holds its file with no sharing: the open fails with a
        // sharing violation. One that succeeds holds the file in turn.
        const HANDLE opened = ::CreateFileW(wide(pathOf(folder, name)), DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES, 0,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (opened == INVALID_HANDLE_VALUE)
            return lastFailure(Operation::ClaimLeftover);
        file = Opened(*this, nativeOf(opened));
        // A save's own file: a plain file (no reparse point) with one name,
        // owned as this process owns what it makes.
        FILE_ATTRIBUTE_TAG_INFO tag{};
        FILE_STANDARD_INFO standard{};
        if (!::GetFileInformationByHandleEx(opened, FileAttributeTagInfo, &tag, sizeof tag)
            || !::GetFileInformationByHandleEx(opened, FileStandardInfo, &standard, sizeof standard))
            return lastFailure(Operation::ClaimLeftover);
        if ((tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0
            || standard.NumberOfLinks != 1 || !isOwnedByThisUser(opened))
            return Failure::because(QStringLiteral("保存の残したファイルではありません"));
        return {};
    }

    Failure openForReading(const QString& path, Opened& file, bool& regular) override
    {
        // Shares reading, writing and replacing: the open never stands in
        // the way of another program.
        const QString native = systemPath(path);
        constexpr DWORD Sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        HANDLE opened = ::CreateFileW(wide(native), GENERIC_READ | READ_CONTROL, Sharing, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (opened == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED)
            opened = ::CreateFileW(wide(native), GENERIC_READ, Sharing, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        regular = false;
        if (opened == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME)
                return {};
            return failure(Operation::OpenForReading, int(error));
        }
        Opened held(*this, nativeOf(opened));
        // Only a regular file on a disk is read: a folder, a pipe or a device
        // of that name counts as no file.
        BY_HANDLE_FILE_INFORMATION information{};
        if (::GetFileType(opened) != FILE_TYPE_DISK || !::GetFileInformationByHandle(opened, &information)
            || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return {};
        file = std::move(held);
        regular = true;
        return {};
    }

    Failure identify(NativeHandle file, FileIdentity& identity) override
    {
        if (Failure failed = identityOf(handleOf(file), identity))
            return failure(Operation::Identify, failed.code());
        return {};
    }

    Failure protectionOf(NativeHandle file, Protection& protection) override
    {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        const DWORD error = ::GetSecurityInfo(handleOf(file), SE_FILE_OBJECT,
                                              OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION
                                                  | DACL_SECURITY_INFORMATION,
                                              nullptr, nullptr, nullptr, nullptr, &descriptor);
        if (error != ERROR_SUCCESS)
            return failure(Operation::ProtectionOf, int(error));
        const LocalDescriptor kept(descriptor);
        SecurityParts parts;
        if (const DWORD failed = partsOf(descriptor, parts))
            return failure(Operation::ProtectionOf, int(failed));
        if (const DWORD failed = protectionFrom(parts, protection))
            return failure(Operation::ProtectionOf, int(failed));
        return {};
    }

    Failure tryLock(NativeHandle file, LockKind kind) override
    {
        OVERLAPPED at{};
        at.OffsetHigh = LockOffsetHigh;
        const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (kind == LockKind::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
        return ::LockFileEx(handleOf(file), flags, 0, 1, 0, &at) ? Failure() : lastFailure(Operation::Lock);
    }

    // One WriteFile for the whole content, so that a kill can split only
    // what the system itself splits; continued only where it wrote less.
    Failure write(NativeHandle file, const QList<QByteArrayView>& pieces, qint64 offset, qint64& written) override
    {
        QByteArray joined;
        QByteArrayView content;
        if (pieces.size() == 1) {
            content = pieces.first();
        } else {
            for (const QByteArrayView piece : pieces)
                joined.append(piece);
            content = joined;
        }
        written = 0;
        while (written < content.size()) {
            OVERLAPPED at{};
            const quint64 position = quint64(offset + written);
            at.Offset = DWORD(position & 0xffffffffu);
            at.OffsetHigh = DWORD(position >> 32);
            const DWORD chunk = DWORD(std::min<qint64>(content.size() - written, qint64{1} << 30));
            DWORD wrote = 0;
            if (!::WriteFile(handleOf(file), content.data() + written, chunk, &wrote, &at))
                return lastFailure(Operation::Write);
            if (wrote == 0)
                return failure(Operation::Write, ERROR_WRITE_FAULT);
            written += wrote;
        }
        return {};
    }

    Failure read(NativeHandle file, qint64 offset, qint64 length, QByteArray& bytes) override
    {
        bytes.resize(length);
        qint64 done = 0;
        while (done < length) {
            OVERLAPPED at{};
            const quint64 position = quint64(offset + done);
            at.Offset = DWORD(position & 0xffffffffu);
            at.OffsetHigh = DWORD(position >> 32);
            const DWORD chunk = DWORD(std::min<qint64>(length - done, qint64{1} << 30));
            DWORD count = 0;
            if (!::ReadFile(handleOf(file), bytes.data() + done, chunk, &count, &at)) {
                if (::GetLastError() == ERROR_HANDLE_EOF)
                    break;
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
        LARGE_INTEGER size{};
        if (!::GetFileSizeEx(handleOf(file), &size))
            return lastFailure(Operation::Length);
        length = size.QuadPart;
        return {};
    }

    Failure setLength(NativeHandle file, qint64 length) override
    {
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = length;
        if (!::SetFileInformationByHandle(handleOf(file), FileEndOfFileInfo, &end, sizeof end))
            return lastFailure(Operation::SetLength);
        return {};
    }

    Failure flush(NativeHandle file) override
    {
        return ::FlushFileBuffers(handleOf(file)) ? Failure() : lastFailure(Operation::Flush);
    }

    Failure close(NativeHandle handle) override
    {
        // The lock is let go before the handle, as Windows asks: closing a
        // handle may release its locks only some time later, and readers and
        // saves would find the file busy meanwhile. (Nothing happens where
        // the handle holds no lock.)
        OVERLAPPED at{};
        at.OffsetHigh = LockOffsetHigh;
        {
            const std::lock_guard lock(foldersMutex_);
            if (folders_.remove(handle) > 0)
                return {};
            deniedBecause_.remove(handle);
        }
        ::UnlockFileEx(handleOf(handle), 0, 1, 0, &at);
        return ::CloseHandle(handleOf(handle)) ? Failure() : lastFailure(Operation::Close);
    }

private:
    Failure lastFailure(Operation operation) const { return failure(operation, int(::GetLastError())); }

    QString pathOf(NativeHandle folder, const QString& name) const
    {
        const std::lock_guard lock(foldersMutex_);
        return folders_.value(folder) + u'\\' + name;
    }

    // A rename by handle answers ERROR_ACCESS_DENIED both where another
    // program holds the old file (Wine; and Windows before 10 1709 for a
    // holder that shares deleting) and where the folder or the file refuses
    // the change. Asked again by opening the old file for deletion: a
    // refusal there means no right; a sharing violation, or no refusal at
    // all, means the file is held. The answer is the system code that says
    // which, classified as any other. The question is asked once for the
    // new file `file`: opening the old file for deletion stands, for that
    // moment, in the way of readers that do not share deleting.
    Failure whyReplacingIsDenied(NativeHandle file, const QString& target)
    {
        const std::lock_guard lock(foldersMutex_);
        auto known = deniedBecause_.constFind(file);
        if (known == deniedBecause_.cend()) {
            const HANDLE probe = ::CreateFileW(wide(target), DELETE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            const DWORD error = probe == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
            if (probe != INVALID_HANDLE_VALUE)
                ::CloseHandle(probe);
            known = deniedBecause_.insert(file, error == ERROR_ACCESS_DENIED ? ERROR_ACCESS_DENIED
                                                                            : ERROR_SHARING_VIOLATION);
        }
        return failure(Operation::MoveIntoPlace, int(*known));
    }

    static bool isSameFile(HANDLE one, HANDLE other)
    {
        FileIdentity first;
        FileIdentity second;
        return !identityOf(one, first) && !identityOf(other, second) && first == second;
    }

    // Which file the open file is: its volume and its file ID, the 128-bit
    // one where the file system gives it.
    static Failure identityOf(HANDLE file, FileIdentity& identity)
    {
        QByteArray bytes;
        FILE_ID_INFO id{};
        if (::GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id)) {
            bytes.append(reinterpret_cast<const char*>(&id.VolumeSerialNumber), sizeof id.VolumeSerialNumber);
            bytes.append(reinterpret_cast<const char*>(&id.FileId), sizeof id.FileId);
        } else {
            BY_HANDLE_FILE_INFORMATION information{};
            if (!::GetFileInformationByHandle(file, &information))
                return {FailureKind::Other, int(::GetLastError())};
            const quint64 volume = information.dwVolumeSerialNumber;
            const quint64 index = (quint64(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
            bytes.append(reinterpret_cast<const char*>(&volume), sizeof volume);
            bytes.append(reinterpret_cast<const char*>(&index), sizeof index);
        }
        identity = FileIdentity(bytes);
        return {};
    }

    static bool isNameSurrogate(const QString& path)
    {
        const HANDLE link = ::CreateFileW(wide(path), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (link == INVALID_HANDLE_VALUE)
            return true; // a reparse point that cannot be looked into is not written through
        FILE_ATTRIBUTE_TAG_INFO tag{};
        const bool surrogate = !::GetFileInformationByHandleEx(link, FileAttributeTagInfo, &tag, sizeof tag)
                            || IsReparseTagNameSurrogate(tag.ReparseTag);
        ::CloseHandle(link);
        return surrogate;
    }

    static bool isOwnedByThisUser(HANDLE file)
    {
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                              &descriptor)
            != ERROR_SUCCESS)
            return false;
        const LocalDescriptor kept(descriptor);
        return isSid(owner, tokenSid(TokenUser)) || isSid(owner, tokenSid(TokenOwner));
    }

    // Folders have no handle here, only their full path, named by an id that
    // no handle takes. And why a new file's rename was denied, once asked.
    mutable std::mutex foldersMutex_;
    QHash<NativeHandle, QString> folders_;
    NativeHandle nextFolder_ = -2;
    QHash<NativeHandle, DWORD> deniedBecause_;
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

SystemFiles& systemFiles()
{
    static WindowsFiles files;
    return files;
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
