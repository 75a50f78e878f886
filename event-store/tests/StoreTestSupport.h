// Shared pieces of the store tests: a private ORVANE_ROOT, a recording notice channel,
// and direct SQLite access that does not go through the accessor.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "event-store/QzDatabaseAccessor.h"
#include "event-store/QzEventStoreConstants.h"

// Records what the accessor posts and hands its receiver to the test.
class RecordingChannel : public QzFileUpdatedChannel {
public:
    // Takes the same lock as codes(), so a post from another thread cannot move the vector while
    // it is being read.
    void post(const std::string& object, const platform::Dictionary& userInfo) override {
        std::lock_guard hold(lock_);
        posts.emplace_back(object, userInfo);
    }
    // Kept so that a test can call it and play an incoming notice itself; stopReceiving empties it
    // again.
    void startReceiving(Receiver r) override { receiver = std::move(r); }
    void stopReceiving() override { receiver = nullptr; }

    // The "Error code" of each post, -1 for none.
    std::vector<long long> codes() {
        std::lock_guard hold(lock_);
        std::vector<long long> out;
        for (const auto& [object, info] : posts) {
            const platform::Value* code = info.find(kErrorCode);
            out.push_back(code ? code->toInt() : -1);
        }
        return out;
    }

    std::vector<std::pair<std::string, platform::Dictionary>> posts;
    Receiver receiver;

private:
    // Guards posts inside post() and codes(); receiver is set and cleared without it.
    std::mutex lock_;
};

// Gives each test its own temporary root, published through ORVANE_ROOT, and its own channel. A
// subclass that overrides SetUp must call this one first, because the path helpers build on root_.
class StoreRoot : public testing::Test {
public:
    void SetUp() override {
        // The spaces put every path under test through names that contain them. mkdtemp needs the
        // six trailing X characters and overwrites them in place, hence the mutable buffer.
        std::string tmpl = (std::filesystem::temp_directory_path() / "event store XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(tmpl.data()));
        root_ = tmpl;
        const char* old = std::getenv("ORVANE_ROOT");
        // Copied before setenv, which may invalidate the pointer getenv returned.
        if (old) savedRoot_ = old;
        ::setenv("ORVANE_ROOT", root_.c_str(), 1);
        channel_ = std::make_shared<RecordingChannel>();
    }
    void TearDown() override {
        // A variable that was set but empty is restored as empty; one that was unset is removed
        // again.
        if (savedRoot_) ::setenv("ORVANE_ROOT", savedRoot_->c_str(), 1);
        else ::unsetenv("ORVANE_ROOT");
        std::error_code ec;
        // A test may have taken write permission away, which would stop remove_all from emptying
        // these folders. The shared folder comes first because the store folder is reached through
        // it. Errors go to ec, as either may not exist.
        for (const std::string& folder : {shared(), storeFolder()})
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(root_, ec);
    }

    // Accessors made from this within one test share channel_, so their posts land in one list.
    QzDatabaseAccessorConfiguration configuration(std::string program = "com.orvane.test.store") {
        QzDatabaseAccessorConfiguration c;
        c.resources = EVENT_STORE_RESOURCES;
        c.programIdentifier = std::move(program);
        c.channel = channel_;
        return c;
    }
    // A null accessor is recorded as a failure but still returned, so callers assert on it before
    // use. A non-null one may still have no open store; isPersistentStoreCreated tells.
    std::shared_ptr<QzDatabaseAccessor> open() {
        platform::Error error;
        auto accessor = QzDatabaseAccessor::initPrivately(configuration(), &error);
        EXPECT_TRUE(accessor) << error.localizedDescription();
        return accessor;
    }

    const std::string& root() const { return root_; }
    std::string shared() const { return root_ + "/var/lib/orvane/Shared"; }
    std::string storeFolder() const { return shared() + "/Orvane/Orvane Event Store"; }
    std::string storePath() const { return storeFolder() + "/VyEventStore.vystore"; }

    // lstat reports a link's own mode, not its target's. A missing path gives 0, the same as a
    // file with no mode bits.
    static mode_t modeOf(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
    // A file that cannot be opened reads as an empty string.
    static std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Replaces existing content. The parent folder must already exist, and a failed write is not
    // reported.
    static void write(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    // One integer from the store file, read with a connection of the test's own.
    long long queryInt(const std::string& sql) const {
        sqlite3* db = nullptr;
        // Stays -1 when the open, the prepare or the step fails, so a failure shows up as a wrong
        // count.
        long long value = -1;
        // Read-only without the create flag, so a query on a missing store does not leave a new
        // file behind.
        if (sqlite3_open_v2(storePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 5000);
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
                value = sqlite3_column_int64(st, 0);
            sqlite3_finalize(st);
        }
        // Comes after finalize, since SQLite refuses to close a connection with live statements.
        // It also runs after a failed open, which can still leave a handle to release.
        sqlite3_close(db);
        return value;
    }
    // An empty result can mean a failure, no row, a NULL or empty text.
    std::string queryText(const std::string& sql) const {
        sqlite3* db = nullptr;
        std::string value;
        if (sqlite3_open_v2(storePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
                sqlite3_column_text(st, 0))
                value = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return value;
    }

    // Inserts one event (with a generic class row) through the accessor, unsaved.
    static std::shared_ptr<QzManagedObject> addEvent(QzDatabaseAccessor& accessor, const std::string& eventID,
                                                     const std::string& source = "SN-QX90-0001") {
        // Taken here for the whole insert, so callers do not hold it themselves.
        std::lock_guard hold(accessor.storeLock());
        auto event = accessor.createManagedObjectForEntity(kEventEntity);
        if (!event) return nullptr;
        event->setValue(eventID, kEventID);
        event->setValue(source, kEventSourceID);
        event->setValue(false, kEventReadStatus);
        event->setValue(0, kEventCurrentState);
        event->setValue(platform::Date::now(), kEventTriggerTime);
        // Picks the class row without a source, the generic one. Arguments fill the format in
        // order: key, value, key.
        auto predicate = platform::Predicate::parse("%K == %@ AND %K == nil",
                                                    {std::string(kEventClassID),
                                                     "com.orvane.printer.state.supply.status.lowonink",
                                                     std::string(kSourceID)});
        auto classes = accessor.getManagedObjectsFromEntity(kEventClassEntity, &*predicate);
        // Without a matching class the event is still returned, unlinked; tests that need the link
        // check it.
        if (classes && !classes->empty()) event->setRelationship(classes->front(), kEventClass);
        return event;
    }

    std::string root_;
    std::optional<std::string> savedRoot_;
    std::shared_ptr<RecordingChannel> channel_;
};
