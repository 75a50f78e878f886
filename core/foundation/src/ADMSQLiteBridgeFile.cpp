// Per-file shims of the compressed file system.
#include "core/foundation/ADMSQLiteBridgeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "core/foundation/KPWLog.h"
#include "platform/foundation/Format.h"

// One "debug2" line per call when logging is on; buffers appear by address only.
#define DM_FILE_TRACE(...)                                                         \
    do {                                                                           \
        if (DMIsLoggingEnabled()) KPWLog(kKPWLogDebug2, "%@", platform::formatC(__VA_ARGS__)); \
    } while (0)

namespace {

// Presents a gzip-compressed, scrambled database to SQLite as a plain file. SQLite's C entry
// points find a shim object through the file record, and the shim either answers itself or passes
// the call to the parent file system's file, stored right behind the record. The first read or
// size request unpacks the whole file into memory and unscrambles it; later reads copy from that
// image. Closing through the record closes both the gzip stream and the parent file and deletes
// the shim.
constexpr int kHeaderSize = static_cast<int>((sizeof(DMSQLiteBridgeFileRecord) + 15) & ~std::size_t{15});
constexpr int kImageChunk = 64 * 1024;

// The cast relies on the record starting with the sqlite3_file part that SQLite knows.
ADMSQLiteBridgeFile* shimOf(sqlite3_file* f) { return reinterpret_cast<DMSQLiteBridgeFileRecord*>(f)->shim; }

// The engine's entry points; each forwards to the shim found through the record.
int DMSQLiteBridgeFileClose(sqlite3_file* f) {
    ADMSQLiteBridgeFile* shim = shimOf(f);
    if (!shim) return SQLITE_ERROR;
    const int rc = shim->close();
    // Clearing the pointer makes a repeated close return SQLITE_ERROR instead of touching the
    // deleted shim. The record owns the shim from a successful open until here.
    reinterpret_cast<DMSQLiteBridgeFileRecord*>(f)->shim = nullptr;
    delete shim;
    return rc;
}
int DMSQLiteBridgeFileRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return shimOf(f)->read(b, n, o); }
int DMSQLiteBridgeFileWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) { return shimOf(f)->write(b, n, o); }
int DMSQLiteBridgeFileTruncate(sqlite3_file* f, sqlite3_int64 s) { return shimOf(f)->truncate(s); }
int DMSQLiteBridgeFileSync(sqlite3_file* f, int flags) { return shimOf(f)->sync(flags); }
int DMSQLiteBridgeFileFileSize(sqlite3_file* f, sqlite3_int64* s) { return shimOf(f)->fileSize(s); }
int DMSQLiteBridgeFileLock(sqlite3_file* f, int l) { return shimOf(f)->fileLock(l); }
int DMSQLiteBridgeFileUnlock(sqlite3_file* f, int l) { return shimOf(f)->fileUnlock(l); }
int DMSQLiteBridgeFileCheckReservedLock(sqlite3_file* f, int* r) { return shimOf(f)->checkReservedLock(r); }
int DMSQLiteBridgeFileFileControl(sqlite3_file* f, int op, void* a) { return shimOf(f)->fileControl(op, a); }
int DMSQLiteBridgeFileSectorSize(sqlite3_file* f) { return shimOf(f)->sectorSize(); }
int DMSQLiteBridgeFileDeviceCharacteristics(sqlite3_file* f) { return shimOf(f)->deviceCharacteristics(); }
// Version 1 tables are never asked for these; they answer "error" regardless.
int DMSQLiteBridgeFileShmMap(sqlite3_file*, int, int, int, void volatile**) { return SQLITE_ERROR; }
int DMSQLiteBridgeFileShmLock(sqlite3_file*, int, int, int) { return SQLITE_ERROR; }
void DMSQLiteBridgeFileShmBarrier(sqlite3_file*) {}
int DMSQLiteBridgeFileShmUnmap(sqlite3_file*, int) { return SQLITE_ERROR; }
int DMSQLiteBridgeFileFetch(sqlite3_file*, sqlite3_int64, int, void**) { return SQLITE_ERROR; }
int DMSQLiteBridgeFileUnfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_ERROR; }

