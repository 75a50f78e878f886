// The store file shared by processes: racing first opens, and migration of a store of the
// previous model while another process has it open.
#include <sys/wait.h>

#include <thread>

#include "StoreTestSupport.h"
#include "event-store/QzStoreModel.h"

namespace {

// Runs body in a forked child that first waits for a byte on start; answers the pid.
pid_t spawn(int startFd, const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        char go;
        int code = ::read(startFd, &go, 1) == 1 ? body() : 90;
        std::_Exit(code);
    }
    return pid;
}

int exitCode(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    if (!WIFEXITED(status)) return WIFSIGNALED(status) ? 200 + WTERMSIG(status) : -1;
    return WEXITSTATUS(status);
}

}  // namespace

TEST_F(StoreRoot, RacingFirstOpensMakeOneStore) {
    constexpr int kProcesses = 8;
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        children.push_back(spawn(start[0], [this, i] {
            auto accessor = QzDatabaseAccessor::initPrivately(configuration());
            if (!accessor || !accessor->isPersistentStoreCreated()) return 1;
            if (!addEvent(*accessor, "event of process " + std::to_string(i))) return 2;
            return accessor->saveEventToStore() ? 0 : 3;
        }));
    }
    std::string go(kProcesses, 'x');
    ASSERT_EQ(::write(start[1], go.data(), go.size()), static_cast<ssize_t>(go.size()));
    for (pid_t pid : children) EXPECT_EQ(exitCode(pid), 0);
    ::close(start[0]);
    ::close(start[1]);
    // Every process wrote into the same file, which holds the default classes once.
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEvent"), kProcesses);
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEventClass WHERE sourceID IS NULL AND "
                       "eventClassID = 'com.orvane.printer.state.supply.status.lowonink'"),
              1);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(storeFolder()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"VyEventStore.vystore", "VyEventStore.vystore-journal"}));
}

TEST_F(StoreRoot, PreviousModelMigratesInPlaceWhileAnotherProcessHasItOpen) {
    // The fixture: the previous model's schema and rows, as an older release left them.
    std::filesystem::create_directories(storeFolder());
    auto previous = QzStoreModel::load(EVENT_STORE_RESOURCES, kQzPreviousModelName);
    ASSERT_TRUE(previous);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(storePath().c_str(), &db), SQLITE_OK);
        ASSERT_TRUE(previous->createSchema(db));
        ASSERT_EQ(sqlite3_exec(db, contents(std::string(TEST_DATA_DIR) + "/previous-model-store.sql").c_str(), nullptr,
                               nullptr, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    struct stat before {};
    ASSERT_EQ(::stat(storePath().c_str(), &before), 0);

    // Another process opens the store, reads it, and keeps it open until told to read again.
    int start[2], again[2], ready[2];
    ASSERT_EQ(::pipe(start), 0);
    ASSERT_EQ(::pipe(again), 0);
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = spawn(start[0], [&] {
        sqlite3* db = nullptr;
        if (sqlite3_open(storePath().c_str(), &db) != SQLITE_OK) return 1;
        sqlite3_busy_timeout(db, 5000);
        if (sqlite3_exec(db, "SELECT count(*) FROM QzEvent", nullptr, nullptr, nullptr) != SQLITE_OK) return 2;
        char c = 'r';
        if (::write(ready[1], &c, 1) != 1 || ::read(again[0], &c, 1) != 1) return 3;
        // The same connection now sees the current model.
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT sum(eventVersionNumber) FROM QzEvent", -1, &st, nullptr) != SQLITE_OK) return 4;
        int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        sqlite3_close(db);
        return rc == SQLITE_ROW ? 0 : 5;
    });
    char c = 'g';
    ASSERT_EQ(::write(start[1], &c, 1), 1);
    ASSERT_EQ(::read(ready[0], &c, 1), 1);

    auto accessor = open();
    ASSERT_TRUE(accessor);
    ASSERT_TRUE(accessor->isPersistentStoreCreated());
    ASSERT_EQ(::write(again[1], &c, 1), 1);
    EXPECT_EQ(exitCode(holder), 0);
    for (int fd : {start[0], start[1], again[0], again[1], ready[0], ready[1]}) ::close(fd);

    struct stat after {};
    ASSERT_EQ(::stat(storePath().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // migrated in place, never renamed over
    EXPECT_FALSE(std::filesystem::exists(storeFolder() + "/~VyEventStore.vystore"));
    EXPECT_TRUE(accessor->isStoreMetaDataCompatibleError());
    EXPECT_EQ(queryInt("PRAGMA user_version"), 2);
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEvent WHERE eventVersionNumber = 0"), 2);
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEvent e JOIN QzEventClass c ON c.Z_PK = e.eventClass "
                       "WHERE c.totalStates = e.eventCurrentState"),
              1);
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzBlockedEvent"), 1);  // duplicate rules collapsed
    EXPECT_EQ(queryInt("SELECT count(*) FROM QzEventClass WHERE sourceID IS NULL"), 2);
    // The migrated store takes writes of the current model.
    auto event = addEvent(*accessor, "after migration");
    ASSERT_TRUE(event);
    event->setValue(3, kEventVersionNo);
    platform::Error error;
    EXPECT_TRUE(accessor->saveEventToStore(&error)) << error.localizedDescription();
}
