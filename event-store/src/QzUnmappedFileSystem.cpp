/*
 * Registers an SQLite VFS that passes file work on to the default VFS below it while withholding
 * the means to map files. Opening a file builds a small wrapper with the inner VFS's own file
 * object right behind it in the same memory block. Calls on the file then reach the forwarding
 * functions, which fetch the inner object and call its method. Layers are kept in a map under a
 * mutex, one for each VFS found as the default, and are created on first request.
 */
#include "QzUnmappedFileSystem.h"

#include <sqlite3.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

// SQLite keeps pointers to vfs and to the characters of name after registration, so a Layer must
// neither move nor die; the map holds it by unique_ptr for that reason.
struct Layer {
    sqlite3_vfs vfs;
    sqlite3_vfs* inner;
    std::string name;
};

struct UnmappedFile {
    // This has to be the first member: SQLite hands back a sqlite3_file pointer, which real()
    // casts to the whole struct.
    sqlite3_file base;
    sqlite3_file* real;  // the inner layer's file, right behind this one
};

sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<UnmappedFile*>(f)->real; }
sqlite3_vfs* inner(sqlite3_vfs* v) { return static_cast<Layer*>(v->pAppData)->inner; }

int fileClose(sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); }
int fileRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return real(f)->pMethods->xRead(real(f), b, n, o); }
int fileWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    return real(f)->pMethods->xWrite(real(f), b, n, o);
}
int fileTruncate(sqlite3_file* f, sqlite3_int64 s) { return real(f)->pMethods->xTruncate(real(f), s); }
int fileSync(sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); }
int fileSize(sqlite3_file* f, sqlite3_int64* s) { return real(f)->pMethods->xFileSize(real(f), s); }
int fileLock(sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); }
int fileUnlock(sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); }
int fileCheckReserved(sqlite3_file* f, int* r) { return real(f)->pMethods->xCheckReservedLock(real(f), r); }
int fileControl(sqlite3_file* f, int op, void* arg) {
    if (op == SQLITE_FCNTL_MMAP_SIZE) return SQLITE_NOTFOUND;  // nothing is ever mapped
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int fileSectorSize(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int fileDevice(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }

// Version 1: no shared memory, no fetch of mapped pages.
const sqlite3_io_methods kMethods = {1,           fileClose,   fileRead,     fileWrite,         fileTruncate,
                                     fileSync,    fileSize,    fileLock,     fileUnlock,        fileCheckReserved,
                                     fileControl, fileSectorSize, fileDevice, nullptr,          nullptr,
                                     nullptr,     nullptr,     nullptr,      nullptr};

int layerOpen(sqlite3_vfs* v, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    auto* file = reinterpret_cast<UnmappedFile*>(f);
    // The space behind the wrapper exists because szOsFile asks SQLite for both sizes together.
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    // Cleared beforehand so that the checks after xOpen can tell whether the inner layer set any
    // methods.
    file->real->pMethods = nullptr;
    const int rc = inner(v)->xOpen(inner(v), name, file->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        // An inner open may fail and still set methods, which under SQLite's rules calls for a
        // close. It is done here, as the null base methods keep SQLite from closing this file
        // itself.
        if (file->real->pMethods) file->real->pMethods->xClose(file->real);
        file->base.pMethods = nullptr;
        return rc;
    }
    // Without methods SQLite does not close the file; with them every call goes through ours.
    file->base.pMethods = file->real->pMethods ? &kMethods : nullptr;
    return rc;
}
int layerDelete(sqlite3_vfs* v, const char* name, int sync) { return inner(v)->xDelete(inner(v), name, sync); }
int layerAccess(sqlite3_vfs* v, const char* name, int flags, int* out) {
    return inner(v)->xAccess(inner(v), name, flags, out);
}
int layerFullPathname(sqlite3_vfs* v, const char* name, int n, char* out) {
    return inner(v)->xFullPathname(inner(v), name, n, out);
}
int layerRandomness(sqlite3_vfs* v, int n, char* out) { return inner(v)->xRandomness(inner(v), n, out); }
int layerSleep(sqlite3_vfs* v, int us) { return inner(v)->xSleep(inner(v), us); }
int layerCurrentTime(sqlite3_vfs* v, double* t) { return inner(v)->xCurrentTime(inner(v), t); }
int layerLastError(sqlite3_vfs* v, int n, char* out) {
    // This method is optional in a VFS, so a layer below without it answers 0.
    return inner(v)->xGetLastError ? inner(v)->xGetLastError(inner(v), n, out) : 0;
}
int layerCurrentTimeInt64(sqlite3_vfs* v, sqlite3_int64* t) {
    // The integer clock exists only from VFS version 2 on, so the version is checked before the
    // pointer is read.
    if (inner(v)->iVersion >= 2 && inner(v)->xCurrentTimeInt64) return inner(v)->xCurrentTimeInt64(inner(v), t);
    // Otherwise the time in days is turned into milliseconds: Julian day 2440587.5 times 86400000
    // gives 210866760000000.
    double d = 0;
    const int rc = inner(v)->xCurrentTime(inner(v), &d);
    *t = static_cast<sqlite3_int64>(d * 86400000.0);
    return rc;
}

std::mutex gLock;  // guards gLayers
std::map<sqlite3_vfs*, std::unique_ptr<Layer>> gLayers;  // by the layer below; never freed

}  // namespace

const char* QzUnmappedFileSystemName() {
    std::lock_guard hold(gLock);
    sqlite3_vfs* below = sqlite3_vfs_find(nullptr);
    // Without this check, making this layer the default would put a second layer on top of it at
    // the next call.
    for (const auto& [innerVfs, layer] : gLayers)
        if (&layer->vfs == below) return layer->name.c_str();  // ours is the default already
    // The lookup inserts an empty entry for a new default, so gLayers.size() already counts it and
    // the first layer's name ends in 1.
    auto& layer = gLayers[below];
    if (!layer) {
        layer = std::make_unique<Layer>();
        layer->inner = below;
        layer->name = "orvane-unmapped-" + std::to_string(gLayers.size());
        sqlite3_vfs& v = layer->vfs;
        v = sqlite3_vfs{};
        // Version 2 is what makes SQLite look at xCurrentTimeInt64.
        v.iVersion = 2;
        v.szOsFile = static_cast<int>(sizeof(UnmappedFile)) + below->szOsFile;
        v.mxPathname = below->mxPathname;
        v.zName = layer->name.c_str();
        v.pAppData = layer.get();
        v.xOpen = layerOpen;
        v.xDelete = layerDelete;
        v.xAccess = layerAccess;
        v.xFullPathname = layerFullPathname;
        v.xRandomness = layerRandomness;
        v.xSleep = layerSleep;
        v.xCurrentTime = layerCurrentTime;
        v.xGetLastError = layerLastError;
        v.xCurrentTimeInt64 = layerCurrentTimeInt64;
        // The 0 registers the layer without making it the default; a connection has to ask for it
        // by name.
        sqlite3_vfs_register(&v, 0);
    }
    return layer->name.c_str();
}
