// QzDatabaseAccessor on a real store file under a private ORVANE_ROOT: first use, rows and
// saves, unsafe files, replaced files, notices, error handling and repairs.
#include "event-store/QzDatabaseAccessor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "StoreTestSupport.h"
#include "event-store/QzStoreErrors.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"

using platform::Predicate;
using platform::Value;

namespace {

// Gives 0 when the list cannot be read or has no array, which is why the caller asserts a positive
// count before comparing; otherwise an empty store could pass.
std::size_t defaultClassCount() {
    // Counted from the authored list, not from what the packer wrote.
    auto plist = platform::PropertyList::readFile(std::string(ORVANE_SOURCE_DIR) + "/data/event-classes/EventClasses.plist");
    return plist && plist->operator[]("EventClasses").array() ? plist->operator[]("EventClasses").array()->size() : 0;
}

}  // namespace

// Opens a store where none exists and checks what the first use leaves behind: folder and file
// modes, journal mode, schema version and the default rows.
TEST_F(StoreRoot, FirstUseMakesStickyFoldersAndASharedStoreOfTheDefaultClasses) {
    // Under this mask a plain creation with 0666 would end as 0600 and a folder with 01777 as
    // 01700, so the modes expected below must have been set explicitly.
    mode_t old = ::umask(077);  // modes must not depend on the creator's umask
    auto accessor = open();
    ::umask(old);
    ASSERT_TRUE(accessor && accessor->isPersistentStoreCreated());
    EXPECT_EQ(accessor->storePath(), storePath());
    EXPECT_EQ(modeOf(shared()), 01777u);
    EXPECT_EQ(modeOf(root_ + "/var/lib/orvane"), 0755u);  // others can reach the shared folder
    EXPECT_EQ(modeOf(shared() + "/Orvane"), 01777u);
    EXPECT_EQ(modeOf(storeFolder()), 01777u);
    // The journal is expected beside the store although no transaction is running, and with the
    // same mode, so that any user can write through it.
    for (const char* suffix : {"", "-journal"}) EXPECT_EQ(modeOf(storePath() + suffix), 0666u) << suffix;
    // A rollback journal: nothing another user can shrink is mapped (no -shm at all).
    for (const char* suffix : {"-wal", "-shm"}) EXPECT_FALSE(std::filesystem::exists(storePath() + suffix)) << suffix;
    // Bytes 18 and 19 of an SQLite header are the write and read format versions: 1 stands for a
    // rollback journal, 2 for WAL.
    const std::string header = contents(storePath()).substr(0, 20);
    EXPECT_EQ(header.substr(18, 2), std::string("\x01\x01", 2));
    EXPECT_EQ(queryInt("PRAGMA user_version"), 2);
    ASSERT_GT(defaultClassCount(), 0u);
    // The default classes are the rows without a source, and their number must match the authored
    // list exactly.
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEventClass WHERE sourceID IS NULL"),
              static_cast<long long>(defaultClassCount()));
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEvent"), 0);
    EXPECT_TRUE(accessor->isStoreMetaDataCompatibleError());
    EXPECT_TRUE(accessor->isStoreWritable());
    // rfind with position 0 tests only the start of the name, so this fails for a file whose name
    // begins with a tilde.
    for (const auto& entry : std::filesystem::directory_iterator(storeFolder()))
        EXPECT_EQ(entry.path().filename().string().rfind("~", 0), std::string::npos) << entry.path();
}

