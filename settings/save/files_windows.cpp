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
#include <vector>

#include <windows.h>
#include <aclapi.h>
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

// The protection's bytes: a self-relative security descriptor with an owner
// and a DACL.
Protection protectionFrom(PSECURITY_DESCRIPTOR descriptor)
{
    if (!descriptor || !::IsValidSecurityDescriptor(descriptor))
        return {};
    return Protection(QByteArray(static_cast<const char*>(descriptor), int(::GetSecurityDescriptorLength(descriptor))));
}

PSECURITY_DESCRIPTOR descriptorOf(const Protection& protection)
{
    return const_cast<char*>(protection.system().constData());
}

// One of this process's token's SIDs, as the bytes of the SID: the user
// (TokenUser), or the owner it gives the files it makes (TokenOwner: the
// user, or the Administrators group for an elevated administrator). Empty
// where the token cannot be read.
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
        const PSID sid = which == TokenOwner ? reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner
                                             : reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        result = QByteArray(static_cast<const char*>(sid), int(::GetLengthSid(sid)));
    }
    ::CloseHandle(token);
    return result;
}

bool isSid(PSID sid, const QByteArray& expected)
{
    return sid && !expected.isEmpty() && ::EqualSid(sid, PSID(const_cast<char*>(expected.constData())));
}

// The strictest protection a file can have: this user alone, and the
// system, which may read every file anyway.
Protection ownerAlone()
{
    QByteArray user = tokenSid(TokenUser);
    QString owner = QStringLiteral("OW");
    wchar_t* text = nullptr;
    if (!user.isEmpty() && ::ConvertSidToStringSidW(PSID(user.data()), &text)) {
        owner = QString::fromWCharArray(text);
        ::LocalFree(text);
    }
    const QString sddl = QStringLiteral("O:%1D:P(A;;FA;;;%1)(A;;FA;;;SY)").arg(owner);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(sddl), SDDL_REVISION_1, &descriptor, nullptr))
        return {};
    const LocalDescriptor kept(descriptor);
    return protectionFrom(descriptor);
}

Protection protectionOfHandle(HANDLE file)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                          nullptr, nullptr, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return ownerAlone();
    const LocalDescriptor kept(descriptor);
    const Protection protection = protectionFrom(descriptor);
    return protection.isKnown() ? protection : ownerAlone();
}

GENERIC_MAPPING fileMapping()
{
    return {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
}

// The access ACEs of a DACL that apply to the file itself, with generic
// rights mapped to the file's own. A denial of a kind this code does not
// read (object, callback) has no SID here: it stands for a denial of
// everything to everyone. Allowances of those kinds are left out, which
// only narrows what is granted.
struct Grant {
    bool allowed;
    PSID sid;
    ACCESS_MASK mask;
};

std::vector<Grant> grantsOf(PACL dacl)
{
    std::vector<Grant> grants;
    if (!dacl)
        return grants;
    GENERIC_MAPPING mapping = fileMapping();
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace))
            continue;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0)
            continue;
        switch (header->AceType) {
        case ACCESS_ALLOWED_ACE_TYPE:
        case ACCESS_DENIED_ACE_TYPE: {
            auto* access = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            ACCESS_MASK mask = access->Mask;
            ::MapGenericMask(&mask, &mapping);
            grants.push_back({header->AceType == ACCESS_ALLOWED_ACE_TYPE, PSID(&access->SidStart), mask});
            break;
        }
        case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
            break;
        default:
            grants.push_back({false, nullptr, 0});
            break;
        }
    }
    return grants;
}

bool hasUnreadableDenial(const std::vector<Grant>& grants)
{
    return std::any_of(grants.cbegin(), grants.cend(), [](const Grant& grant) { return !grant.sid; });
}