// The entries are matched by position, so their order must follow sqlite3_io_methods.
const sqlite3_io_methods kFileVTable = {
    1,
    DMSQLiteBridgeFileClose,
    DMSQLiteBridgeFileRead,
    DMSQLiteBridgeFileWrite,
    DMSQLiteBridgeFileTruncate,
    DMSQLiteBridgeFileSync,
    DMSQLiteBridgeFileFileSize,
    DMSQLiteBridgeFileLock,
    DMSQLiteBridgeFileUnlock,
    DMSQLiteBridgeFileCheckReservedLock,
    DMSQLiteBridgeFileFileControl,
    DMSQLiteBridgeFileSectorSize,
    DMSQLiteBridgeFileDeviceCharacteristics,
    DMSQLiteBridgeFileShmMap,
    DMSQLiteBridgeFileShmLock,
    DMSQLiteBridgeFileShmBarrier,
    DMSQLiteBridgeFileShmUnmap,
    DMSQLiteBridgeFileFetch,
    DMSQLiteBridgeFileUnfetch,
};

}  // namespace

// ---- ADMSQLiteBridgeFile ------------------------------------------------

int ADMSQLiteBridgeFile::descriptorSizeWithParentSize(int parentSize) { return kHeaderSize + parentSize; }

const sqlite3_io_methods* ADMSQLiteBridgeFile::fileVTable() { return &kFileVTable; }

sqlite3_file* ADMSQLiteBridgeFile::parentRecord(sqlite3_file* record) {
    // kHeaderSize is the record size rounded up to a multiple of 16, which keeps the parent's part
    // aligned. A record of 24 bytes, for example, would give (24 + 15) & ~15 = 32.
    return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(record) + kHeaderSize);
}

int ADMSQLiteBridgeFile::openWithName(const char* name, int flags, int* resultFlags) {
    DM_FILE_TRACE("SQLFile => open {name: %s; flags: %i; oflags: %p}", name ? name : "(null)", flags,
                  static_cast<void*>(resultFlags));
    if (!fs_ || !file_) return SQLITE_ERROR;
    const int rc = fs_->xOpen(fs_, name, file_, flags, resultFlags);
    // The parent may set its methods even on failure; the engine closes only
    // through our record, so close the parent part here.
    if (rc != SQLITE_OK) {
        if (file_->pMethods) file_->pMethods->xClose(file_);
        file_->pMethods = nullptr;
        return rc;
    }
    // Kept after success, because the forwarding methods and close() go through this pointer and
    // refuse to work without it.
    originalVTABLE_ = file_->pMethods;
    return SQLITE_OK;
}

int ADMSQLiteBridgeFile::close() {
    DM_FILE_TRACE("SQLFile => close {self: %p; file: %p;}", static_cast<void*>(this), static_cast<void*>(file_));
    if (!file_ || !originalVTABLE_) return SQLITE_ERROR;
    const int rc = originalVTABLE_->xClose(file_);
    // With file_ gone, a second close or a late forwarded call returns SQLITE_ERROR rather than
    // reaching a closed parent file.
    file_ = nullptr;
    return rc == SQLITE_OK ? SQLITE_OK : SQLITE_IOERR;
}

// Expands to a complete method body ending in a return. DM_FORWARD("sync", xSync, flags), for
// instance, traces, checks that the file is open and returns originalVTABLE_->xSync(file_, flags).
#define DM_FORWARD(label, call, ...)                                                                \
    DM_FILE_TRACE("SQLFile => %s {self: %p; file: %p;}", label, static_cast<void*>(this), static_cast<void*>(file_)); \
    if (!file_ || !originalVTABLE_) return SQLITE_ERROR;                                             \
    return originalVTABLE_->call(file_, __VA_ARGS__)

int ADMSQLiteBridgeFile::read(void* buffer, int size, sqlite3_int64 offset) { DM_FORWARD("read", xRead, buffer, size, offset); }
int ADMSQLiteBridgeFile::write(const void* buffer, int size, sqlite3_int64 offset) { DM_FORWARD("write", xWrite, buffer, size, offset); }
int ADMSQLiteBridgeFile::truncate(sqlite3_int64 size) { DM_FORWARD("truncate", xTruncate, size); }
int ADMSQLiteBridgeFile::sync(int flags) { DM_FORWARD("sync", xSync, flags); }
int ADMSQLiteBridgeFile::fileSize(sqlite3_int64* size) { DM_FORWARD("fileSize", xFileSize, size); }
int ADMSQLiteBridgeFile::fileLock(int level) { DM_FORWARD("lock", xLock, level); }
int ADMSQLiteBridgeFile::fileUnlock(int level) { DM_FORWARD("unlock", xUnlock, level); }
int ADMSQLiteBridgeFile::checkReservedLock(int* result) { DM_FORWARD("reserve lock", xCheckReservedLock, result); }
int ADMSQLiteBridgeFile::fileControl(int op, void* arg) { DM_FORWARD("control", xFileControl, op, arg); }