// Follows rows through adding, saving, refreshing, a failed save and removal, comparing what the
// accessor reports with what a query on the file finds after each step.
TEST_F(StoreRoot, RowsAreCopiesSavedInOneTransaction) {
    auto accessor = open();
    ASSERT_TRUE(accessor);
    auto event = addEvent(*accessor, "E1");
    ASSERT_TRUE(event);
    // %K inserts an attribute name and %@ a value, so E1 is compared as a string and needs no
    // quoting.
    auto byID = Predicate::parse("%K == %@", {std::string(kEventID), "E1"});
    // A pending row is found before it reaches the file.
    EXPECT_EQ(accessor->getManagedObjectsFromEntity(kEventEntity, &*byID)->size(), 1u);
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEvent"), 0);
    platform::Error error;
    ASSERT_TRUE(accessor->saveEventToStore(&error)) << error.localizedDescription();
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEvent"), 1);
    // The object gets its row number from the save; before that it is 0, as the failed save
    // further down shows for the second event.
    EXPECT_GT(event->objectID(), 0);
    EXPECT_FALSE(event->hasChanges());

    // The key path crosses the relationship to the event's class, so the fetch has to bring in the
    // severity stored in another table.
    auto solved = Predicate::parse(std::string(kIsEventUnsolved) + " AND eventClass.eventSeverity == 1");
    auto rows = accessor->getManagedObjectsFromEntity(kEventEntity, &*solved);
    ASSERT_TRUE(rows && rows->size() == 1);
    EXPECT_EQ(rows->front(), event);  // one object per row
    EXPECT_EQ(event->valueForKeyPath(kEventTotalStatesRelation), Value(2));

    // A change made by another connection shows after a refresh, unsaved changes stay.
    event->setValue(true, kEventReadStatus);
    // A plain SQLite connection plays the other process. It changes the state column while the
    // pending change is in the read status, so the refresh has to merge the two: state 2 from the
    // file, read status true from memory.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(storePath().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "UPDATE QzEvent SET eventCurrentState = 2", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    accessor->refreshObject(event);
    EXPECT_EQ(event->valueForKey(kEventCurrentState), Value(2));
    EXPECT_EQ(event->valueForKey(kEventReadStatus), Value(true));
    ASSERT_TRUE(accessor->saveEventToStore());
    // The refreshed object must still count as changed, or the save would have skipped the read
    // status.
    EXPECT_EQ(queryInt("SELECT eventReadStatus FROM QzEvent"), 1);

    // A duplicate identifier fails the whole save with 19; nothing is written, the changes stay.
    auto second = addEvent(*accessor, "E2");
    auto duplicate = addEvent(*accessor, "E1");
    EXPECT_FALSE(accessor->saveEventToStore(&error));
    EXPECT_EQ(error.code(), QzStoreErrorConstraint);
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEvent"), 1);
    EXPECT_EQ(second->objectID(), 0);
    // Taking the unsaved duplicate back leaves E2 as the pending row, and the next save brings the
    // file from one row to two.
    accessor->removeObject(duplicate);
    ASSERT_TRUE(accessor->saveEventToStore(&error)) << error.localizedDescription();
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEvent"), 2);
    EXPECT_EQ(accessor->countOfManagedObjectsForEntity(kEventEntity, nullptr), 2);

    // The removal counts at once for the accessor, which reports one event, although the row
    // leaves the file only with the save.
    accessor->removeObject(event);
    EXPECT_EQ(accessor->countOfManagedObjectsForEntity(kEventEntity, nullptr), 1);
    ASSERT_TRUE(accessor->saveEventToStore());
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEvent WHERE eventID = 'E1'"), 0);

    // Values of a type the attribute does not hold are refused.
    EXPECT_FALSE(second->setValue("yes", kEventReadStatus));
    EXPECT_FALSE(second->setValue(1, "noSuchKey"));
    platform::Error compileError;
    // Parsing knows nothing of entities, so the unknown key passes here and is reported only when
    // the fetch applies the predicate to events.
    auto unknown = Predicate::parse("noSuchKey == 1");
    EXPECT_FALSE(accessor->getManagedObjectsFromEntity(kEventEntity, &*unknown, &compileError));
    EXPECT_TRUE(compileError);
}

// A row with wrongly typed columns must still be returned, with null in the bad columns and its
// good values intact.
TEST_F(StoreRoot, BadColumnTypesAndBlobsReadAsEmpty) {
    auto accessor = open();
    ASSERT_TRUE(accessor);
    // The row goes in through SQLite directly, since setValue refuses such types. SQLite keeps a
    // value it cannot convert as it is: 'two' stays text even in an integer column.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(storePath().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other,
                           "INSERT INTO QzEvent (eventID, eventSourceID, eventCurrentState, eventAdditionalInfo) "
                           "VALUES ('E9', X'0102', 'two', 'not a blob')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(other);
    auto rows = accessor->getManagedObjectsFromEntity(kEventEntity, nullptr);
    ASSERT_TRUE(rows && rows->size() == 1);
    EXPECT_EQ(rows->front()->valueForKey(kEventID), Value("E9"));
    EXPECT_TRUE(rows->front()->valueForKey(kEventSourceID).isNull());
    EXPECT_TRUE(rows->front()->valueForKey(kEventCurrentState).isNull());
    EXPECT_TRUE(rows->front()->valueForKey(kEventAdditionalInfo).isNull());
}