// A DACL of `grants`, denials first, and none of them inherited: the DACL
// of a file protected from its folder's inheritance. The saver, who read the
// values, is granted all access to the file it saves. Call it only where
// hasUnreadableDenial() is false.
std::vector<char> aclOf(const std::vector<Grant>& grants)
{
    QByteArray saver = tokenSid(TokenUser);
    const PSID saverSid = saver.isEmpty() ? nullptr : PSID(saver.data());
    DWORD size = sizeof(ACL) + (saverSid ? DWORD(sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(saverSid)) : 0);
    for (const Grant& grant : grants)
        if (grant.sid)
            size += DWORD(sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(grant.sid));
    std::vector<char> buffer(size);
    auto* acl = reinterpret_cast<PACL>(buffer.data());
    ::InitializeAcl(acl, size, ACL_REVISION);
    for (const Grant& grant : grants)
        if (grant.sid && !grant.allowed)
            ::AddAccessDeniedAceEx(acl, ACL_REVISION, 0, grant.mask, grant.sid);
    if (saverSid)
        ::AddAccessAllowedAceEx(acl, ACL_REVISION, 0, FILE_ALL_ACCESS, saverSid);
    for (const Grant& grant : grants)
        if (grant.sid && grant.allowed && grant.mask != 0 && !(saverSid && ::EqualSid(grant.sid, saverSid)))
            ::AddAccessAllowedAceEx(acl, ACL_REVISION, 0, grant.mask, grant.sid);
    return buffer;
}

// A self-relative security descriptor of `owner` and `dacl`, protected from
// inheritance.
Protection protectedDescriptor(PSID owner, PACL dacl)
{
    SECURITY_DESCRIPTOR absolute{};
    ::InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION);
    ::SetSecurityDescriptorOwner(&absolute, owner, FALSE);
    ::SetSecurityDescriptorDacl(&absolute, TRUE, dacl, FALSE);
    ::SetSecurityDescriptorControl(&absolute, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    DWORD size = 0;
    ::MakeSelfRelativeSD(&absolute, nullptr, &size);
    std::vector<char> relative(size);
    if (!::MakeSelfRelativeSD(&absolute, relative.data(), &size))
        return ownerAlone();
    return Protection(QByteArray(relative.data(), int(size)));
}

struct Parts {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    bool hasDacl = false;
    bool isProtected = false;
};

Parts partsOf(const Protection& protection)
{
    Parts parts;
    const PSECURITY_DESCRIPTOR descriptor = descriptorOf(protection);
    BOOL defaulted = FALSE;
    BOOL present = FALSE;
    ::GetSecurityDescriptorOwner(descriptor, &parts.owner, &defaulted);
    ::GetSecurityDescriptorDacl(descriptor, &present, &parts.dacl, &defaulted);
    parts.hasDacl = present != FALSE;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(descriptor, &control, &revision);
    parts.isProtected = (control & SE_DACL_PROTECTED) != 0;
    return parts;
}

// Enables a privilege the process's token holds but has disabled (an
// administrator's restore privilege, which lets a file be given to another
// owner); nothing where it does not hold it.
void enablePrivilege(const wchar_t* name)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (::LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid))
        ::AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    ::CloseHandle(token);
}

