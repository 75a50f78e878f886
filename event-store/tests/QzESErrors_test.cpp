// Error objects of the front and their recovery on a real store file: texts and options per
// code, each recovery choice, the administrator verbs through a stand-in runner, and what
// the verbs do to the folders and files.
#include "event-store/QzESErrors.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "StoreTestSupport.h"
#include "event-store/QzStoreErrors.h"
#include "event-store/QzStoreRepair.h"
#include "platform/foundation/Paths.h"

using platform::Value;

namespace {

// Stands in for the administrator tool: records the verbs and answers status; when it
// answers 0 it does what the tool would.
class FakeAdministrator : public QzAdministratorRunner {
public:
    // The folder goes to the real repair and remove functions, so a successful verb changes the
    // test's own files and not the system's store.
    FakeAdministrator(int status, std::string usersShared) : status_(status), shared_(std::move(usersShared)) {}
    // The verb is noted before the status is looked at, so a cancelled or failed request still
    // shows up in verbs.
    int run(std::string_view verb) override {
        verbs.emplace_back(verb);
        if (status_ != 0) return status_;
        if (verb == "repair-event-store") return QzRepairEventStorePermissions(shared_);
        if (verb == "remove-event-store") return QzRemoveEventStore(shared_);
        return 127;
    }
    std::vector<std::string> verbs;

private:
    int status_;
    std::string shared_;
};

// Joins the error object, its recovery and a store under the test's private root. A test opens
// accessor_ first, spoils the files or modes, calls choose as a front would after the user picked
// a button, and then looks at the files, the posts on channel_, the verbs and storeUpdated_.
class Recovery : public StoreRoot {
public:
    // Makes a fresh runner per call, so admin_->verbs holds what the latest environment asked for
    // and nothing older. The environment takes accessor_ as it is now; after accessor_ is replaced
    // a new environment is needed. The callback refers to this fixture and must not outlive it.
    QzESRecoveryEnvironment environment(int adminStatus = 0) {
        QzESRecoveryEnvironment env;
        env.accessor = accessor_;
        admin_ = std::make_shared<FakeAdministrator>(adminStatus, shared());
        env.administrator = admin_;
        env.postStoreUpdated = [this](const platform::Dictionary& info) { storeUpdated_.push_back(info); };
        return env;
    }
    // Builds the error for the code and hands it to its own attempter. A missing attempter is
    // reported as a failure and answered with false, so it is not dereferenced.
    bool choose(long long code, long long option, int adminStatus = 0) {
        platform::Error error = QzESErrorWithCode(code, environment(adminStatus));
        EXPECT_TRUE(error.recoveryAttempter());
        return error.recoveryAttempter() && error.recoveryAttempter()->attemptRecovery(error, option);
    }
    // True for exactly one announcement that carries change code 4096 and names a modifying user;
    // the name itself is not compared. Earlier announcements have to be cleared first, since two
    // would also answer false.
    bool sentRecreated() const {
        return storeUpdated_.size() == 1 && storeUpdated_[0].find(QzEventStoreChangeKey) &&
               storeUpdated_[0].find(QzEventStoreChangeKey)->toInt() == 4096 &&
               storeUpdated_[0].find(QzEventStoreModifierUserName);
    }
    // More than zero rows in a new store shows that it was filled with the default classes and not
    // just created empty.
    long long classRows() const { return queryInt("SELECT count(*) FROM QzEventClass"); }
    // The companions go with the database, so nothing of the old store is left to be picked up.
    // Names that do not exist are passed over without an error. accessor_ itself is left as it is.
    void removeStoreFiles() {
        for (const char* s : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(storePath() + s);
    }

    std::shared_ptr<QzDatabaseAccessor> accessor_;
    std::shared_ptr<FakeAdministrator> admin_;
    std::vector<platform::Dictionary> storeUpdated_;
};

// Gives an empty string both for a missing key and for a value that is no string; a test that must
// tell them apart has to look in userInfo itself.
std::string text(const platform::Error& e, std::string_view key) {
    const Value* v = e.userInfo().find(key);
    return v && v->string() ? *v->string() : std::string();
}

// An entry that is no string becomes "?", so it spoils the comparison instead of silently
// shortening the list.
std::vector<std::string> options(const platform::Error& e) {
    std::vector<std::string> out;
    const Value* v = e.userInfo().find(platform::kErrorRecoveryOptionsKey);
    if (v && v->array())
        for (const Value& o : *v->array()) out.push_back(o.string() ? *o.string() : "?");
    return out;
}

}  // namespace

TEST_F(Recovery, ErrorObjectsPerCode) {
    const std::string res = EVENT_STORE_RESOURCES;
    struct Case {
        long long code;
        std::string description, suggestion;
        std::vector<std::string> options;
        bool attempter;
    };
    const std::string inShared = "its file in " + shared() + " is";
    // The placeholder <OPERATION> is expected to be still in the text: building the error does not
    // fill it in. Codes without recovery have neither options nor an attempter, and 999 stands for
    // a code the table does not know.
    const Case cases[] = {
        {-998, "The event store could not <OPERATION> because " + inShared + " damaged.",
         QzESLocalizedString(kRecoverySuggesstionForMissingStore, res), {"Try Again", "Create"}, true},
        {-997, "The event store could not <OPERATION> because you are not allowed to change its files in " + shared() + ".",
         QzESLocalizedString(kRecoverySuggestionForFilePermission, res), {"Try Again", "Repair Access"}, true},
        {-996, "The event store could not <OPERATION> because " + inShared + " missing.",
         QzESLocalizedString(kRecoverySuggesstionForMissingStore, res), {"Try Again", "Create"}, true},
        {-993, "The event store could not <OPERATION> because the disk is full.",
         "Make some room on the disk, then try again.", {"Try Again"}, true},
        {-995, std::string(kEntryNotFoundInStore), "", {}, false},
        {-999, std::string(kInvalidParameter), "", {}, false},
        {-994, std::string(kInvalidParameter), "", {}, false},
        {999, "", "", {}, false},
    };
    // Neither accessor nor administrator is set: texts, options and the attempter must be
    // available without an open store.
    QzESRecoveryEnvironment env;
    env.resources = res;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        platform::Error e = QzESErrorWithCode(c.code, env);
        EXPECT_EQ(e.domain(), "com.orvane.eventstoring");
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(text(e, platform::kErrorDescriptionKey), c.description);
        EXPECT_EQ(text(e, platform::kErrorRecoverySuggestionKey), c.suggestion);
        // text() gives "" for a missing key too, so this line demands that an error without a
        // suggestion leaves the key out instead of carrying an empty text.
        EXPECT_FALSE(c.suggestion.empty() && e.userInfo().find(platform::kErrorRecoverySuggestionKey));
        EXPECT_EQ(options(e), c.options);
        EXPECT_EQ(bool(e.recoveryAttempter()), c.attempter);
    }
    EXPECT_EQ(QzESErrorWithCode(999).userInfo().size(), 0u);
    // A key without a translation comes back as it is.
    EXPECT_EQ(QzESLocalizedString("NoSuchKey", res), "NoSuchKey");
    EXPECT_EQ(QzESLocalizedString(kCancel, res), "Cancel");
}

