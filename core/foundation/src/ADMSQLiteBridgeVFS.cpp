// The compressed file system registered with SQLite.
#include "core/foundation/ADMSQLiteBridgeVFS.h"

#include <cstring>
#include <mutex>

#include "core/foundation/ADMSQLiteBridgeFile.h"
#include "core/foundation/KPWLog.h"
#include "platform/foundation/Format.h"

// One "debug2" line per call when logging is on; buffers appear by address only.
#define DM_VFS_TRACE(...)                                                          \
    do {                                                                           \
        if (DMIsLoggingEnabled()) KPWLog(kKPWLogDebug2, "%@", platform::formatC(__VA_ARGS__)); \
    } while (0)

namespace {

// Registers a file system with SQLite that opens databases through the gzip shim and leaves the
// other work to an existing parent file system. SQLite calls the C functions in gDescriptor; these
// find the shared instance through pAppData, and its methods call the parent. Registration has to
// come before a connection names this file system, and it fills in the sizes SQLite uses to
// allocate file records. Unregistering clears the instance and its parent again.
std::mutex gRegistrationMutex;  // guards registration and the descriptor's fields

// Null while the file system is not registered, which is why the callbacks test it.
ADMSQLiteBridgeVFS* owner(sqlite3_vfs* vfs) { return static_cast<ADMSQLiteBridgeVFS*>(vfs->pAppData); }

int DMSQLiteBridgeVFSOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out) {
    // Opening has to fail without an owner, because SQLITE_OK would promise SQLite a usable file
    // record.
    if (!owner(vfs)) return SQLITE_ERROR;
    return owner(vfs)->openVFS(vfs, name, file, flags, out);
}
int DMSQLiteBridgeVFSDelete(sqlite3_vfs* vfs, const char* name, int syncDir) {
    return owner(vfs) ? owner(vfs)->deleteVFS(vfs, name, syncDir) : SQLITE_OK;
}
int DMSQLiteBridgeVFSAccess(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
    return owner(vfs) ? owner(vfs)->accessVFS(vfs, name, flags, result) : SQLITE_OK;
}
int DMSQLiteBridgeVFSFullPathname(sqlite3_vfs* vfs, const char* path, int n, char* out) {
    return owner(vfs) ? owner(vfs)->fullPathnameVFS(vfs, path, n, out) : SQLITE_OK;
}
void* DMSQLiteBridgeVFSDlOpen(sqlite3_vfs* vfs, const char* path) {
    return owner(vfs) ? owner(vfs)->dlOpenVFS(vfs, path) : nullptr;
}
void DMSQLiteBridgeVFSDlError(sqlite3_vfs* vfs, int n, char* error) {
    if (owner(vfs)) owner(vfs)->dlErrorVFS(vfs, n, error);
}
// The declaration reads as a function returning a pointer to a function without arguments, the
// shape SQLite expects of xDlSym.
void (*DMSQLiteBridgeVFSDlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
    return owner(vfs) ? owner(vfs)->dlSymVFS(vfs, handle, symbol) : nullptr;
}
void DMSQLiteBridgeVFSDlClose(sqlite3_vfs* vfs, void* handle) {
    if (owner(vfs)) owner(vfs)->dlCloseVFS(vfs, handle);
}
int DMSQLiteBridgeVFSRandomness(sqlite3_vfs* vfs, int n, char* out) {
    return owner(vfs) ? owner(vfs)->randomnessVFS(vfs, n, out) : SQLITE_OK;
}
int DMSQLiteBridgeVFSSleep(sqlite3_vfs* vfs, int us) { return owner(vfs) ? owner(vfs)->sleepVfs(vfs, us) : SQLITE_OK; }
int DMSQLiteBridgeVFSCurrentTime(sqlite3_vfs* vfs, double* t) {
    return owner(vfs) ? owner(vfs)->currentTimeVFS(vfs, t) : SQLITE_OK;
}
int DMSQLiteBridgeVFSGetLastError(sqlite3_vfs*, int, char*) { return 0; }
// Belongs to version 2 of the interface, and the three system-call functions below to version 3; a
// descriptor of version 1 is not asked for them.
int DMSQLiteBridgeVFSCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64*) { return 0; }
int DMSQLiteBridgeVFSSetSystemCall(sqlite3_vfs*, const char*, sqlite3_syscall_ptr) { return 0; }
sqlite3_syscall_ptr DMSQLiteBridgeVFSGetSystemCall(sqlite3_vfs*, const char*) { return nullptr; }
const char* DMSQLiteBridgeVFSNextSystemCall(sqlite3_vfs*, const char*) { return nullptr; }