#undef DM_FORWARD

int ADMSQLiteBridgeFile::sectorSize() {
    // Written out by hand because the macro puts a comma after file_ and so needs at least one
    // further argument.
    if (!file_ || !originalVTABLE_) return SQLITE_ERROR;
    return originalVTABLE_->xSectorSize(file_);
}

int ADMSQLiteBridgeFile::deviceCharacteristics() {
    if (!file_ || !originalVTABLE_) return SQLITE_ERROR;
    return originalVTABLE_->xDeviceCharacteristics(file_);
}

// ---- ADMGZipBridgeFile --------------------------------------------------

ADMGZipBridgeFile::~ADMGZipBridgeFile() {
    // Covers a shim dropped without close(), which sets the pointer to null and so prevents a
    // second gzclose.
    if (compressedFile_) gzclose(compressedFile_);
}

int ADMGZipBridgeFile::openWithName(const char* name, int flags, int* resultFlags) {
    DM_FILE_TRACE("GZipFile => open {name: %s; flags: %i; oflags: %p}", name ? name : "(null)", flags,
                  static_cast<void*>(resultFlags));
    // Without a writer a FIFO would block the open, here and in the parent's;
    // anything but a regular file is refused before either opens it.
    int fd = name ? ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
    struct stat st {};
    // Setting the flags to 0 takes O_NONBLOCK off again once the file is known to be regular. A
    // descriptor of -1 skips this test and goes on to the parent's open.
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0)) {
        ::close(fd);
        return SQLITE_CANTOPEN;
    }
    const int rc = ADMSQLiteBridgeFile::openWithName(name, flags, resultFlags);
    if (rc != SQLITE_OK) {
        if (fd >= 0) ::close(fd);
        return rc;
    }
    if (fd >= 0) {
        // On success the gzip stream owns the descriptor and gzclose closes it; on failure it is
        // still ours, so the next line closes it.
        compressedFile_ = gzdopen(fd, "r");
        if (!compressedFile_) ::close(fd);
    }
    if (compressedFile_) return SQLITE_OK;
    // Reached when the parent opened the file but there is no gzip stream, as with a null name.
    // The parent file is closed again, since SQLite will not call close after a failed open.
    originalVTABLE_->xClose(file_);
    file_ = nullptr;
    return SQLITE_CANTOPEN;
}

int ADMGZipBridgeFile::close() {
    DM_FILE_TRACE("GZipFile => close {self: %p; file: %p;}", static_cast<void*>(this), static_cast<void*>(compressedFile_));
    int rc = SQLITE_OK;
    if (!compressedFile_) {
        rc = SQLITE_ERROR;
    } else {
        if (gzclose(compressedFile_) != Z_OK) rc = SQLITE_IOERR;
        compressedFile_ = nullptr;
    }
    // The parent file is closed even if the gzip side failed. The first error is kept; a failure
    // of the parent alone is reported as SQLITE_IOERR.
    const int base = ADMSQLiteBridgeFile::close();
    if (rc == SQLITE_OK && base != SQLITE_OK) rc = SQLITE_IOERR;
    return rc;
}

// Hook for subclasses to transform the unpacked bytes before they are published; the plain gzip
// file needs no change.
void ADMGZipBridgeFile::prepareImage(std::vector<std::uint8_t>&) {}

