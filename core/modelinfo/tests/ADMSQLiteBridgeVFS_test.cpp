// The compressed file system and the SQL layer over real packed databases.
#include "core/foundation/ADMSQLiteBridgeVFS.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ModelInfoTestSupport.h"
#include "core/foundation/ADMSQLCommand.h"
#include "core/foundation/ADMSQLConnection.h"
#include "core/foundation/ADMSQLObject.h"
#include "core/foundation/ADMSQLObjectContext.h"
#include "core/foundation/ADMSQLiteBridgeFile.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

// These tests read packed databases through the compressed SQLite file system and compare the rows
// with what the sqlite3 tool finds in an unpacked copy. The fixture registers the file system
// before each test and packs a fresh database. Some tests go through a connection and a command,
// others call the file methods directly to see the exact result codes. The last two use ordinary
// database files to test the SQL layer alone. The query sorts by both columns, since UNION ALL by
// itself promises no order.
constexpr const char* kRowsQuery = "SELECT name, hex(XML) FROM modelname UNION ALL SELECT name, hex(XML) FROM "
                                   "familyname UNION ALL SELECT name, hex(XML) FROM main ORDER BY 1, 2";

// Every row of kRowsQuery as "name|HEX\n", read through the compressed file system.
std::string rowsThroughVFS(const fs::path& file) {
    auto connection = std::make_shared<ADMSQLConnection>();
    // The failure texts contain no '|', which every row has, so a caller can tell a failure from
    // rows by looking for that character.
    if (!connection->connect(file.string(), kDMCompressedVFSName)) return "<cannot open>";
    auto context = ADMSQLObjectContext::create(connection);
    std::lock_guard<ADMSQLObjectContext> lock(*context);
    auto command = ADMSQLCommand::create(kRowsQuery, connection);
    if (!command) return "<cannot prepare>";
    std::string out;
    while (auto row = command->read()) out += (*row)[0].stringOr() + "|" + (*row)[1].stringOr() + "\n";
    return out;
}

class CompressedStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ADMSQLiteBridgeVFS::registerVFS(), SQLITE_OK);
        packed_ = dir_.path() / "fixture.dmi";
        ASSERT_EQ(testsupport::dmiPack({testsupport::fixture("fixture-db"), packed_.string()}), 0);
    }
    TempDir dir_;
    fs::path packed_;
};

}  // namespace

TEST_F(CompressedStoreTest, PackedDatabaseAnswersTheRowsOfItsUnpackedCopy) {
    const fs::path unpacked = dir_.path() / "fixture.sqlite";
    ASSERT_EQ(testsupport::dmiPack({"--unpack", packed_.string(), unpacked.string()}), 0);
    std::string expected;
    // List mode with this separator prints the rows in the very format rowsThroughVFS builds, so
    // the two texts can be compared directly.
    ASSERT_EQ(testsupport::run({"sqlite3", "-batch", "-list", "-separator", "|", unpacked.string(), kRowsQuery},
                               &expected),
              0);
    // Without this check, an empty result on both sides would count as a match.
    ASSERT_GT(expected.size(), 20000u);  // the big row spans many pages
    EXPECT_EQ(rowsThroughVFS(packed_), expected);
}

TEST_F(CompressedStoreTest, PlainScrambledAndOddPathsOpenAlike) {
    const std::string reference = rowsThroughVFS(packed_);
    // In an SQLite URI file name, '?' starts the parameters, '#' the fragment and '%' an escape,
    // so a path passed on unescaped would name another file.
    const fs::path folder = dir_.path() / "with blank ?#%";
    fs::create_directories(folder);
    const fs::path plain = folder / "plain?#%.dmi";
    ASSERT_EQ(testsupport::dmiPack({"--plain", testsupport::fixture("fixture-db"), plain.string()}), 0);
    EXPECT_EQ(rowsThroughVFS(plain), reference);

    // A relative path names the same file.
    const fs::path cwd = fs::current_path();
    // The working directory belongs to the whole process. The check that follows is an EXPECT, so
    // a mismatch does not return before the directory is put back.
    fs::current_path(folder);
    EXPECT_EQ(rowsThroughVFS("plain?#%.dmi"), reference);
    fs::current_path(cwd);
}

TEST_F(CompressedStoreTest, RefusesFilesThatAreNotScrambledDatabases) {
    const fs::path unscrambled = dir_.path() / "plain.sqlite";
    ASSERT_EQ(testsupport::dmiPack({"--unpack", packed_.string(), unscrambled.string()}), 0);
    const fs::path empty = dir_.path() / "empty.dmi";
    std::ofstream(empty).close();
    for (const fs::path& file : {unscrambled, empty}) {
        auto connection = std::make_shared<ADMSQLConnection>();
        // SQLite may read the header only when the first statement needs it, so the refusal can
        // come at connecting, preparing or reading. Each is accepted as long as no row comes back.
        if (!connection->connect(file.string(), kDMCompressedVFSName)) continue;
        auto command = ADMSQLCommand::create("SELECT name FROM sqlite_master", connection);
        if (command) {
            EXPECT_FALSE(command->read().has_value()) << file;
        }
    }
}