// Not const, since registration writes to it and SQLite links it into its list through pNext.
// SQLite keeps the pointer, so the object must have static lifetime. The initializers go by
// position.
sqlite3_vfs gDescriptor = {
    1,                     // iVersion: current time is asked as a double
    0,                     // szOsFile: set at registration
    0,                     // mxPathname: set at registration
    nullptr,               // pNext
    kDMCompressedVFSName,  // zName
    nullptr,               // pAppData: the shared instance while registered
    DMSQLiteBridgeVFSOpen,
    DMSQLiteBridgeVFSDelete,
    DMSQLiteBridgeVFSAccess,
    DMSQLiteBridgeVFSFullPathname,
    DMSQLiteBridgeVFSDlOpen,
    DMSQLiteBridgeVFSDlError,
    DMSQLiteBridgeVFSDlSym,
    DMSQLiteBridgeVFSDlClose,
    DMSQLiteBridgeVFSRandomness,
    DMSQLiteBridgeVFSSleep,
    DMSQLiteBridgeVFSCurrentTime,
    DMSQLiteBridgeVFSGetLastError,
    DMSQLiteBridgeVFSCurrentTimeInt64,
    DMSQLiteBridgeVFSSetSystemCall,
    DMSQLiteBridgeVFSGetSystemCall,
    DMSQLiteBridgeVFSNextSystemCall,
};

}  // namespace

ADMSQLiteBridgeVFS& ADMSQLiteBridgeVFS::sharedInstance() {
    // Created once on first use and not destroyed at exit, so callbacks that run late in shutdown
    // still find it.
    static ADMSQLiteBridgeVFS* instance = new ADMSQLiteBridgeVFS();  // lives for the process
    return *instance;
}

sqlite3_vfs* ADMSQLiteBridgeVFS::vfs() { return &gDescriptor; }

// A null name makes sqlite3_vfs_find return SQLite's default file system, which becomes the
// parent.
int ADMSQLiteBridgeVFS::registerVFS() { return registerWithParentVFS(nullptr); }

int ADMSQLiteBridgeVFS::registerWithParentVFS(const char* parentName) {
    std::lock_guard<std::mutex> guard(gRegistrationMutex);
    // A repeated registration succeeds without effect, even with another parent name: the first
    // parent stays until unregisterVFS().
    if (gDescriptor.pAppData) return SQLITE_OK;
    sqlite3_vfs* parent = sqlite3_vfs_find(parentName);
    // Being its own parent would make the forwarded calls recurse without end.
    if (!parent || parent == &gDescriptor) return SQLITE_ERROR;
    // SQLite allocates this many bytes per file, room for our header and the parent's record
    // behind it. With a header of 32 and a parent size of 120 it would be 152.
    gDescriptor.szOsFile = ADMSQLiteBridgeFile::descriptorSizeWithParentSize(parent->szOsFile);
    gDescriptor.mxPathname = parent->mxPathname;
    ADMSQLiteBridgeVFS& shared = sharedInstance();
    shared.setParent(parent);
    // Instance and parent are in place before SQLite learns of the descriptor, since another
    // thread may use it as soon as it is listed. A failed registration takes both back.
    gDescriptor.pAppData = &shared;
    // The 0 keeps this from becoming the default file system, so a connection must ask for it by
    // name.
    const int rc = sqlite3_vfs_register(&gDescriptor, 0);
    if (rc != SQLITE_OK) {
        gDescriptor.pAppData = nullptr;
        shared.setParent(nullptr);
    }
    return rc;
}

void ADMSQLiteBridgeVFS::unregisterVFS() {
    std::lock_guard<std::mutex> guard(gRegistrationMutex);
    if (!gDescriptor.pAppData) return;
    // Removed from SQLite's list first, so that new opens no longer find it when the fields are
    // cleared. Databases using it should be closed beforehand, as their callbacks would find no
    // owner.
    sqlite3_vfs_unregister(&gDescriptor);
    gDescriptor.pAppData = nullptr;
    sharedInstance().setParent(nullptr);
}

