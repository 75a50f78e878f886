// The table from SQLite results to the store's platform error codes.
#include "event-store/QzStoreErrors.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>

// Each row goes through QzErrorFromSQLite, and both the code and the presence of an underlying
// error are checked, so a missing cause fails and so does an unexpected one.
TEST(QzStoreErrorsTest, SQLiteResultsTable) {
    struct Case {
        int result, err;
        // Matters even for equal result and err: CANTOPEN with ENOENT gives 260 when false, 134030
        // when true.
        bool atSave;
        long long code, underlying;  // underlying 0: none
    };
    // Extended results don't all map alike: CONSTRAINT_UNIQUE (2067) is cut to its low byte, 19,
    // FULL and IOERR_FSYNC both become 778, the value of IOERR_WRITE, and IOERR_READ stays whole.
    const Case cases[] = {
        {SQLITE_CANTOPEN, ENOENT, false, 260, 0},
        {SQLITE_CANTOPEN, ENOENT, true, 134030, 0},
        {SQLITE_CANTOPEN, EACCES, false, 256, 513},
        {SQLITE_CANTOPEN, ELOOP, false, 259, 0},
        {SQLITE_READONLY, 0, true, 256, 513},
        {SQLITE_READONLY_DBMOVED, 0, true, 256, 513},
        {SQLITE_PERM, 0, true, 256, 513},
        {SQLITE_IOERR_ACCESS, EACCES, true, 256, 513},
        {SQLITE_CORRUPT, 0, false, 259, 0},
        {SQLITE_NOTADB, 0, false, 259, 0},
        {SQLITE_CONSTRAINT_UNIQUE, 0, true, 19, 0},
        {SQLITE_FULL, ENOSPC, true, 778, 0},
        {SQLITE_IOERR_WRITE, EIO, true, 778, 0},
        {SQLITE_IOERR_FSYNC, ENOSPC, true, 778, 0},
        {SQLITE_IOERR_READ, EIO, false, SQLITE_IOERR_READ, 0},
    };
    for (const auto& c : cases) {
        platform::Error e = QzErrorFromSQLite(c.result, c.err, c.atSave, "test");
        EXPECT_EQ(e.code(), c.code) << c.result << "/" << c.err;
        if (c.underlying) {
            // ASSERT, since the next line dereferences the underlying error; the EXPECTs let later
            // rows still run.
            ASSERT_TRUE(e.underlying()) << c.result;
            EXPECT_EQ(e.underlying()->code(), c.underlying);
        } else {
            EXPECT_FALSE(e.underlying()) << c.result;
        }
    }
}