// A choice can arrive as its plain index or as 1000 plus the index, so 0 and 1000 are the same
// button. With two buttons, 2 and 1002 are just past the end, and 999 is just below the second
// range.
TEST_F(Recovery, OptionsOutsideTheTableAndForeignErrorsAnswerNo) {
    accessor_ = open();
    ASSERT_TRUE(accessor_);
    // (-997 reopens for any index but the repair's.)
    for (long long code : {-998, -996}) {
        for (long long option : {-1, 2, 999, 1002}) {
            SCOPED_TRACE(std::to_string(code) + " option " + std::to_string(option));
            EXPECT_FALSE(choose(code, option));
        }
    }
    EXPECT_TRUE(admin_->verbs.empty());
    // The code and option would be valid for a store error; the domain alone makes the attempter
    // refuse.
    platform::Error foreign("NSCocoaErrorDomain", -998);
    EXPECT_FALSE(QzESRecoveryAttempter(environment()).attemptRecovery(foreign, 1));
    // Here the domain is right, but -995 offers no recovery, so even the first option is refused.
    platform::Error notInTable(std::string(QzEventStoreErrorDomain), -995);
    EXPECT_FALSE(QzESRecoveryAttempter(environment()).attemptRecovery(notInTable, 0));
}

// Runs the same replacement once for each way of numbering the second button, from a new folder
// both times.
TEST_F(Recovery, GarbageThenCreateReplacesAllThreeFilesAndAnnouncesIt) {
    for (long long option : {1, 1001}) {
        SCOPED_TRACE(option);
        std::filesystem::remove_all(shared());
        std::filesystem::create_directories(storeFolder());
        // The companions get garbage as well: a leftover journal or log must not be applied to the
        // new database.
        for (const char* s : {"", "-journal", "-wal", "-shm"}) write(storePath() + s, "not a database, not a journal");
        accessor_ = open();
        // A damaged file still yields an accessor, but one without a store. Recovery needs that
        // object to build the new store with.
        ASSERT_TRUE(accessor_ && !accessor_->isPersistentStoreCreated());
        // Cleared after opening, so that whatever is counted below comes from the recovery.
        channel_->posts.clear();
        storeUpdated_.clear();

        EXPECT_TRUE(choose(-998, option));
        EXPECT_TRUE(accessor_->isPersistentStoreCreated());
        // The new store has its database and journal, both with mode 0666 so that other users can
        // write to them. The garbage -wal and -shm must be gone, not merely ignored.
        for (const char* suffix : {"", "-journal"}) {
            EXPECT_NE(contents(storePath() + suffix), "not a database, not a journal") << suffix;
            EXPECT_EQ(modeOf(storePath() + suffix), 0666u) << suffix;
        }
        for (const char* suffix : {"-wal", "-shm"}) EXPECT_FALSE(std::filesystem::exists(storePath() + suffix)) << suffix;
        EXPECT_GT(classRows(), 0);
        EXPECT_FALSE(channel_->posts.empty());                   // "File Updated" to the others
        EXPECT_EQ(channel_->codes().back(), -1);                 // the last one re-initialises
        EXPECT_TRUE(sentRecreated());
        EXPECT_TRUE(admin_->verbs.empty());                      // this user could do it alone
    }
}