// A file that is no database still yields an accessor, one without a store, and its content must
// survive both the open and a save attempt.
TEST_F(StoreRoot, GarbageIsACorruptedStoreAndIsNeverWritten) {
    std::filesystem::create_directories(storeFolder());
    // An SQLite file starts with a fixed header string; this text does not, so it cannot be taken
    // for a database.
    const std::string garbage = "this is no database, just some bytes a user left here\n";
    write(storePath(), garbage);
    ::chmod(storePath().c_str(), 0640);
    auto accessor = open();
    ASSERT_TRUE(accessor);
    EXPECT_FALSE(accessor->isPersistentStoreCreated());
    platform::Error error;
    // The compatibility check and the save must give the same error code, so a caller learns of
    // the damage from either one.
    EXPECT_FALSE(accessor->isStoreMetaDataCompatibleError(&error));
    EXPECT_EQ(error.code(), QzStoreErrorFileCorrupt);
    EXPECT_FALSE(accessor->saveEventToStore(&error));
    EXPECT_EQ(error.code(), QzStoreErrorFileCorrupt);
    EXPECT_EQ(contents(storePath()), garbage);
    // A journal beside the garbage would mean that a write had been started.
    EXPECT_FALSE(std::filesystem::exists(storePath() + "-journal"));
}

// Each round plants a symlink under one of the four names and expects the open to refuse the
// store, with the link's target unchanged in content and mode.
TEST_F(StoreRoot, SymlinkedStoreOrCompanionLeavesItsTargetUntouched) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        // Each round starts from an empty folder, so a link or store of the round before cannot
        // influence it.
        std::filesystem::remove_all(shared());
        std::filesystem::create_directories(storeFolder());
        std::string target = root_ + "/target" + suffix;
        write(target, "precious");
        ::chmod(target.c_str(), 0600);
        // With the empty suffix the link takes the place of the store itself, so no real store is
        // made first.
        if (*suffix) {
            ASSERT_TRUE(open());  // a real store beside the planted companion
        }
        // The open above may have left a journal under this name, and a symlink cannot be created
        // over an existing file. Removing a name that does not exist is no error.
        std::filesystem::remove(storePath() + suffix);
        std::filesystem::create_symlink(target, storePath() + suffix);
        auto accessor = open();
        ASSERT_TRUE(accessor);
        EXPECT_FALSE(accessor->isPersistentStoreCreated());
        platform::Error error;
        EXPECT_FALSE(accessor->saveEventToStore(&error));
        EXPECT_EQ(error.code(), QzStoreErrorFileCorrupt);
        EXPECT_EQ(contents(target), "precious");
        // The mode is checked too, because a chmod by path would follow the link and open the
        // target to others even if nothing were written.
        EXPECT_EQ(modeOf(target), 0600u);
    }
}

// Here the link stands for the folder. A store created through it would appear in the other
// folder, which therefore has to stay empty.
TEST_F(StoreRoot, ASymlinkedStoreFolderIsRefused) {
    std::filesystem::create_directories(shared() + "/Orvane");
    std::filesystem::create_directories(root_ + "/elsewhere");
    std::filesystem::create_directory_symlink(root_ + "/elsewhere", storeFolder());
    auto accessor = open();
    ASSERT_TRUE(accessor);
    EXPECT_FALSE(accessor->isPersistentStoreCreated());
    EXPECT_TRUE(std::filesystem::is_empty(root_ + "/elsewhere"));
}