TEST_F(CompressedStoreTest, ShortReadFillsZerosAndReportsShortRead) {
    sqlite3_vfs* vfs = sqlite3_vfs_find(kDMCompressedVFSName);
    ASSERT_NE(vfs, nullptr);
    // SQLite's rule is that the caller provides szOsFile bytes and xOpen builds the file object in
    // them, so this buffer has to outlive xClose.
    std::vector<char> record(static_cast<std::size_t>(vfs->szOsFile));
    auto* file = reinterpret_cast<sqlite3_file*>(record.data());
    int outFlags = 0;
    ASSERT_EQ(vfs->xOpen(vfs, packed_.c_str(), file, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &outFlags), SQLITE_OK);
    sqlite3_int64 size = 0;
    ASSERT_EQ(file->pMethods->xFileSize(file, &size), SQLITE_OK);
    ASSERT_GT(size, 0);

    char header[16];
    ASSERT_EQ(file->pMethods->xRead(file, header, 16, 0), SQLITE_OK);
    EXPECT_EQ(std::string(header, 15), "SQLite format 3");

    // The filler 'x' proves that the zeros were written by xRead. Starting 16 bytes before the
    // end, the read yields 16 real bytes and must clear the other 48, because SQLite relies on the
    // unread part being zero.
    std::vector<char> tail(64, 'x');
    EXPECT_EQ(file->pMethods->xRead(file, tail.data(), 64, size - 16), SQLITE_IOERR_SHORT_READ);
    EXPECT_TRUE(std::all_of(tail.begin() + 16, tail.end(), [](char c) { return c == 0; }));
    std::vector<char> beyond(32, 'x');
    EXPECT_EQ(file->pMethods->xRead(file, beyond.data(), 32, size + 1000), SQLITE_IOERR_SHORT_READ);
    EXPECT_TRUE(std::all_of(beyond.begin(), beyond.end(), [](char c) { return c == 0; }));
    EXPECT_EQ(file->pMethods->xClose(file), SQLITE_OK);
}

