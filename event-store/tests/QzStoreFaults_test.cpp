// Saves through a file layer that fails on purpose: a full disk or a failed write at the
// N-th write, and a write lock that is busy a few times. The store never keeps half a
// save, the failures map to the store errors, and BUSY is waited out without a reopen.
#include <sqlite3.h>

#include <atomic>
#include <cstring>

#include "StoreTestSupport.h"
#include "event-store/QzESErrors.h"

namespace {

// --- A pass-through VFS over "unix" with faults armed by the test ---

std::atomic<int> gFault{SQLITE_OK};  // result of the failing write
std::atomic<int> gWritesLeft{-1};    // writes that still succeed before it; -1: never fails
std::atomic<int> gBusyLeft{0};       // write-lock (RESERVED) requests answered BUSY
std::atomic<int> gBusyAnswered{0};

struct FaultFile {
    sqlite3_file base;
    sqlite3_file* real;
};
sqlite3_vfs* gUnix = nullptr;
sqlite3_io_methods gMethods;

sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<FaultFile*>(f)->real; }

int faultClose(sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); }
int faultRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return real(f)->pMethods->xRead(real(f), b, n, o); }
int faultWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    int left = gWritesLeft.load();
    while (left >= 0 && !gWritesLeft.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) return gFault.load();
    return real(f)->pMethods->xWrite(real(f), b, n, o);
}
int faultTruncate(sqlite3_file* f, sqlite3_int64 s) { return real(f)->pMethods->xTruncate(real(f), s); }
int faultSync(sqlite3_file* f, int fl) { return real(f)->pMethods->xSync(real(f), fl); }
int faultFileSize(sqlite3_file* f, sqlite3_int64* s) { return real(f)->pMethods->xFileSize(real(f), s); }
int faultLock(sqlite3_file* f, int l) {
    if (l == SQLITE_LOCK_RESERVED) {
        int left = gBusyLeft.load();
        while (left > 0 && !gBusyLeft.compare_exchange_weak(left, left - 1)) {
        }
        if (left > 0) {
            ++gBusyAnswered;
            return SQLITE_BUSY;
        }
    }
    return real(f)->pMethods->xLock(real(f), l);
}
int faultUnlock(sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); }
int faultCheckReserved(sqlite3_file* f, int* r) { return real(f)->pMethods->xCheckReservedLock(real(f), r); }
int faultFileControl(sqlite3_file* f, int op, void* a) { return real(f)->pMethods->xFileControl(real(f), op, a); }
int faultSectorSize(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int faultDevice(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
int faultShmMap(sqlite3_file* f, int i, int sz, int ext, void volatile** p) {
    return real(f)->pMethods->xShmMap(real(f), i, sz, ext, p);
}
int faultShmLock(sqlite3_file* f, int offset, int n, int flags) { return real(f)->pMethods->xShmLock(real(f), offset, n, flags); }
void faultShmBarrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int faultShmUnmap(sqlite3_file* f, int d) { return real(f)->pMethods->xShmUnmap(real(f), d); }
int faultFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return real(f)->pMethods->xFetch(real(f), o, n, p); }
int faultUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return real(f)->pMethods->xUnfetch(real(f), o, p); }

int faultOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
    auto* ff = reinterpret_cast<FaultFile*>(f);
    ff->real = reinterpret_cast<sqlite3_file*>(ff + 1);
    int rc = gUnix->xOpen(gUnix, name, ff->real, flags, out);
    // Without methods SQLite does not close the file; with them every call goes through ours.
    ff->base.pMethods = ff->real->pMethods ? &gMethods : nullptr;
    return rc;
}

sqlite3_vfs* faultVfs() {
    static sqlite3_vfs vfs = [] {
        gUnix = sqlite3_vfs_find("unix");
        sqlite3_vfs v = *gUnix;
        v.zName = "fault";
        v.szOsFile = int(sizeof(FaultFile)) + gUnix->szOsFile;
        v.xOpen = faultOpen;
        v.pNext = nullptr;
        gMethods = sqlite3_io_methods{3,           faultClose,      faultRead,       faultWrite,       faultTruncate,
                                      faultSync,   faultFileSize,   faultLock,       faultUnlock,      faultCheckReserved,
                                      faultFileControl, faultSectorSize, faultDevice, faultShmMap, faultShmLock,
                                      faultShmBarrier, faultShmUnmap, faultFetch, faultUnfetch};
        return v;
    }();
    return &vfs;
}

