// ADMSQLiteBridgeVFS: the SQLite file system "com.qz.kpw.vfs.compressed" that
// reads gzip-compressed, scrambled database files without unpacking them to disk.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <cstdint>
#include <memory>

#include <sqlite3.h>

inline constexpr const char* kDMCompressedVFSName = "com.qz.kpw.vfs.compressed";

// Contract:
// - One descriptor and one shared instance per process; registration is
//   idempotent and thread-safe (guarded by a class-wide mutex).
// - The file system is registered beside the default one, never as default.
//   Open it by passing kDMCompressedVFSName as sqlite3_open_v2's zVfs.
// - Every file opened through it is opened by the parent too (locking and the
//   other calls act on the real file) and read through ADMGZipSecuredFile.
// - Calls other than open go to the parent; before registration they answer 0.
class ADMSQLiteBridgeVFS {
public:
    // registerWithParentVFS(nullptr).
    static int registerVFS();
    // Registers once per process over the named parent (nullptr: the default
    // file system). SQLITE_OK when registered or already registered,
    // SQLITE_ERROR when the parent does not exist, else the engine's code.
    static int registerWithParentVFS(const char* parentName);
    // Removes the file system from the engine when registered.
    static void unregisterVFS();

    static ADMSQLiteBridgeVFS& sharedInstance();
    // The descriptor handed to the engine.
    static sqlite3_vfs* vfs();

    ADMSQLiteBridgeVFS(const ADMSQLiteBridgeVFS&) = delete;
    ADMSQLiteBridgeVFS& operator=(const ADMSQLiteBridgeVFS&) = delete;

    // One per engine call; vfs is this file system's descriptor.
    int openVFS(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* resultFlags);
    int deleteVFS(sqlite3_vfs* vfs, const char* name, int syncDir);
    int accessVFS(sqlite3_vfs* vfs, const char* name, int flags, int* result);
    int fullPathnameVFS(sqlite3_vfs* vfs, const char* path, int pathLength, char* resultPath);
    void* dlOpenVFS(sqlite3_vfs* vfs, const char* path);
    void dlErrorVFS(sqlite3_vfs* vfs, int byte, char* error);
    void (*dlSymVFS(sqlite3_vfs* vfs, void* handle, const char* symbol))(void);
    void dlCloseVFS(sqlite3_vfs* vfs, void* handle);
    int randomnessVFS(sqlite3_vfs* vfs, int byte, char* buffer);
    int sleepVfs(sqlite3_vfs* vfs, int microseconds);
    int currentTimeVFS(sqlite3_vfs* vfs, double* time);

    // The parent file system (not owned); nullptr while unregistered.
    sqlite3_vfs* parent() const { return parent_; }
    void setParent(sqlite3_vfs* parent) { parent_ = parent; }

private:
    ADMSQLiteBridgeVFS() = default;
    sqlite3_vfs* parent_ = nullptr;
};

DM_EXPORT_END