int ADMSQLiteBridgeVFS::openVFS(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* resultFlags) {
    DM_VFS_TRACE("VFS => open {vfs: %p; name: %s; file: %p; flags: %i; oflags: %p}", static_cast<void*>(vfs),
                 name ? name : "(null)", static_cast<void*>(file), flags, static_cast<void*>(resultFlags));
    if (!parent_ || !file) return SQLITE_ERROR;
    auto* record = reinterpret_cast<DMSQLiteBridgeFileRecord*>(file);
    // SQLite calls close after a failed open if the methods are set, and the record's memory may
    // hold leftovers. Both fields are therefore cleared before the steps that can fail.
    record->base.pMethods = nullptr;
    record->shim = nullptr;
    std::unique_ptr<ADMGZipSecuredFile> shim =
        ADMGZipSecuredFile::create(ADMSQLiteBridgeFile::parentRecord(file), parent_);
    if (!shim) return SQLITE_ERROR;
    const int rc = shim->openWithName(name, flags, resultFlags);
    // Returning destroys the shim, as the unique_ptr still owns it.
    if (rc != SQLITE_OK) return rc;  // record keeps no methods: the engine will not call close
    record->base.pMethods = ADMSQLiteBridgeFile::fileVTable();
    // Ownership passes to the record, and DMSQLiteBridgeFileClose deletes the shim later.
    record->shim = shim.release();
    return SQLITE_OK;
}

int ADMSQLiteBridgeVFS::deleteVFS(sqlite3_vfs* vfs, const char* name, int syncDir) {
    DM_VFS_TRACE("VFS => delete {vfs: %p; name: %s; sync: %d}", static_cast<void*>(vfs), name ? name : "(null)", syncDir);
    // The parent gets its own descriptor instead of vfs, because its functions look up their data
    // there. The other forwards do the same.
    return parent_ ? parent_->xDelete(parent_, name, syncDir) : SQLITE_OK;
}
int ADMSQLiteBridgeVFS::accessVFS(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
    DM_VFS_TRACE("VFS => access {vfs: %p; name: %s; flags: %i; result: %p}", static_cast<void*>(vfs),
                 name ? name : "(null)", flags, static_cast<void*>(result));
    return parent_ ? parent_->xAccess(parent_, name, flags, result) : SQLITE_OK;
}
int ADMSQLiteBridgeVFS::fullPathnameVFS(sqlite3_vfs* vfs, const char* path, int n, char* out) {
    DM_VFS_TRACE("VFS => fullPathname {vfs: %p; length: %i;}", static_cast<void*>(vfs), n);
    // The buffer is large enough for the parent's paths because mxPathname was copied from it at
    // registration.
    return parent_ ? parent_->xFullPathname(parent_, path, n, out) : SQLITE_OK;
}
void* ADMSQLiteBridgeVFS::dlOpenVFS(sqlite3_vfs* vfs, const char* path) {
    DM_VFS_TRACE("VFS => dlOpen {vfs: %p; path: %s;}", static_cast<void*>(vfs), path ? path : "(null)");
    return parent_ ? parent_->xDlOpen(parent_, path) : nullptr;
}
void ADMSQLiteBridgeVFS::dlErrorVFS(sqlite3_vfs* vfs, int n, char* error) {
    DM_VFS_TRACE("VFS => dlError {vfs: %p; length: %i;}", static_cast<void*>(vfs), n);
    if (parent_) parent_->xDlError(parent_, n, error);
}
void (*ADMSQLiteBridgeVFS::dlSymVFS(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
    DM_VFS_TRACE("VFS => dlSym {vfs: %p; handle: %p; symbol: %s}", static_cast<void*>(vfs), handle, symbol ? symbol : "(null)");
    return parent_ ? parent_->xDlSym(parent_, handle, symbol) : nullptr;
}
void ADMSQLiteBridgeVFS::dlCloseVFS(sqlite3_vfs* vfs, void* handle) {
    DM_VFS_TRACE("VFS => dlClose {vfs: %p; handle: %p;}", static_cast<void*>(vfs), handle);
    if (parent_) parent_->xDlClose(parent_, handle);
}
int ADMSQLiteBridgeVFS::randomnessVFS(sqlite3_vfs* vfs, int n, char* out) {
    DM_VFS_TRACE("VFS => randomness {vfs: %p; length: %i;}", static_cast<void*>(vfs), n);
    // SQLite reads this result as the number of bytes produced, so the 0 of SQLITE_OK means none
    // when there is no parent.
    return parent_ ? parent_->xRandomness(parent_, n, out) : SQLITE_OK;
}
int ADMSQLiteBridgeVFS::sleepVfs(sqlite3_vfs* vfs, int us) {
    DM_VFS_TRACE("VFS => sleep {vfs: %p; time: %i;}", static_cast<void*>(vfs), us);
    return parent_ ? parent_->xSleep(parent_, us) : SQLITE_OK; }
int ADMSQLiteBridgeVFS::currentTimeVFS(sqlite3_vfs* vfs, double* t) {
    DM_VFS_TRACE("VFS => currentTime {vfs: %p; time: %p;}", static_cast<void*>(vfs), static_cast<void*>(t));
    // The time is a Julian day number as a double, the form SQLite asks for from a version 1 file
    // system.
    return parent_ ? parent_->xCurrentTime(parent_, t) : SQLITE_OK;
}
