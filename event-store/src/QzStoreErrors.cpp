// SQLite results to the store's platform error codes.
#include "event-store/QzStoreErrors.h"

#include <sqlite3.h>

#include <cerrno>

platform::Error QzStoreError(long long code, std::string description) {
    return platform::Error::withDescription(std::string(kQzCocoaErrorDomain), code, std::move(description));
}

// Each result carries the caller's context and SQLite's text for the extended code. The errno only
// refines open and I/O failures; the other cases go by the SQLite code alone.
platform::Error QzErrorFromSQLite(int extendedResult, int systemErrno, bool atSave, std::string_view context) {
    std::string what = std::string(context) + ": " + sqlite3_errstr(extendedResult);
    // The low byte of an extended code is its primary code: SQLITE_IOERR_WRITE is 778, and 778 &
    // 0xFF gives 10, SQLITE_IOERR. The switch therefore catches the extended variants too.
    int primary = extendedResult & 0xFF;
    auto permission = [&] {
        platform::Error e = QzStoreError(QzStoreErrorPermission, what);
        e.setUnderlying(QzStoreError(QzStoreErrorWriteNoPermission, what));
        return e;
    };
    switch (primary) {
    case SQLITE_CANTOPEN:
        if (systemErrno == ENOENT) return QzStoreError(atSave ? QzStoreErrorSaveFileMissing : QzStoreErrorFileMissing, what);
        if (systemErrno == EACCES || systemErrno == EPERM || systemErrno == EROFS) return permission();
        if (systemErrno == ELOOP) return QzStoreError(QzStoreErrorFileCorrupt, what);
        // An open failure with any other errno, zero included, is reported as a permission error.
        return permission();
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return permission();
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return QzStoreError(QzStoreErrorFileCorrupt, what);
    case SQLITE_CONSTRAINT:
        return platform::Error::withDescription(std::string(kQzSQLiteErrorDomain), QzStoreErrorConstraint, what);
    case SQLITE_FULL:
        return platform::Error::withDescription(std::string(kQzSQLiteErrorDomain), QzStoreErrorDiskFull, what);
    case SQLITE_IOERR:
        // This test must stay ahead of the permission one: a failed write counts as a full disk
        // whatever errno says.
        if (extendedResult == SQLITE_IOERR_WRITE || systemErrno == ENOSPC || systemErrno == EDQUOT)
            return platform::Error::withDescription(std::string(kQzSQLiteErrorDomain), QzStoreErrorDiskFull, what);
        if (systemErrno == EACCES || systemErrno == EPERM || systemErrno == EROFS) return permission();
        break;
    default: break;
    }
    // Unmapped results keep the full extended code, so the detail above the low byte survives.
    return platform::Error::withDescription(std::string(kQzSQLiteErrorDomain), extendedResult, what);
}