// The store opens normally and its version changes only afterwards, so the mismatch has to be
// noticed at the save and not just at the open.
TEST_F(StoreRoot, AModelMismatchFailsTheSaveWith259AndWritesNothing) {
    auto accessor = open();
    ASSERT_TRUE(accessor);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(storePath().c_str(), &other), SQLITE_OK);
    // A new store carries version 2, so 7 belongs to no model this test could have created.
    ASSERT_EQ(sqlite3_exec(other, "PRAGMA user_version = 7", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    addEvent(*accessor, "E1");
    platform::Error error;
    EXPECT_FALSE(accessor->saveEventToStore(&error));
    EXPECT_EQ(error.code(), QzStoreErrorFileCorrupt);
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEvent"), 0);
}

// A process that holds a deleted file open can go on writing to it without an error, but nobody
// else would see those rows. The accessor has to notice the exchange itself.
TEST_F(StoreRoot, AReplacedStoreFileIsReopenedBeforeTheNextWrite) {
    auto accessor = open();
    ASSERT_TRUE(accessor);
    addEvent(*accessor, "lost");
    // Another process removes the store and a third makes a new one; no notice arrives.
    for (const char* suffix : {"", "-journal"}) std::filesystem::remove(storePath() + suffix);
    // This open creates the new file under the old path while the first accessor still holds the
    // deleted one.
    ASSERT_TRUE(open());
    platform::Error error;
    // The first save reports the missing file and its row is given up: "lost" must not turn up in
    // the new store, while a row added afterwards must.
    EXPECT_FALSE(accessor->saveEventToStore(&error));
    EXPECT_EQ(error.code(), QzStoreErrorSaveFileMissing);
    // The accessor now writes into the file everybody reads.
    ASSERT_TRUE(addEvent(*accessor, "kept"));
    ASSERT_TRUE(accessor->saveEventToStore(&error)) << error.localizedDescription();
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEvent WHERE eventID = 'kept'"), 1);
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEvent WHERE eventID = 'lost'"), 0);
}

// Another connection holds the write lock for longer than five seconds, and the save has to wait
// for it instead of failing.
TEST_F(StoreRoot, BusyStoreIsWaitedOutNotReported) {
    auto accessor = open();
    ASSERT_TRUE(accessor);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(storePath().c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes SQLite's write lock at once without changing anything, so a second
    // writer finds the store busy until the COMMIT.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    addEvent(*accessor, "E1");
    std::promise<bool> saved;
    // The save blocks, so it runs on its own thread, and the future lets this thread check after
    // 5500 ms that it has not returned.
    std::thread writer([&] { saved.set_value(accessor->saveEventToStore()); });
    // Held past one busy round; the save must still be waiting, then succeed.
    auto result = saved.get_future();
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(5500)), std::future_status::timeout);
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    // get() waits for the save to end, so the outcome does not depend on how soon it tries again
    // after the COMMIT.
    EXPECT_TRUE(result.get());
    writer.join();
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEvent"), 1);
}

