// ADMSQLiteBridgeFile, ADMGZipBridgeFile and ADMGZipSecuredFile: the per-file
// shims behind ADMSQLiteBridgeVFS.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <sqlite3.h>
#include <zlib.h>

#include "core/foundation/ADMSQLBufferFilter.h"

// Largest uncompressed database the gzip layer holds in memory (64 MiB).
inline constexpr std::int64_t kDMMaxUncompressedDatabaseSize = 64LL * 1024 * 1024;

// The engine's file record of this file system: our header (method table and
// the back reference to the shim), then the parent's own record, which keeps
// its own method table untouched.
struct DMSQLiteBridgeFileRecord {
    sqlite3_file base;            // pMethods: fileVTable() once open
    class ADMSQLiteBridgeFile* shim;  // owned from a successful open until close
};

// Forwards every file call to the parent's method table with the parent's
// record. Used only on the thread that runs the statement, under the store's
// object-context lock.
class ADMSQLiteBridgeFile {
public:
    virtual ~ADMSQLiteBridgeFile() = default;
    ADMSQLiteBridgeFile(const ADMSQLiteBridgeFile&) = delete;
    ADMSQLiteBridgeFile& operator=(const ADMSQLiteBridgeFile&) = delete;

    // Opens the parent's file into the record's parent part.
    virtual int openWithName(const char* name, int flags, int* resultFlags);
    virtual int close();
    virtual int read(void* buffer, int size, sqlite3_int64 offset);
    virtual int write(const void* buffer, int size, sqlite3_int64 offset);
    virtual int truncate(sqlite3_int64 size);
    virtual int sync(int flags);
    virtual int fileSize(sqlite3_int64* size);
    virtual int fileLock(int level);
    virtual int fileUnlock(int level);
    virtual int checkReservedLock(int* result);
    virtual int fileControl(int op, void* arg);
    virtual int sectorSize();
    virtual int deviceCharacteristics();

    // The parent's record inside the engine's record; nullptr after close.
    sqlite3_file* file() const { return file_; }
    const sqlite3_io_methods* originalVTABLE() const { return originalVTABLE_; }
    void setOriginalVTABLE(const sqlite3_io_methods* methods) { originalVTABLE_ = methods; }

    // Record size announced to the engine for a parent record of parentSize bytes.
    static int descriptorSizeWithParentSize(int parentSize);
    static const sqlite3_io_methods* fileVTable();
    // The parent part of an engine record of this file system.
    static sqlite3_file* parentRecord(sqlite3_file* record);

protected:
    ADMSQLiteBridgeFile(sqlite3_file* file, sqlite3_vfs* fs) : fs_(fs), file_(file) {}

    sqlite3_vfs* fs_;                                  // parent file system, not owned
    sqlite3_file* file_;                               // parent record, not owned
    const sqlite3_io_methods* originalVTABLE_ = nullptr;  // parent's methods for file_
};

// Serves reads from the gzip stream of the same path. The stream is inflated
// once, on first use, into an in-memory image (capped at
// kDMMaxUncompressedDatabaseSize); gzip would otherwise restart decompression
// on every backward seek. Plain files pass through zlib unchanged.
class ADMGZipBridgeFile : public ADMSQLiteBridgeFile {
public:
    ~ADMGZipBridgeFile() override;

    int openWithName(const char* name, int flags, int* resultFlags) override;
    int close() override;
    // Short reads fill the rest with zeros and answer SQLITE_IOERR_SHORT_READ.
    int read(void* buffer, int size, sqlite3_int64 offset) override;
    int fileSize(sqlite3_int64* size) override;

    std::int64_t uncompressedSize() const { return uncompressedSize_; }

protected:
    ADMGZipBridgeFile(sqlite3_file* file, sqlite3_vfs* fs) : ADMSQLiteBridgeFile(file, fs) {}
    // Called once on the freshly inflated image before any read is served.
    virtual void prepareImage(std::vector<std::uint8_t>& image);

private:
    bool loadImage();

    gzFile compressedFile_ = nullptr;  // owned
    std::int64_t uncompressedSize_ = 0;
    std::once_flag imageOnce_;
    bool imageLoaded_ = false;          // set inside imageOnce_
    std::vector<std::uint8_t> image_;   // the plain database bytes
};

// The class the file system makes for every file: unscrambles through the
// built-in text filter.
class ADMGZipSecuredFile final : public ADMGZipBridgeFile {
public:
    // Empty when either argument is missing.
    [[nodiscard]] static std::unique_ptr<ADMGZipSecuredFile> create(sqlite3_file* file, sqlite3_vfs* fs);

    const std::shared_ptr<ADMSQLBufferFilter>& filter() const { return filter_; }

protected:
    void prepareImage(std::vector<std::uint8_t>& image) override;

private:
    ADMGZipSecuredFile(sqlite3_file* file, sqlite3_vfs* fs);
    std::shared_ptr<ADMSQLBufferFilter> filter_;  // owned
};

DM_EXPORT_END