TEST_F(CompressedStoreTest, RefusesDatabasesThatInflatePastTheMemoryCap) {
    // The fixture's database followed by zeros up to just past the cap: only the size is wrong.
    const fs::path big = dir_.path() / "big.dmi";
    gzFile in = gzopen(packed_.c_str(), "rb");
    gzFile out = gzopen(big.c_str(), "wb1");
    ASSERT_TRUE(in && out);
    std::vector<char> buffer(1 << 20, 0);
    std::int64_t written = 0;
    // Only the gzip layer is undone and redone; the bytes inside are copied as they are, so the
    // result is still a valid packed database before the zeros follow.
    for (int n; (n = gzread(in, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0; written += n)
        ASSERT_EQ(gzwrite(out, buffer.data(), static_cast<unsigned>(n)), n);
    gzclose(in);
    ASSERT_GT(written, 0);
    std::fill(buffer.begin(), buffer.end(), 0);
    // The loop runs while the size is at or below the cap and adds 1 MiB each time, so the final
    // size is over the cap by at least one byte and at most 1 MiB.
    for (; written <= kDMMaxUncompressedDatabaseSize; written += static_cast<std::int64_t>(buffer.size()))
        ASSERT_EQ(gzwrite(out, buffer.data(), static_cast<unsigned>(buffer.size())), static_cast<int>(buffer.size()));
    // gzclose writes out what is still buffered, so a full disk may show only here.
    ASSERT_EQ(gzclose(out), Z_OK);

    sqlite3_vfs* vfs = sqlite3_vfs_find(kDMCompressedVFSName);
    ASSERT_NE(vfs, nullptr);
    std::vector<char> record(static_cast<std::size_t>(vfs->szOsFile));
    auto* file = reinterpret_cast<sqlite3_file*>(record.data());
    int outFlags = 0;
    // Opening succeeds because the content is inflated later; the size and read calls are the ones
    // that report the failure.
    ASSERT_EQ(vfs->xOpen(vfs, big.c_str(), file, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &outFlags), SQLITE_OK);
    sqlite3_int64 size = 0;
    EXPECT_NE(file->pMethods->xFileSize(file, &size), SQLITE_OK);
    char header[16] = {};
    // It must be a plain I/O error. A short read would tell SQLite that the file merely ends here
    // and that zeros are valid content.
    EXPECT_EQ(file->pMethods->xRead(file, header, 16, 0), SQLITE_IOERR);
    EXPECT_EQ(file->pMethods->xClose(file), SQLITE_OK);
    EXPECT_EQ(rowsThroughVFS(big).find('|'), std::string::npos);  // no rows
}

TEST_F(CompressedStoreTest, RegistrationIsIdempotentAndChecksTheParent) {
    sqlite3_vfs* before = sqlite3_vfs_find(kDMCompressedVFSName);
    EXPECT_EQ(ADMSQLiteBridgeVFS::registerVFS(), SQLITE_OK);
    // The parent is looked up only when there is something to register, so an unknown name goes
    // unnoticed here and fails once the file system has been unregistered.
    EXPECT_EQ(ADMSQLiteBridgeVFS::registerWithParentVFS("no-such-vfs"), SQLITE_OK);  // already registered
    EXPECT_EQ(sqlite3_vfs_find(kDMCompressedVFSName), before);
    EXPECT_NE(sqlite3_vfs_find(nullptr), before);  // never the default
    EXPECT_EQ(rowsThroughVFS(packed_).empty(), false);

    ADMSQLiteBridgeVFS::unregisterVFS();
    EXPECT_EQ(sqlite3_vfs_find(kDMCompressedVFSName), nullptr);
    EXPECT_EQ(ADMSQLiteBridgeVFS::registerWithParentVFS("no-such-vfs"), SQLITE_ERROR);
    // Registration is global to the process, so it is restored for whatever runs next.
    EXPECT_EQ(ADMSQLiteBridgeVFS::registerVFS(), SQLITE_OK);
}

TEST(SQLCommandTest, ReadsRowsColumnsAndSixtyFourBitIntegers) {
    TempDir dir;
    auto connection = std::make_shared<ADMSQLConnection>();
    ASSERT_TRUE(connection->open((dir.path() / "t.sqlite").string()));
    EXPECT_TRUE(connection->open("/elsewhere"));  // already open: keeps the first database
    EXPECT_EQ(connection->pathToDatabase(), (dir.path() / "t.sqlite").string());
    auto context = ADMSQLObjectContext::create(connection);
    ASSERT_TRUE(ADMSQLCommand::create("CREATE TABLE t (i integer, f real, s text, b blob, n)", connection)->execute());
    auto insert = ADMSQLCommand::create("INSERT INTO t VALUES (?, 2.5, ?, ?, NULL)", connection);
    // Each bind call fills the next placeholder from the left, so the order must follow the
    // statement. The number is above 4294967295 and would be damaged by any 32-bit step on the way
    // in or out.
    ASSERT_TRUE(insert->bindInteger(5000000000LL));
    ASSERT_TRUE(insert->bindText("text"));
    ASSERT_TRUE(insert->bindData({1, 2, 3}));
    ASSERT_TRUE(insert->execute());

    auto select = ADMSQLCommand::create("SELECT i, f, s, b, n FROM t", connection);
    auto row = select->read();
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)[0].toInt(), 5000000000LL);
    EXPECT_TRUE((*row)[1].isNull());  // FLOAT reads as the null value
    EXPECT_EQ((*row)[2], platform::Value("text"));
    EXPECT_EQ((*row)[3], platform::Value(platform::Data{1, 2, 3}));
    EXPECT_TRUE((*row)[4].isNull());
    EXPECT_FALSE(select->read());  // past the end: resets ...
    EXPECT_TRUE(select->read());   // ... so the next read starts over

    auto named = ADMSQLCommand::create("SELECT s AS label FROM t", connection);
    auto map = named->readWithColumnNames();
    ASSERT_TRUE(map);
    EXPECT_EQ((*map)["label"], platform::Value("text"));
    EXPECT_FALSE(named->readWithColumnNames());
    // Invalid SQL is found while preparing, so create returns null and there is no command to
    // execute.
    EXPECT_EQ(ADMSQLCommand::create("SELECT nonsense FROM", connection), nullptr);
}

TEST(SQLObjectContextTest, CreatesQuotedTablesAndInsertsObjects) {
    TempDir dir;
    auto connection = std::make_shared<ADMSQLConnection>();
    ASSERT_TRUE(connection->open((dir.path() / "t.sqlite").string()));
    auto context = ADMSQLObjectContext::create(connection);
    auto description = std::make_shared<ADMSQLObjectDescription>();
    description->setType(kDMSQLColumnTypeText, "name");
    description->setType(kDMSQLColumnTypeText, "XML");
    // Type 0 means no type, so the property is not recorded as a column.
    description->setType(0, "ignored");
    EXPECT_EQ(description->typeForProperty("ignored"), 0u);

    ADMSQLModelInfoObject object;
    object.setEntityDescription(description);
    object.setName("a\"b");
    object.setXML("<x/>");
    // The quote and the semicolon would end the identifier or the statement if the name went into
    // the SQL text unquoted.
    const std::string table = "odd \"table\"; DROP";
    {
        std::lock_guard<ADMSQLObjectContext> lock(*context);
        // The table does not exist yet, so the insert has to create it from the object's
        // description.
        EXPECT_TRUE(context->insertObject(&object, table));
        EXPECT_TRUE(context->createTableIfNeededWithName(table, *description));  // exists already
        EXPECT_EQ(context->tableNames().count(table), 1u);
    }
    auto command =
        ADMSQLCommand::create("SELECT name, XML FROM " + ADMSQLObjectContext::quoteIdentifier(table), connection);
    auto row = command->read();
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)[0], platform::Value("a\"b"));
    EXPECT_EQ((*row)[1], platform::Value("<x/>"));
}