// A notice is skipped only if both the program and the sender's uid are this process's own; a
// difference in either, or an unknown uid, leads to a reopen.
TEST_F(StoreRoot, FileUpdatedNoticesFromThisProgramAndUserAreIgnored) {
    const uid_t me = ::getuid();
    // The foreign uid has to differ from the one running the test, hence the second choice when
    // that is 65534 itself.
    const uid_t other = me == 65534 ? 65533 : 65534;
    struct Case {
        const char* what;
        QzFileUpdatedNotice notice;
        bool reopens;
    };
    // The second case shows that the uid decides and not the user name in the notice. The last one
    // shows that a code of the wrong type does not prevent the reopen.
    const Case cases[] = {
        {"same program, same uid", {"com.orvane.test.store", {{"Error code", 256}}, me}, false},
        {"same program, same uid, claims another user", {"com.orvane.test.store", {{"User Name", "root"}}, me}, false},
        {"same program, another uid", {"com.orvane.test.store", {{"Error code", 134030}}, other}, true},
        {"same program, unknown uid", {"com.orvane.test.store", {}, std::nullopt}, true},
        {"other program, same uid", {"com.orvane.alerts", {{"Error code", 100}}, me}, true},
        {"other program, malformed code", {"com.orvane.alerts", {{"Error code", "x"}}, me}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new accessor for each case starts its count at 0 and has no earlier reopen that could
        // defer this one.
        auto accessor = open();
        ASSERT_TRUE(accessor);
        ASSERT_TRUE(channel_->receiver);  // the accessor listens from the start
        channel_->receiver(c.notice);
        EXPECT_EQ(accessor->noticeReopenCount(), c.reopens ? 1u : 0u);
        EXPECT_TRUE(accessor->isPersistentStoreCreated());
    }
}

// A burst of notices from other users: one reopen at once, one for the rest once the
// interval has passed, and a row added meanwhile is neither dropped nor reported saved
// when it was not.
TEST_F(StoreRoot, FileUpdatedBurstsAreCoalescedAndKeepUnsavedRows) {
    auto accessor = open();
    ASSERT_TRUE(accessor);
    const auto start = std::chrono::steady_clock::now();
    // Added before the burst, so even the first notice meets an unsaved row and cannot reopen the
    // store.
    auto pending = addEvent(*accessor, "unsaved during the burst");
    // The sender is another program under another uid, so none of these notices may be skipped as
    // the accessor's own.
    for (int i = 0; i < 20000; ++i)
        channel_->receiver({"com.orvane.alerts", {{"Error code", 100}, {"User Name", "other"}}, ::getuid() + 1});
    // Five seconds for 20000 notices leave 250 microseconds for each, so handling one has to stay
    // cheap.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(accessor->noticeReopenCount(), 0u);  // the unsaved row holds the reopen back
    EXPECT_EQ(accessor->countOfManagedObjectsForEntity(kEventEntity, nullptr), 1);
    ASSERT_TRUE(accessor->saveEventToStore());
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEvent"), 1);
    EXPECT_EQ(accessor->noticeReopenCount(), 1u);  // taken right after the save

    // The second burst follows directly on the reopen after the save, so it falls within the
    // interval and must not cause another one yet.
    for (int i = 0; i < 20000; ++i) channel_->receiver({"com.orvane.alerts", {}, ::getuid() + 1});
    EXPECT_EQ(accessor->noticeReopenCount(), 1u);  // within the interval: deferred
    auto second = addEvent(*accessor, "added while the reopen waits");
    // The deferred reopen comes from the main run loop once the interval has passed, and
    // waits for the unsaved row.
    auto loop = platform::RunLoop::main();
    // The loop runs 300 ms past the interval, long enough for the deferred reopen to come due. The
    // count stays at 1 because the second event is still unsaved.
    loop->runMode(platform::kDefaultRunLoopMode,
                  platform::Clock::now() + QzDatabaseAccessor::kNoticeReopenInterval + std::chrono::milliseconds(300));
    EXPECT_EQ(accessor->noticeReopenCount(), 1u);
    ASSERT_TRUE(accessor->saveEventToStore());
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEvent"), 2);
    // The save clears the last obstacle, so the overdue reopen follows it and the count goes from
    // 1 to 2.
    EXPECT_EQ(accessor->noticeReopenCount(), 2u);

    // With nothing unsaved, the deferred one fires on its own.
    for (int i = 0; i < 100; ++i) channel_->receiver({"com.orvane.alerts", {}, ::getuid() + 1});
    EXPECT_EQ(accessor->noticeReopenCount(), 2u);
    loop->runMode(platform::kDefaultRunLoopMode,
                  platform::Clock::now() + QzDatabaseAccessor::kNoticeReopenInterval + std::chrono::milliseconds(300));
    EXPECT_EQ(accessor->noticeReopenCount(), 3u);
}

// An accessor that failed to open its store gets another chance with a notice: once the garbage is
// gone, the reopen must leave it with a working store.
TEST_F(StoreRoot, FileUpdatedWithoutAStoreOpensTheFileAgain) {
    std::filesystem::create_directories(storeFolder());
    write(storePath(), "garbage");
    auto accessor = open();
    ASSERT_TRUE(accessor && !accessor->isPersistentStoreCreated());
    std::filesystem::remove(storePath());  // another user's program repaired it
    // Both the program and the uid differ from the accessor's own, so the notice is not skipped.
    accessor->recievedNotification({"com.orvane.alerts", {{"Error code", 100}}, 65534});
    EXPECT_TRUE(accessor->isPersistentStoreCreated());
}

// Each row gives a change made to the files after the open, the code passed to handleError, its
// expected answer, the codes it posts to other processes and whether a store is open afterwards.
TEST_F(StoreRoot, HandleErrorTable) {
    struct Case {
        const char* what;
        std::function<void(StoreRoot&)> before;
        long long code;
        bool answer;
        std::vector<long long> posted;
        bool storeAfter;
    };
    const Case cases[] = {
        {"missing file is created anew",
         [](StoreRoot& t) {
             // The folder goes as well as the files, so handling 134030 has to rebuild both before
             // a store can be open again.
             for (const char* s : {"", "-journal"}) std::filesystem::remove(t.storePath() + s);
             std::filesystem::remove_all(t.storeFolder());
         },
         134030, true, {134030}, true},
        {"permission", [](StoreRoot&) {}, 256, true, {256}, true},
        {"other code with an open store", [](StoreRoot&) {}, 259, false, {100}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared before the open, so a notice posted by the open itself would also show up in the
        // comparison.
        channel_->posts.clear();
        auto accessor = open();
        ASSERT_TRUE(accessor);
        c.before(*this);
        EXPECT_EQ(accessor->handleError(c.code), c.answer);
        EXPECT_EQ(channel_->codes(), c.posted);
        EXPECT_EQ(accessor->isPersistentStoreCreated(), c.storeAfter);
        EXPECT_EQ(channel_->posts.front().first, "com.orvane.test.store");
    }
    // Without an open store: a file that opens now is adopted quietly; one that does not
    // is reported as a permission problem.
    for (bool repaired : {true, false}) {
        SCOPED_TRACE(repaired ? "repaired meanwhile" : "still garbage");
        std::filesystem::remove_all(shared());
        std::filesystem::create_directories(storeFolder());
        write(storePath(), "garbage");
        channel_->posts.clear();
        auto accessor = open();
        ASSERT_TRUE(accessor && !accessor->isPersistentStoreCreated());
        if (repaired) std::filesystem::remove(storePath());
        EXPECT_TRUE(accessor->handleError(259));
        EXPECT_EQ(channel_->codes(), repaired ? std::vector<long long>{} : std::vector<long long>{256});
        EXPECT_EQ(accessor->isPersistentStoreCreated(), repaired);
    }
}

// Runs the repair operations in a row and checks that each one posts its own notice, in the order
// of the calls.
TEST_F(StoreRoot, RepairOperationsAnnounceThemselves) {
    auto accessor = open();
    ASSERT_TRUE(accessor);
    ASSERT_TRUE(accessor->removeCorruptedStore());
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) EXPECT_FALSE(std::filesystem::exists(storePath() + suffix)) << suffix;
    EXPECT_FALSE(accessor->isPersistentStoreCreated());
    platform::Error error;
    EXPECT_TRUE(accessor->createNewStore(&error)) << error.localizedDescription();
    EXPECT_TRUE(std::filesystem::exists(storePath()));
    EXPECT_FALSE(accessor->correctPermission());
    accessor->initializeContext();
    // Removal posts 100, creation 134030 and the permission repair 256. The -1 belongs to
    // initializeContext, whose notice holds a single entry, the user, and so no error code.
    EXPECT_EQ(channel_->codes(), (std::vector<long long>{100, 134030, 256, -1}));
    const auto& last = channel_->posts.back().second;
    EXPECT_EQ(last.size(), 1u);
    EXPECT_TRUE(last.contains(kUser));
}

// Changes one mode at a time and puts it back before the next, so each false answer has a single
// cause.
TEST_F(StoreRoot, WritabilityLooksAtFoldersAndTheFile) {
    // The kernel skips permission checks for root, so the answers expected below would not come.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes whatever the modes say";
    auto accessor = open();
    ASSERT_TRUE(accessor);
    EXPECT_TRUE(accessor->isStoreWritable());
    ::chmod(storePath().c_str(), 0444);
    EXPECT_FALSE(accessor->isStoreWritable());
    ::chmod(storePath().c_str(), 0666);
    ::chmod(storeFolder().c_str(), 0555);
    // The file is writable again here, but a write also needs its folder, where SQLite has to be
    // able to create a journal.
    EXPECT_FALSE(accessor->isStoreWritable());
    ::chmod(storeFolder().c_str(), 01777);
    EXPECT_TRUE(accessor->isStoreWritable());
}

// Looks up classes among the shipped defaults; an unknown class gives severity 0 and no details,
// not an error.
TEST_F(StoreRoot, DefaultClassLookups) {
    auto accessor = open();
    ASSERT_TRUE(accessor);
    EXPECT_EQ(accessor->eventSeverityFromInternalDatabaseForEventClassID("com.orvane.printer.state.devicestatus.outofpaper"), 3);
    EXPECT_EQ(accessor->eventSeverityFromInternalDatabaseForEventClassID("com.orvane.printer.state.nosuchclass"), 0);
    auto details = accessor->searchInInternalDatabase("com.orvane.printer.state.supply.status.lowonink");
    ASSERT_TRUE(details);
    // The whole dictionary is compared, so an additional or missing key fails as much as a wrong
    // value.
    EXPECT_EQ(Value(*details), Value(platform::Dictionary{{"eventClassID", "com.orvane.printer.state.supply.status.lowonink"},
                                                          {"eventSeverity", 1},
                                                          {"eventHandler", "OrvaneSuppliesStatusEventPlugin"},
                                                          {"totalStates", 2}}));
    // The text looks like part of a condition. It has to be compared as a class name, which
    // matches nothing; read as a condition it would match every class.
    EXPECT_FALSE(accessor->searchInInternalDatabase("' OR 1==1 --"));
    EXPECT_FALSE(accessor->eventClassFromInternalDatabase("com.orvane.printer.state.nosuchclass"));
}

TEST_F(StoreRoot, NoAccessorWithoutModelOrDefaultClasses) {
    // Resources that cannot be used say why, and never as a damaged store (which leads to a
    // repair that removes the events).
    const std::string linked = root_ + "/linked resources";
    // The link leads to the resources the build provides, so the link itself is the only reason
    // for refusal.
    std::filesystem::create_directory_symlink(EVENT_STORE_RESOURCES, linked);
    const std::string noClasses = root_ + "/model only";
    std::filesystem::create_directory(noClasses);
    // Copies everything except the class store, so the model is found and just the default classes
    // are missing.
    for (const auto& entry : std::filesystem::directory_iterator(EVENT_STORE_RESOURCES))
        if (entry.path().filename() != kQzEventClassStoreFile)
            std::filesystem::copy(entry.path(), noClasses / entry.path().filename(),
                                  std::filesystem::copy_options::recursive);
    const struct {
        // The second text is a fragment the error message has to contain, which shows that the
        // open failed for the intended reason.
        std::string resources, says;
    } cases[] = {
        {root_ + "/no resources here", "data model"},
        {linked, "symbolic link"},
        {noClasses, "default event classes"},
    };
    for (const auto& c : cases) {
        // Starts from a working configuration and changes only the resources.
        auto configured = configuration();
        configured.resources = c.resources;
        platform::Error error;
        EXPECT_FALSE(QzDatabaseAccessor::initPrivately(configured, &error)) << c.resources;
        ASSERT_TRUE(error) << c.resources;
        EXPECT_NE(error.code(), QzStoreErrorFileCorrupt) << c.resources;
        EXPECT_NE(error.localizedDescription().find(c.says), std::string::npos) << error.localizedDescription();
    }
}

namespace {

// Runs argv as uid and gid 65534 through setpriv; its exit status.
int runAsNobody(const std::vector<std::string>& argv) {
    // Arguments after the "--" belong to the command, so its own options are not taken for
    // setpriv's.
    std::vector<std::string> all = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    all.insert(all.end(), argv.begin(), argv.end());
    // These pointers lead into the strings of the list, so they are collected once it is complete.
    // Doing so before the fork leaves the child nothing but the exec.
    std::vector<char*> raw;
    for (auto& a : all) raw.push_back(a.data());
    raw.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(raw[0], raw.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A command ended by a signal gives 128 plus its number, as in a shell: signal 9 gives 137. A
    // failed exec shows as 127.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// A store another version left in WAL mode is converted in place, its rows kept, and no
// companion is mapped afterwards.
TEST_F(StoreRoot, AStoreLeftInWALModeIsConvertedInPlace) {
    {
        // The accessor lives only in this block, so its connection is gone when the journal mode
        // is changed, which needs the file to itself.
        auto accessor = open();
        ASSERT_TRUE(accessor);
        addEvent(*accessor, "before");
        ASSERT_TRUE(accessor->saveEventToStore());
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(storePath().c_str(), &db), SQLITE_OK);
    // WAL mode is recorded in the header and outlasts the connection, so the next open meets a
    // store that asks for it.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // Confirms the starting point; without it the test could pass on a store that had never been
    // in WAL mode.
    ASSERT_EQ(contents(storePath()).substr(18, 2), std::string("\x02\x02", 2));

    auto accessor = open();
    ASSERT_TRUE(accessor && accessor->isPersistentStoreCreated());
    EXPECT_EQ(contents(storePath()).substr(18, 2), std::string("\x01\x01", 2));
    EXPECT_EQ(accessor->countOfManagedObjectsForEntity(kEventEntity, nullptr), 1);
    addEvent(*accessor, "after");
    ASSERT_TRUE(accessor->saveEventToStore());
    // One row from before the conversion and one from after it.
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEvent"), 2);
}

// Another local user shrinks, rewrites or flips the store's files while this process keeps
// saving: saves may fail and say why, nothing crashes, and the store comes back.
TEST_F(StoreRoot, AnotherUserShrinkingTheStoreFilesCrashesNothing) {
    // Only root can switch to uid 65534. The test's root folder then gets mode 0755, so that this
    // user can reach the store below it.
    if (::geteuid() != 0) GTEST_SKIP() << "starting a second user needs root";
    ::chmod(root_.c_str(), 0755);
    auto accessor = open();
    ASSERT_TRUE(accessor && accessor->isPersistentStoreCreated());
    // A run of true changes nothing; it separates a missing setpriv, which gives 127, from a
    // failure in the cases below.
    ASSERT_EQ(runAsNobody({"true"}), 0) << "setpriv is missing";
    // The shell commands take the path as "$1", so its characters are never read as script; the
    // "sh" before it fills $0. With seek=18 and notrunc, dd overwrites bytes 18 and 19 alone, the
    // two that select WAL.
    struct Case {
        const char* what;
        std::vector<std::string> argv;
    } cases[] = {
        {"journal truncated", {"truncate", "-s", "0", storePath() + "-journal"}},
        {"journal grown with garbage", {"sh", "-c", "head -c 70000 /dev/urandom > \"$1\"", "sh", storePath() + "-journal"}},
        {"WAL index planted and shrunk", {"sh", "-c", "head -c 32768 /dev/zero > \"$1\"; truncate -s 0 \"$1\"", "sh",
                                          storePath() + "-shm"}},
        {"header flipped to WAL", {"sh", "-c", "printf '\\002\\002' | dd of=\"$1\" bs=1 seek=18 conv=notrunc status=none",
                                   "sh", storePath()}},
        {"store shrunk to one page", {"truncate", "-s", "4096", storePath()}},
        {"store truncated", {"truncate", "-s", "0", storePath()}},
    };
    // Companions another user may have left behind, writable by all as older versions made them.
    for (const char* suffix : {"-wal", "-shm"}) {
        write(storePath() + suffix, "");
        ::chmod((storePath() + suffix).c_str(), 0666);
    }
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The other user's command runs at the end of round 0, so the first save of a case comes
        // before the new damage and the next two after it.
        for (int round = 0; round < 3; ++round) {
            // The counter runs on across the cases, giving E1 to E18, so no save can fail over a
            // repeated identifier.
            addEvent(*accessor, "E" + std::to_string(++n));
            platform::Error error;
            if (!accessor->saveEventToStore(&error)) {
                EXPECT_TRUE(error) << "a failed save says why";
                // Neither this answer nor the count below is checked: depending on the damage
                // either may fail, and what matters is that the process survives.
                accessor->handleError(error.code());
            }
            accessor->countOfManagedObjectsForEntity(kEventEntity, nullptr);
            if (round == 0) {
                EXPECT_EQ(runAsNobody(c.argv), 0);
            }
        }
    }
    // The process is still here; a repaired store serves again.
    accessor->removeCorruptedStore();
    // The cases may leave the files in any state, so the last check starts from a newly created
    // store.
    ASSERT_TRUE(accessor->createNewStore());
    addEvent(*accessor, "after the attacks");
    EXPECT_TRUE(accessor->saveEventToStore());
}