// Trying again does not create anything: it succeeds while the file is there and fails after its
// removal, whether the choice comes as 0 or 1000.
TEST_F(Recovery, CorruptTryAgainReopensAnExistingFileOnly) {
    accessor_ = open();
    ASSERT_TRUE(accessor_);
    EXPECT_TRUE(choose(-998, 0));
    EXPECT_TRUE(storeUpdated_.empty());  // nothing was re-created
    removeStoreFiles();
    EXPECT_FALSE(choose(-998, 1000));
}

TEST_F(Recovery, MissingStoreChoices) {
    accessor_ = open();
    ASSERT_TRUE(accessor_);
    // Try again: only a file that is there again counts.
    removeStoreFiles();
    EXPECT_FALSE(choose(-996, 0));
    EXPECT_FALSE(std::filesystem::exists(storePath()));
    // Create, in writable folders: from the default classes, announced with 4096.
    EXPECT_TRUE(choose(-996, 1));
    EXPECT_TRUE(accessor_->isPersistentStoreCreated());
    EXPECT_GT(classRows(), 0);
    EXPECT_TRUE(sentRecreated());
    EXPECT_TRUE(admin_->verbs.empty());
    // The announcement of the creation is dropped here, so the next check shows that reopening an
    // existing store announces nothing.
    storeUpdated_.clear();
    EXPECT_TRUE(choose(-996, 1000));
    EXPECT_TRUE(storeUpdated_.empty());
}

