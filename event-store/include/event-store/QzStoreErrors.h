// The platform error codes the store layer reports, and the table from SQLite results to them.
#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/Error.h"

// Domains of the codes below; the coordinator maps errors by code.
inline constexpr std::string_view kQzCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr std::string_view kQzSQLiteErrorDomain = "NSSQLiteErrorDomain";

inline constexpr long long QzStoreErrorPermission = 256;       // read, write or mode problem (513 under it)
inline constexpr long long QzStoreErrorFileCorrupt = 259;      // not a store of the current model, or not a plain file
inline constexpr long long QzStoreErrorFileMissing = 260;      // the store file is missing when opened
inline constexpr long long QzStoreErrorWriteNoPermission = 513;  // the underlying error of a permission problem
inline constexpr long long QzStoreErrorSaveFileMissing = 134030; // the store file went away before a save
inline constexpr long long QzStoreErrorConstraint = 19;        // a uniqueness or other constraint failed
inline constexpr long long QzStoreErrorDiskFull = 778;         // the disk is full or a write failed
inline constexpr long long QzStoreErrorVersionConflict = 133020;  // a saved event's stored version moved on

// The platform error for an SQLite result (extended code) and the system errno behind it.
// BUSY and LOCKED never get here: the accessor waits them out. atSave picks 134030 over
// 260 for a missing file.
platform::Error QzErrorFromSQLite(int extendedResult, int systemErrno, bool atSave, std::string_view context);

// An error of the Cocoa domain with a description.
platform::Error QzStoreError(long long code, std::string description);