bool isBusy(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

class WindowsFiles final : public SystemFiles {
public:
    Failure failure(Operation operation, int code) const override
    {
        const auto error = DWORD(code);
        switch (operation) {
        case Operation::Create:
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                return {FailureKind::Exists, code};
            if (error == ERROR_ACCESS_DENIED)
                return {FailureKind::Refused, code};
            break;
        case Operation::CreateUnnamed:
        case Operation::GiveName:
            return {FailureKind::Unsupported, code};
        case Operation::OpenExisting:
            if (error == ERROR_ACCESS_DENIED)
                return {FailureKind::Refused, code};
            break;
        case Operation::MoveIntoPlace:
            // Another program holds the old file without delete sharing:
            // Windows says so with a sharing violation or a denied access
            // (Wine with the latter alone).
            if (error == ERROR_ACCESS_DENIED || error == ERROR_USER_MAPPED_FILE)
                return {FailureKind::Busy, code};
            break;
        case Operation::Lock:
            if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER)
                return {FailureKind::NoLocks, code};
            break;
        case Operation::Protect:
            if (error == ERROR_INVALID_OWNER || error == ERROR_PRIVILEGE_NOT_HELD)
                return {FailureKind::OwnerNotKept, code};
            break;
        default:
            break;
        }
        if (isBusy(error))
            return {FailureKind::Busy, code};
        return {FailureKind::Other, code};
    }

    void runUninterrupted(const std::function<void()>& save) override { save(); }

    Failure openFolder(const QString& path, Opened& folder) override
    {
        // The folder as a full path, resolved against the current folder
        // now: renames by handle take full paths.
        const QString absolute = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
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
            const HANDLE target = ::CreateFileW(wide(path), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (target != INVALID_HANDLE_VALUE) {
                BY_HANDLE_FILE_INFORMATION information{};
                if (::GetFileInformationByHandle(target, &information)
                    && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                    entry.protection = protectionOfHandle(target);
                ::CloseHandle(target);
            }
            return {};
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            entry.kind = Entry::Kind::Other;
            entry.inTheWay = Failure(FailureKind::Other, 0, QStringLiteral("同じ名前のフォルダーがあります"));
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
            entry.inTheWay = Failure(FailureKind::Refused, int(ERROR_ACCESS_DENIED),
                                     systemErrorText(ERROR_ACCESS_DENIED)
                                         + QStringLiteral("（読み取り専用のファイルです）"));
            return {};
        }
        const HANDLE file = ::CreateFileW(wide(path), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            entry.protection = ownerAlone();
            return {};
        }
        entry.protection = protectionOfHandle(file);
        ::CloseHandle(file);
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
        // No sharing: until it is closed, nobody else may open the new file
        // to read, write, rename or remove it. The creator is given the
        // access it asks for whatever the folder's inheritance says; that
        // includes setting the DACL and the owner.
        const QString path = pathOf(folder, name);
        constexpr DWORD Access = GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC | WRITE_OWNER;
        const HANDLE created = ::CreateFileW(wide(path), Access, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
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

    // Held with no sharing since its creation, the file cannot have been
    // renamed or removed by anyone else.
    Failure checkNamed(NativeHandle, const QString&, NativeHandle, bool& named) override
    {
        named = true;
        return {};
    }

    Failure protect(NativeHandle file, const Protection& protection, NewFileOwner owner) override
    {
        const Parts wanted = partsOf(protection);
        const HANDLE handle = handleOf(file);
        if (owner == NewFileOwner::ReplacedFilesOwner && wanted.owner) {
            // The replaced file's owner, where it is another than this
            // process gives new files (an administrator saving a user's
            // file, which the restore privilege allows).
            PSID current = nullptr;
            PSECURITY_DESCRIPTOR currentDescriptor = nullptr;
            const DWORD read = ::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &current, nullptr,
                                                 nullptr, nullptr, &currentDescriptor);
            if (read != ERROR_SUCCESS)
                return failure(Operation::Protect, int(read));
            const LocalDescriptor kept(currentDescriptor);
            if (!::EqualSid(current, wanted.owner)) {
                enablePrivilege(SE_RESTORE_NAME);
                const DWORD error = ::SetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, wanted.owner,
                                                      nullptr, nullptr, nullptr);
                if (error != ERROR_SUCCESS)
                    return error == ERROR_ACCESS_DENIED ? Failure(FailureKind::OwnerNotKept, int(error))
                                                        : failure(Operation::Protect, int(error));
            }
        }
        DWORD flags = DACL_SECURITY_INFORMATION;
        std::vector<char> explicitAcl;
        PACL dacl = wanted.hasDacl ? wanted.dacl : nullptr;
        if (owner == NewFileOwner::ReplacedFilesOwner && !wanted.isProtected) {
            // The replaced file's own entries, and its folder's inheritance,
            // which is this file's folder too.
            flags |= UNPROTECTED_DACL_SECURITY_INFORMATION;
        } else {
            // Protected from the folder's inheritance: a file elsewhere, or
            // one that was, is no more readable here than it was there.
            flags |= PROTECTED_DACL_SECURITY_INFORMATION;
            if (dacl) {
                const std::vector<Grant> grants = grantsOf(dacl);
                if (hasUnreadableDenial(grants))
                    return protect(file, ownerAlone(), NewFileOwner::Saver);
                explicitAcl = aclOf(grants);
                dacl = reinterpret_cast<PACL>(explicitAcl.data());
            }
        }
        const DWORD error = ::SetSecurityInfo(handle, SE_FILE_OBJECT, flags, nullptr, nullptr, dacl, nullptr);
        return error == ERROR_SUCCESS ? Failure() : failure(Operation::Protect, int(error));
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

    Protection stricter(const Protection& one, const Protection& other) const override
    {
        if (one == other)
            return one;
        const Parts first = partsOf(one);
        const Parts second = partsOf(other);
        // No DACL at all lets everyone do anything: the other one holds.
        const bool firstGrantsAll = !first.hasDacl || !first.dacl;
        const bool secondGrantsAll = !second.hasDacl || !second.dacl;
        if (firstGrantsAll && secondGrantsAll)
            return protectedDescriptor(first.owner, nullptr);
        const std::vector<Grant> firstGrants = grantsOf(firstGrantsAll ? second.dacl : first.dacl);
        const std::vector<Grant> secondGrants = grantsOf(secondGrantsAll ? first.dacl : second.dacl);
        // Every denial of either; each grant of the first as far as the
        // second grants it to the same account.
        std::vector<Grant> result;
        for (const std::vector<Grant>* grants : {&firstGrants, &secondGrants})
            for (const Grant& grant : *grants)
                if (!grant.allowed)
                    result.push_back(grant);
        for (const Grant& grant : firstGrants) {
            if (!grant.allowed)
                continue;
            ACCESS_MASK alsoGranted = 0;
            for (const Grant& candidate : secondGrants)
                if (candidate.allowed && ::EqualSid(candidate.sid, grant.sid))
                    alsoGranted |= candidate.mask;
            result.push_back({true, grant.sid, grant.mask & alsoGranted});
        }
        // A denial that could not be read denies everything to everyone.
        if (hasUnreadableDenial(result))
            return ownerAlone();
        std::vector<char> acl = aclOf(result);
        return protectedDescriptor(first.owner, reinterpret_cast<PACL>(acl.data()));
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
        if (::SetFileInformationByHandle(handleOf(file), FileRenameInfoEx, rename, DWORD(buffer.size())))
            return {};
        const DWORD error = ::GetLastError();
        if (error == ERROR_ACCESS_DENIED)
            return whyReplacingIsDenied(target);
        if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION)
            return failure(Operation::MoveIntoPlace, int(error));
        rename->Flags = 0;
        rename->ReplaceIfExists = TRUE;
        if (::SetFileInformationByHandle(handleOf(file), FileRenameInfo, rename, DWORD(buffer.size())))
            return {};
        if (::GetLastError() == ERROR_ACCESS_DENIED)
            return whyReplacingIsDenied(target);
        return lastFailure(Operation::MoveIntoPlace);
    }

    // The rename is made durable through the handle of the renamed file.
    Failure syncAfterMove(NativeHandle file, NativeHandle) override
    {
        return ::FlushFileBuffers(handleOf(file)) ? Failure() : lastFailure(Operation::SyncAfterMove);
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
            return {FailureKind::Other, 0, QStringLiteral("通常のファイルではありません")};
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
            return {FailureKind::Other, 0, QStringLiteral("開いている間に別のファイルに置き換えられました")};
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
            return {FailureKind::Other, 0, QStringLiteral("保存の残したファイルではありません")};
        return {};
    }

    Failure openForReading(const QString& path, Opened& file, bool& regular) override
    {
        // Shares reading, writing and replacing: the open never stands in
        // the way of another program.
        const QString native = QDir::toNativeSeparators(path);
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

    Protection protectionOf(NativeHandle file, const QString&) override { return protectionOfHandle(handleOf(file)); }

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

    // Where a rename by handle is refused: another program holding the old
    // file (a sharing violation when it is opened for deletion) is waited
    // for; the folder or the file refusing the change (access denied even
    // then) sends the save in place.
    Failure whyReplacingIsDenied(const QString& target) const
    {
        const HANDLE probe = ::CreateFileW(wide(target), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (probe != INVALID_HANDLE_VALUE) {
            ::CloseHandle(probe);
            return {FailureKind::Busy, int(ERROR_ACCESS_DENIED)};
        }
        return ::GetLastError() == ERROR_ACCESS_DENIED ? Failure(FailureKind::Refused, int(ERROR_ACCESS_DENIED))
                                                       : Failure(FailureKind::Busy, int(ERROR_ACCESS_DENIED));
    }

    static bool isSameFile(HANDLE one, HANDLE other)
    {
        BY_HANDLE_FILE_INFORMATION first{};
        BY_HANDLE_FILE_INFORMATION second{};
        return ::GetFileInformationByHandle(one, &first) && ::GetFileInformationByHandle(other, &second)
            && first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh
            && first.nFileIndexLow == second.nFileIndexLow;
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
    // no handle takes.
    mutable std::mutex foldersMutex_;
    QHash<NativeHandle, QString> folders_;
    NativeHandle nextFolder_ = -2;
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