// The folders belong to someone else, as when another user made them: the accessor cannot
// put their modes right, so its creation is refused. Root sets them up and acts as uid 65534.
TEST_F(Recovery, MissingStoreCreateRefusedRunsTheRepairFirst) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make folders of another user and act as uid 65534";
    accessor_ = open();
    ASSERT_TRUE(accessor_);
    removeStoreFiles();
    // Walks from the store folder up to and including root_ and ends when the path becomes shorter
    // than root_. With 0755 the other user can pass through these folders but not write in them;
    // the store folder itself then gets 0555.
    for (std::string folder = storeFolder(); folder.size() >= root_.size();
         folder = std::filesystem::path(folder).parent_path().string())
        ::chmod(folder.c_str(), 0755);
    ::chmod(storeFolder().c_str(), 0555);
    // Output still in the buffer would be copied into the child by fork and printed twice.
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        // The order matters: once setuid has given up root, the groups can no longer be changed.
        // Exit status 2 tells a failed switch of user from a failed expectation, which gives 1.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        // The stand-in cannot raise its rights: it gives the folder back as the tool would.
        EXPECT_FALSE(choose(-996, 1, 126));
        // The refused creation leads to a request for the repair. Its status 126 ends the
        // recovery, so nothing is created or announced.
        EXPECT_EQ(admin_->verbs, std::vector<std::string>{"repair-event-store"});
        EXPECT_TRUE(storeUpdated_.empty());
        // _exit does not flush the streams, so the child's failure messages would be lost without
        // this. It is used because a normal exit would run the clean-up handlers inherited from
        // the parent.
        std::fflush(stdout);
        ::_exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Failures recorded in the child stay in its own memory; the exit status is what carries them
    // to the parent.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // Root, as the administrator is, is not refused: the store is made with its modes.
    EXPECT_TRUE(choose(-996, 1, 0));
    // 01777 lets any user create files in the folder, while the sticky bit keeps users from
    // deleting or renaming files of others.
    EXPECT_EQ(modeOf(storeFolder()), 01777u);
    EXPECT_TRUE(sentRecreated());
}

// The modes are tightened to 0755 and 0644 first, so that a repair that ran in spite of the cancel
// would show in them.
TEST_F(Recovery, PermissionRepairCancelledRunsNothingAndAnswersNo) {
    accessor_ = open();
    ASSERT_TRUE(accessor_);
    ::chmod(storeFolder().c_str(), 0755);
    ::chmod(storePath().c_str(), 0644);
    channel_->posts.clear();
    for (int status : {126, 127}) {
        EXPECT_FALSE(choose(-997, 1001, status));
        // One entry per round, because choose makes a new runner; the refused request is not
        // repeated.
        EXPECT_EQ(admin_->verbs, std::vector<std::string>{"repair-event-store"});
    }
    EXPECT_EQ(modeOf(storeFolder()), 0755u);
    EXPECT_EQ(modeOf(storePath()), 0644u);
    EXPECT_TRUE(channel_->posts.empty());

    // Without an injected runner a store under a private root never reaches orvane-admin,
    // which would work on the system's store.
    QzESRecoveryEnvironment none;
    none.accessor = accessor_;
    platform::Error e = QzESErrorWithCode(-997, none);
    EXPECT_FALSE(e.recoveryAttempter()->attemptRecovery(e, 1));

    // The same choice with a runner that answers 0: the modes are put right, the store is reopened
    // and a single post with code 256 goes out. That post is the only one because the cancelled
    // attempts before it sent none.
    EXPECT_TRUE(choose(-997, 1));
    EXPECT_EQ(modeOf(storeFolder()), 01777u);
    EXPECT_EQ(modeOf(storePath()), 0666u);
    EXPECT_EQ(channel_->codes(), std::vector<long long>{256});
    EXPECT_TRUE(choose(-997, 0));  // try again on an existing file reopens it
    removeStoreFiles();
    // With the file gone, trying again has nothing to reopen and does not create a store.
    EXPECT_FALSE(choose(-997, 0));
}

