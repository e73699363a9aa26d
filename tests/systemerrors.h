#pragma once

// The error codes each system gives for what the fault tables make happen,
// by their meaning, so that one table runs against either system's
// primitives with the codes that system really gives.

#include <QList>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#endif

struct SystemError {
    const char* name;
    int code;
};

#ifdef Q_OS_WIN
#define SHOWFLST_SYSTEM_ERROR(name) SystemError{#name, int(name)}
// Failures that leave nothing to try but to report them.
inline const QList<SystemError> PlainFailures = {
    SHOWFLST_SYSTEM_ERROR(ERROR_DISK_FULL),
    SHOWFLST_SYSTEM_ERROR(ERROR_IO_DEVICE),
    SHOWFLST_SYSTEM_ERROR(ERROR_HANDLE_DISK_FULL),
};
inline const SystemError DiskFull = SHOWFLST_SYSTEM_ERROR(ERROR_DISK_FULL);
inline const SystemError AccessDenied = SHOWFLST_SYSTEM_ERROR(ERROR_ACCESS_DENIED);
// A file may not be given another owner by this process.
inline const SystemError ProtectionNotKept = SHOWFLST_SYSTEM_ERROR(ERROR_INVALID_OWNER);
// The folder of a path does not exist.
inline const SystemError MissingFolder = SHOWFLST_SYSTEM_ERROR(ERROR_PATH_NOT_FOUND);
// Another program holds the lock the saves and readers agree on.
inline const SystemError LockHeld = SHOWFLST_SYSTEM_ERROR(ERROR_LOCK_VIOLATION);
// Another program holds the file itself open.
inline const QList<SystemError> FileHeld = {
    SHOWFLST_SYSTEM_ERROR(ERROR_SHARING_VIOLATION),
};
// The file system has no byte-range locks.
inline const QList<SystemError> NoLocks = {
    SHOWFLST_SYSTEM_ERROR(ERROR_NOT_SUPPORTED),
    SHOWFLST_SYSTEM_ERROR(ERROR_INVALID_FUNCTION),
};
#else
#define SHOWFLST_SYSTEM_ERROR(name) SystemError{#name, name}
inline const QList<SystemError> PlainFailures = {
    SHOWFLST_SYSTEM_ERROR(ENOSPC),
    SHOWFLST_SYSTEM_ERROR(EIO),
    SHOWFLST_SYSTEM_ERROR(EDQUOT),
    SHOWFLST_SYSTEM_ERROR(EFBIG),
};
inline const SystemError DiskFull = SHOWFLST_SYSTEM_ERROR(ENOSPC);
inline const SystemError AccessDenied = SHOWFLST_SYSTEM_ERROR(EACCES);
inline const SystemError ProtectionNotKept = SHOWFLST_SYSTEM_ERROR(EPERM);
inline const SystemError MissingFolder = SHOWFLST_SYSTEM_ERROR(ENOENT);
inline const SystemError LockHeld = SHOWFLST_SYSTEM_ERROR(EWOULDBLOCK);
// POSIX systems never refuse an open because another program has the file open.
inline const QList<SystemError> FileHeld = {};
inline const QList<SystemError> NoLocks = {
    SHOWFLST_SYSTEM_ERROR(ENOLCK),
    SHOWFLST_SYSTEM_ERROR(EOPNOTSUPP),
};
#endif
#undef SHOWFLST_SYSTEM_ERROR