class Faults : public StoreRoot {
public:
    void SetUp() override {
        StoreRoot::SetUp();
        sqlite3_vfs_register(faultVfs(), 1);  // the accessor's connections go through it
        disarm();
    }
    void TearDown() override {
        disarm();
        StoreRoot::TearDown();
    }
    static void disarm() {
        gWritesLeft = -1;
        gBusyLeft = 0;
        gBusyAnswered = 0;
    }
    static void failWrite(int result, int atWrite) {
        gFault = result;
        gWritesLeft = atWrite - 1;
    }
    // Events counted on a connection of the test's own, straight on "unix".
    long long storedEvents() const {
        sqlite3* db = nullptr;
        long long n = -1;
        if (sqlite3_open_v2(storePath().c_str(), &db, SQLITE_OPEN_READONLY, "unix") == SQLITE_OK) {
            sqlite3_busy_timeout(db, 5000);
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT count(*) FROM QzEvent", -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW)
                n = sqlite3_column_int64(st, 0);
            sqlite3_finalize(st);
            if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) != SQLITE_OK ||
                sqlite3_step(st) != SQLITE_ROW ||
                std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) != "ok")
                n = -2;
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return n;
    }
    // Enough events, each with a large additional info, that a save spans many pages.
    static void addMany(QzDatabaseAccessor& a, int count) {
        for (int i = 0; i < count; ++i) {
            auto e = addEvent(a, "E-" + std::to_string(i));
            ASSERT_TRUE(e);
            e->setValue(platform::Data(std::vector<std::uint8_t>(3000, std::uint8_t(i))), kEventAdditionalInfo);
        }
    }
};

}  // namespace

TEST_F(Faults, AFailedWriteKeepsNoHalfSaveAndMapsToAStoreError) {
    struct Case {
        const char* what;
        int result;
        int atWrite;
        bool full;
        std::optional<long long> mapped;
    };
    const Case cases[] = {
        {"disk full at the first write", SQLITE_FULL, 1, true, QzESErrorDiskFull},
        {"disk full in the middle", SQLITE_FULL, 7, true, QzESErrorDiskFull},
        {"write error in the middle, disk full", SQLITE_IOERR_WRITE, 7, true, QzESErrorDiskFull},
        {"write error in the middle, room left: nothing to offer", SQLITE_IOERR_WRITE, 7, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto accessor = open();
        ASSERT_TRUE(accessor);
        const long long before = storedEvents();
        ASSERT_GE(before, 0);
        addMany(*accessor, 40);
        failWrite(c.result, c.atWrite);
        platform::Error error;
        EXPECT_FALSE(accessor->saveEventToStore(&error));
        disarm();
        EXPECT_EQ(storedEvents(), before);  // nothing of the failed save, and the file is sound

        QzESRecoveryEnvironment env;
        env.accessor = accessor;
        env.freeSpace = [full = c.full] { return std::optional<std::uint64_t>(full ? 0 : 50'000'000); };
        auto mapped = QzESGenerateError(error, env);
        ASSERT_EQ(mapped.has_value(), c.mapped.has_value()) << error.code();
        if (mapped) {
            EXPECT_EQ(mapped->code(), *c.mapped) << error.code();
        }
        EXPECT_EQ(storedEvents(), before);
    }
}

TEST_F(Faults, ABusyWriteLockIsWaitedOutWithoutAReopen) {
    auto accessor = open();
    ASSERT_TRUE(accessor);
    addMany(*accessor, 5);
    channel_->posts.clear();
    gBusyLeft = 5;
    platform::Error error;
    EXPECT_TRUE(accessor->saveEventToStore(&error)) << error.localizedDescription();
    EXPECT_GT(gBusyAnswered.load(), 0);
    EXPECT_EQ(storedEvents(), 5);
    EXPECT_TRUE(channel_->posts.empty());  // no reopen, no "File Updated"
    // The saved rows are still the context's: a further change goes out without a re-fetch.
    std::lock_guard hold(accessor->storeLock());
    auto rows = accessor->getManagedObjectsFromEntity(kEventEntity, nullptr);
    ASSERT_TRUE(rows && rows->size() == 5);
}