// The platform's runner through a stand-in pkexec that records its call: a cancel (126,
// 127) or a failing tool answers NO and changes nothing; the call is the fixed one.
TEST_F(Recovery, PermissionRepairThroughTheAdministratorRightsOfThePlatform) {
    accessor_ = open();
    ASSERT_TRUE(accessor_);
    ::chmod(storeFolder().c_str(), 0755);
    ::chmod(storePath().c_str(), 0644);
    channel_->posts.clear();
    const std::string argv = root_ + "/pkexec argv";
    // 126 and 127 come from pkexec itself, while 1 is a failure of the tool it started. The
    // recovery treats them alike.
    for (int status : {126, 127, 1}) {
        const std::string pkexec = root_ + "/pkexec " + std::to_string(status);
        // Writes the arguments with a bar after each, so the record shows where one ends and the
        // next begins. The blanks in both file names check that the runner passes paths without
        // splitting them.
        std::ofstream(pkexec) << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << argv << "'\nexit " << status << "\n";
        ::chmod(pkexec.c_str(), 0700);
        // Without this, the record of the round before could satisfy the comparison although no
        // call was made.
        std::filesystem::remove(argv);
        QzESRecoveryEnvironment env = environment();
        env.administrator = QzESPlatformAdministratorRunner(pkexec);
        platform::Error e = QzESErrorWithCode(-997, env);
        EXPECT_FALSE(e.recoveryAttempter()->attemptRecovery(e, 1)) << status;
        EXPECT_EQ(contents(argv), platform::paths::libexec() + "/orvane-admin|repair-event-store|") << status;
    }
    EXPECT_EQ(modeOf(storeFolder()), 0755u);
    EXPECT_EQ(modeOf(storePath()), 0644u);
    EXPECT_TRUE(channel_->posts.empty());
    EXPECT_TRUE(storeUpdated_.empty());
}