bool ADMGZipBridgeFile::loadImage() {
    // A normal return uses up the once-flag even if loading failed, so a failed load is not
    // retried and later calls keep returning false. Threads arriving meanwhile wait for the first
    // to finish.
    std::call_once(imageOnce_, [this] {
        if (!compressedFile_ || gzseek(compressedFile_, 0, SEEK_SET) != 0) return;
        std::vector<std::uint8_t> image;
        for (;;) {
            const std::size_t at = image.size();
            // Tested before growing, so the buffer exceeds the limit by at most one chunk. The
            // test after the loop catches a last partial chunk that crosses it.
            if (static_cast<std::int64_t>(at) > kDMMaxUncompressedDatabaseSize) return;  // refused: too large
            image.resize(at + kImageChunk);
            // zlib passes data without a gzip header through unchanged, so an uncompressed file
            // loads as well.
            const int n = gzread(compressedFile_, image.data() + at, kImageChunk);
            if (n < 0) return;
            image.resize(at + static_cast<std::size_t>(n));
            // A short count marks the end: 150000 bytes arrive as 65536, 65536 and 18928. A size
            // that is an exact multiple of the chunk takes one more read, which returns 0.
            if (n < kImageChunk) break;
        }
        if (static_cast<std::int64_t>(image.size()) > kDMMaxUncompressedDatabaseSize) return;
        prepareImage(image);
        image_ = std::move(image);
        // Taken after prepareImage(), which receives the vector itself and may change its length.
        uncompressedSize_ = static_cast<std::int64_t>(image_.size());
        imageLoaded_ = true;
    });
    return imageLoaded_;
}

int ADMGZipBridgeFile::read(void* buffer, int size, sqlite3_int64 offset) {
    DM_FILE_TRACE("GZipFile => read {self: %p; file: %p;}", static_cast<void*>(this), static_cast<void*>(compressedFile_));
    if (!compressedFile_) return SQLITE_ERROR;
    if (size < 0 || offset < 0 || !loadImage()) return SQLITE_IOERR;
    auto* out = static_cast<std::uint8_t*>(buffer);
    // With an image of 8192 bytes, a read of 4096 at offset 6144 has 2048 available: those are
    // copied and the other 2048 are zeroed. An offset past the end gives 0 available.
    const std::int64_t available = std::max<std::int64_t>(0, uncompressedSize_ - offset);
    const std::int64_t n = std::min<std::int64_t>(available, size);
    if (n > 0) std::memcpy(out, image_.data() + offset, static_cast<std::size_t>(n));
    if (n < size) {
        // SQLite requires the missing part of a short read to be zeroed, as it may go on to use
        // the buffer.
        std::memset(out + n, 0, static_cast<std::size_t>(size - n));
        return SQLITE_IOERR_SHORT_READ;
    }
    return SQLITE_OK;
}

int ADMGZipBridgeFile::fileSize(sqlite3_int64* size) {
    DM_FILE_TRACE("GZipFile => fileSize {self: %p; file: %p;}", static_cast<void*>(this), static_cast<void*>(compressedFile_));
    if (!compressedFile_) return SQLITE_ERROR;
    if (!loadImage()) return SQLITE_IOERR;
    if (size) *size = uncompressedSize_;
    // An empty image counts as an error, although the size 0 has been stored by then.
    return uncompressedSize_ == 0 ? SQLITE_ERROR : SQLITE_OK;
}

// ---- ADMGZipSecuredFile -------------------------------------------------

ADMGZipSecuredFile::ADMGZipSecuredFile(sqlite3_file* file, sqlite3_vfs* fs)
    : ADMGZipBridgeFile(file, fs), filter_(ADMSQLTextBufferFilter::create()) {}

std::unique_ptr<ADMGZipSecuredFile> ADMGZipSecuredFile::create(sqlite3_file* file, sqlite3_vfs* fs) {
    if (!file || !fs) return nullptr;
    return std::unique_ptr<ADMGZipSecuredFile>(new ADMGZipSecuredFile(file, fs));
}

void ADMGZipSecuredFile::prepareImage(std::vector<std::uint8_t>& image) {
    DM_FILE_TRACE("GZipSecured => read {self: %p;}", static_cast<void*>(this));
    // Without a filter the unpacked bytes are used as they are.
    if (!filter_) return;
    // A filter whose two directions differ must run backwards here, since this side undoes the
    // scrambling.
    if (!filter_->symmetric()) filter_->setReversed(true);
    // Unscrambled once from position 0, so every later read is a plain copy.
    std::size_t done = 0;
    while (done < image.size()) {
        // The filter takes a 32-bit length, so large images go in slices of at most 2^30 bytes.
        // Each slice passes its own start position: 2^30 + 100 bytes would go as 2^30 at 0, then
        // 100 at 2^30.
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(image.size() - done, 1u << 30));
        filter_->processBuffer(image.data() + done, n, static_cast<std::int64_t>(done));
        done += n;
    }
}