TEST_F(Recovery, DiskFullAnswersByFreeSpaceAboveOneMegabyte) {
    accessor_ = open();
    ASSERT_TRUE(accessor_);
    struct Case {
        std::optional<std::uint64_t> free;
        bool answer;
    };
    // The limit is exclusive: 1,000,000 free bytes are still too few, 1,000,001 are enough.
    // Unknown free space counts as not enough.
    for (const Case& c : {Case{0, false}, Case{999'999, false}, Case{1'000'000, false}, Case{1'000'001, true},
                          Case{std::nullopt, false}}) {
        SCOPED_TRACE(c.free ? std::to_string(*c.free) : "unknown");
        auto env = environment();
        env.freeSpace = [&] { return c.free; };
        platform::Error e = QzESErrorWithCode(-993, env);
        // The answer depends on the free space alone; even 7, which names no button, gets the same
        // one.
        for (long long option : {0, 1000, 7}) EXPECT_EQ(e.recoveryAttempter()->attemptRecovery(e, option), c.answer);
    }
    EXPECT_TRUE(QzESAvailableSpace(shared()).has_value());
    // A path that cannot be measured gives no value rather than zero, so "unknown" stays distinct
    // from "full".
    EXPECT_FALSE(QzESAvailableSpace(shared() + "/no such folder").has_value());
}

// The administrator verbs themselves, on files another user owns.
TEST_F(Recovery, RepairVerbFixesModesThroughDescriptorsAndRefusesSymlinks) {
    accessor_ = open();
    ASSERT_TRUE(accessor_);
    // Giving files away needs root. Without it the same checks run on the user's own files.
    const bool root = ::getuid() == 0;
    const std::string outside = root_ + "/outside";
    write(outside, "someone else's file");
    ::chmod(outside.c_str(), 0600);
    ::chmod(shared().c_str(), 01755);
    for (const std::string& folder : {shared() + "/Orvane", storeFolder()}) ::chmod(folder.c_str(), 0700);
    write(storePath() + "-shm", "");  // left from WAL mode
    for (const char* s : {"", "-journal", "-shm"}) {
        if (root) {
            ASSERT_EQ(::chown((storePath() + s).c_str(), 65534, 65534), 0);
        }
        ::chmod((storePath() + s).c_str(), 0600);
    }
    // create_symlink fails on a name that is taken, so a -wal file has to go first.
    std::filesystem::remove(storePath() + "-wal");
    std::filesystem::create_symlink(outside, storePath() + "-wal");

    // One bad file does not hold back the rest: the result is an error, yet the folders and the
    // other files checked below have their right modes.
    EXPECT_NE(QzRepairEventStorePermissions(shared()), 0);  // the symlink fails the repair...
    EXPECT_EQ(modeOf(outside), 0600u);                      // ...and its target is untouched
    EXPECT_EQ(modeOf(shared()), 01755u);                    // the shared folder is never changed
    EXPECT_EQ(modeOf(shared() + "/Orvane"), 01777u);
    EXPECT_EQ(modeOf(storeFolder()), 01777u);
    EXPECT_EQ(modeOf(storePath()), 0666u);
    EXPECT_EQ(modeOf(storePath() + "-journal"), 0666u);
    EXPECT_EQ(modeOf(storePath() + "-shm"), 0644u);  // mapped by nobody: its owner's alone

    std::filesystem::remove(storePath() + "-wal");
    EXPECT_EQ(QzRepairEventStorePermissions(shared()), 0);  // a missing companion is fine

    // A symlinked maker folder is not followed.
    const std::string elsewhere = root_ + "/elsewhere";
    // The folder behind the link has the expected subfolder, so a repair that followed the link
    // would find its way and change modes there. The 0700 checked at the end shows that it did
    // not.
    std::filesystem::create_directories(elsewhere + "/Orvane Event Store");
    ::chmod(elsewhere.c_str(), 0700);
    std::filesystem::remove_all(shared() + "/Orvane");
    std::filesystem::create_directory_symlink(elsewhere, shared() + "/Orvane");
    EXPECT_NE(QzRepairEventStorePermissions(shared()), 0);
    EXPECT_EQ(modeOf(elsewhere), 0700u);
}

TEST_F(Recovery, RemoveVerbRemovesAnotherUsersFilesNeverASymlinksTarget) {
    accessor_ = open();
    ASSERT_TRUE(accessor_);
    // Closes the store, so the verb works on files this process no longer uses.
    accessor_.reset();
    const std::string outside = root_ + "/outside";
    write(outside, "keep me");
    write(storePath() + "-shm", "");
    for (const char* s : {"", "-journal", "-shm"}) {
        if (::getuid() == 0) {
            ASSERT_EQ(::chown((storePath() + s).c_str(), 65534, 65534), 0);
        }
    }
    std::filesystem::remove(storePath() + "-wal");
    std::filesystem::create_symlink(outside, storePath() + "-wal");
    // Success although -wal is a link: the link itself is removed, and the file it points to keeps
    // its content.
    EXPECT_EQ(QzRemoveEventStore(shared()), 0);
    for (const char* s : {"", "-journal", "-wal", "-shm"}) {
        // exists follows a link and answers false when the target is gone, so the link is asked
        // for separately.
        EXPECT_FALSE(std::filesystem::is_symlink(storePath() + s) || std::filesystem::exists(storePath() + s)) << s;
    }
    EXPECT_EQ(contents(outside), "keep me");
    EXPECT_EQ(QzRemoveEventStore(shared()), 0);  // nothing left to remove

    std::filesystem::create_directory(storePath());  // a folder under the store's name stays
    EXPECT_NE(QzRemoveEventStore(shared()), 0);
    EXPECT_TRUE(std::filesystem::is_directory(storePath()));
}

TEST_F(Recovery, PlatformErrorsMapToStoreErrorsByTheStoresState) {
    // The outer code 134030 does not say what went wrong. With 513 beneath it, it becomes -997;
    // alone, on an existing file with room left, it becomes -998.
    auto permission = [] {
        platform::Error e(std::string(kQzCocoaErrorDomain), 134030);
        e.setUnderlying(platform::Error(std::string(kQzCocoaErrorDomain), 513));
        return e;
    };
    struct Case {
        const char* what;
        platform::Error error;
        bool missing, full;
        std::optional<long long> mapped;
    };
    auto plain = [](long long code) { return platform::Error(std::string(kQzCocoaErrorDomain), code); };
    // The state of the store counts as much as the code. Code 11 gives -996 when the file is gone,
    // -993 when the disk is full and nothing when the store is open and has room. A full disk also
    // takes precedence over damage: 134030 then gives -993 instead of -998.
    const Case cases[] = {
        {"256, room left", plain(256), false, false, std::nullopt},
        {"256, disk full", plain(256), false, true, -993},
        {"constraint, room left", plain(19), false, false, std::nullopt},
        {"write failed, disk full", plain(778), false, true, -993},
        {"260, file gone", plain(260), true, false, -996},
        {"134030, rights under it", permission(), false, false, -997},
        {"134030, file there, room left", plain(134030), false, false, -998},
        {"134030, file there, disk full", plain(134030), false, true, -993},
        {"259", plain(259), false, false, -998},
        {"other, file gone", plain(11), true, false, -996},
        {"other, disk full", plain(11), false, true, -993},
        {"other on an open store: reloaded, nothing to show", plain(11), false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new store per case, since some cases delete its files.
        accessor_ = open();
        ASSERT_TRUE(accessor_);
        if (c.missing) removeStoreFiles();
        auto env = environment();
        // 1,000,000 is exactly the limit and so counts as full; 50,000,000 is well above it. The
        // flag is copied into the callback.
        env.freeSpace = [full = c.full]() -> std::optional<std::uint64_t> { return full ? 1'000'000 : 50'000'000; };
        auto mapped = QzESGenerateError(c.error, env);
        // Stops here when just one side has a value, so the code below does not read an empty
        // optional.
        ASSERT_EQ(mapped.has_value(), c.mapped.has_value());
        if (mapped) {
            EXPECT_EQ(mapped->code(), *c.mapped);
            EXPECT_EQ(mapped->domain(), QzEventStoreErrorDomain);
        }
        // The accessor goes before its files are deleted, so the next case starts without an open
        // store or old files.
        accessor_.reset();
        std::filesystem::remove_all(shared());
    }
}

TEST_F(Recovery, NotWritableStoresMapToNoPermission) {
    if (::getuid() == 0) GTEST_SKIP() << "root may write everywhere";
    accessor_ = open();
    ASSERT_TRUE(accessor_);
    ::chmod(storeFolder().c_str(), 0555);
    auto env = environment();
    env.freeSpace = [] { return std::optional<std::uint64_t>(50'000'000); };
    // With room left and a writable store, both codes would map to nothing; here the missing write
    // permission on the folder alone turns them into -997.
    for (long long code : {256, 11}) {
        auto mapped = QzESGenerateError(platform::Error(std::string(kQzCocoaErrorDomain), code), env);
        ASSERT_TRUE(mapped);
        EXPECT_EQ(mapped->code(), -997);
    }
    // The same answer without any platform error to go by. The folder's mode is restored after
    // this, since files in a folder without write permission could not be deleted.
    EXPECT_EQ(QzESStoreError(env)->code(), -997);
    ::chmod(storeFolder().c_str(), 01777);
}

TEST_F(Recovery, StoreErrorDescribesTheStoresState) {
    accessor_ = open();
    ASSERT_TRUE(accessor_);
    auto env = environment();
    // A healthy store gives no error at all, so the codes below come from the changes made to the
    // files.
    EXPECT_FALSE(QzESStoreError(env).has_value());
    removeStoreFiles();
    EXPECT_EQ(QzESStoreError(env)->code(), -996);
    // Lets go of the old store before a new file is written under its name.
    accessor_.reset();
    write(storePath(), "garbage, not a store");
    accessor_ = open();
    ASSERT_TRUE(accessor_ && !accessor_->isPersistentStoreCreated());
    // Uses a new environment because env was built with the accessor from before the damage.
    EXPECT_EQ(QzESStoreError(environment())->code(), -998);
}
