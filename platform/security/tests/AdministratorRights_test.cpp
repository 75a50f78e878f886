// orvane-admin as root in a private root, and AdministratorRights through a stand-in pkexec.
#include "platform/security/AdministratorRights.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/foundation/Paths.h"
#include "platform/foundation/Process.h"

using namespace platform;
using namespace platform::security;
namespace fs = std::filesystem;

namespace {

// Runs the program named by ORVANE_ADMIN on a throwaway root folder, and drives
// AdministratorRights with shell scripts in place of pkexec. The first fixture builds an event
// store with a planted symlink, and its tests compare exit codes, file modes and what is left on
// disk. The second writes scripts that record their arguments and end with a chosen status, so
// starting, waiting and error mapping are tested without an authentication dialog. The last test
// feeds the parser directly and starts no process. Both fixtures create their own temporary folder
// and delete it afterwards.
mode_t modeOf(const std::string& path) {
    // Zeroed, so a missing path reads as mode 0 and fails the comparison instead of giving a
    // random value.
    struct stat st {};
    ::lstat(path.c_str(), &st);
    // Keeps the setuid, setgid and sticky bits with the permissions and drops the file type: a
    // folder's 041777 becomes 01777.
    return st.st_mode & 07777;
}

class OrvaneAdminTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so it needs this writable string. The blanks in the
        // name put spaces into the paths under test.
        std::string templ = testing::TempDir() + "orvane admin XXXXXX";
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        root_ = templ;
        shared_ = root_ + "/var/lib/orvane/Shared";
        store_ = shared_ + "/Orvane/Orvane Event Store";
        fs::create_directories(store_);
        ::chmod((shared_ + "/Orvane").c_str(), 0700);
        ::chmod(store_.c_str(), 0700);
        // Everything starts closed to others, so any wider mode seen later was set by the program.
        for (const char* name : {"/VyEventStore.vystore", "/VyEventStore.vystore-journal", "/VyEventStore.vystore-shm"}) {
            std::ofstream(store_ + name) << "data";
            ::chmod((store_ + name).c_str(), 0600);
        }
        // A planted link in place of the -wal file, aimed at a file that must keep its mode.
        outside_ = root_ + "/precious";
        std::ofstream(outside_) << "secret";
        ::chmod(outside_.c_str(), 0600);
        fs::create_symlink(outside_, store_ + "/VyEventStore.vystore-wal");
    }
    void TearDown() override {
        // The error_code overload does not throw when a file cannot be deleted, so cleanup alone
        // cannot fail a test.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Returns the exit status, or -1 when the program could not be started or waited for; no test
    // expects -1, so that shows up as a failure.
    int admin(std::vector<std::string> args, bool underPkexec = false) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.push_back(*e);
        // pkexec sets this variable to the caller's user id, so adding it makes the program see a
        // start through pkexec.
        if (underPkexec) env.push_back("PKEXEC_UID=1000");
        process::SpawnOptions options;
        options.environment = env;
        // The program's own path goes first because args becomes the whole argument vector,
        // argv[0] included.
        args.insert(args.begin(), ORVANE_ADMIN);
        auto pid = process::spawn(ORVANE_ADMIN, args, options);
        return pid ? process::wait(*pid).value_or(-1) : -1;
    }

    std::string root_, shared_, store_, outside_;
};

}  // namespace

TEST_F(OrvaneAdminTest, RepairOpensTheStoreToEveryoneAndLeavesSymlinksAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "orvane-admin runs as root";
    // Status 1 does not mean that the run stopped at the link: the modes below show that the other
    // files were still repaired.
    EXPECT_EQ(admin({"--root", root_, "repair-event-store"}), 1) << "the planted link is reported";
    // 01777 lets everyone create files, while the sticky bit keeps users from deleting or renaming
    // each other's.
    EXPECT_EQ(modeOf(shared_ + "/Orvane"), 01777u);
    EXPECT_EQ(modeOf(store_), 01777u);
    EXPECT_EQ(modeOf(store_ + "/VyEventStore.vystore"), 0666u);
    EXPECT_EQ(modeOf(store_ + "/VyEventStore.vystore-journal"), 0666u);
    // Left from WAL mode: no longer writable by others, who could shrink it under a reader.
    EXPECT_EQ(modeOf(store_ + "/VyEventStore.vystore-shm"), 0644u);
    // chmod follows symlinks, so a plain chmod on the -wal name would have changed this file's
    // mode.
    EXPECT_EQ(modeOf(outside_), 0600u);
    EXPECT_TRUE(fs::is_symlink(store_ + "/VyEventStore.vystore-wal"));

    fs::remove(store_ + "/VyEventStore.vystore-wal");
    // With the link gone the same command succeeds, so the link alone caused the 1. Files already
    // repaired and a missing -wal file count as no failure.
    EXPECT_EQ(admin({"--root", root_, "repair-event-store"}), 0);
}

TEST_F(OrvaneAdminTest, SymlinkedFoldersAndHardLinksAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "orvane-admin runs as root";
    // The store folder replaced by a link to a folder elsewhere.
    const std::string elsewhere = root_ + "/elsewhere";
    fs::create_directories(elsewhere);
    ::chmod(elsewhere.c_str(), 0700);
    fs::remove_all(store_);
    fs::create_symlink(elsewhere, store_);
    EXPECT_EQ(admin({"--root", root_, "repair-event-store"}), 1);
    // Had the link been followed, this folder would now have 01777, like the store folder in the
    // test before.
    EXPECT_EQ(modeOf(elsewhere), 0700u);

    // The store file as a second name of a file elsewhere.
    fs::remove(store_);
    // fs::remove deleted the link and not its target, so a real folder can take its place.
    fs::create_directories(store_);
    ::link(outside_.c_str(), (store_ + "/VyEventStore.vystore").c_str());
    // A hard link shares its inode with the other name, so a chmod through the store's name would
    // change outside_ too. It is no symlink; only the link count gives it away.
    EXPECT_EQ(admin({"--root", root_, "repair-event-store"}), 1);
    EXPECT_EQ(modeOf(outside_), 0600u);
}

// This test has no root check: the user running it created the files and may delete them.
TEST_F(OrvaneAdminTest, RemoveDeletesTheStoreFilesOnly) {
    EXPECT_EQ(admin({"--root", root_, "remove-event-store"}), 0);
    EXPECT_FALSE(fs::exists(store_ + "/VyEventStore.vystore"));
    EXPECT_FALSE(fs::exists(store_ + "/VyEventStore.vystore-journal"));
    EXPECT_FALSE(fs::exists(store_ + "/VyEventStore.vystore-shm"));
    // exists() would follow the link and report on its target, so the link itself is asked about;
    // the next line shows that the target stayed.
    EXPECT_FALSE(fs::is_symlink(store_ + "/VyEventStore.vystore-wal"));
    EXPECT_TRUE(fs::exists(outside_));
    EXPECT_TRUE(fs::is_directory(store_));
}

TEST_F(OrvaneAdminTest, OnlyFixedVerbsAndNoRootUnderPkexec) {
    // The cases fail at different points: "--port=70000" has five digits and fails on the range,
    // "--port=x" on the digit test, and "--port=9" is well formed but belongs to another verb.
    const std::vector<std::vector<std::string>> refused = {
        {}, {"chmod"}, {"--root", root_, "/etc/passwd"}, {"repair-event-store", "extra"}, {"--root"},
        {"--root", "relative", "repair-event-store"}, {"REPAIR-EVENT-STORE"},
        {"--root", root_, "uninstall", "--port=0"}, {"--root", root_, "uninstall", "--port=x"},
        {"--root", root_, "uninstall", "--port=70000"}, {"--root", root_, "uninstall", "--port=1", "--port=2"},
        {"--root", root_, "uninstall", "--file-list=/etc"}, {"--root", root_, "remove-event-store", "--port=9"},
    };
    // 64 means the usage was refused, as distinct from 1 for a job that ran and failed.
    for (const auto& args : refused) EXPECT_EQ(admin(args), 64) << (args.empty() ? "" : args.back());
    // The repair test runs these same words without PKEXEC_UID and gets past the usage check, so
    // the variable alone makes the difference.
    EXPECT_EQ(admin({"--root", root_, "repair-event-store"}, true), 64);
    EXPECT_EQ(modeOf(store_), 0700u) << "nothing was touched";
    EXPECT_TRUE(fs::exists(store_ + "/VyEventStore.vystore"));
}

namespace {

// A stand-in pkexec: records its arguments, writes a line to stderr and ends with a status.
class StandInPkexec : public testing::Test {
protected:
    // The environment belongs to the whole process, so TearDown must unset the prefix or later
    // tests would inherit a deleted folder.
    void SetUp() override {
        std::string templ = testing::TempDir() + "pk exec XXXXXX";
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir_ = templ;
        ::setenv("ORVANE_PREFIX", (dir_ + "/prefix").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("ORVANE_PREFIX");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // The status is part of the file name, so scripts with different statuses can coexist, but
    // they share one argv file that each run overwrites. printf repeats its format for each
    // argument, so "a b" and "c" are recorded as "a b|c|" and the boundaries stay visible.
    std::string pkexec(int status) {
        const std::string path = dir_ + "/pkexec-" + std::to_string(status);
        // The temporary stream closes at the end of this statement, so the script is written out
        // in full before it can be started.
        std::ofstream(path) << "#!/bin/sh\nprintf '%s|' \"$@\" > \"" << dir_
                            << "/argv\"\necho \"stand-in " << status << "\" >&2\nexit " << status << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    std::string argv() {
        std::ifstream in(dir_ + "/argv");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Reads until the end of the stream, which comes only once every write end is closed; a write
    // end left open in this process would make it block for good.
    static std::string readAll(int fd) {
        std::string out;
        char buf[256];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
        return out;
    }
    std::string dir_;
};

}  // namespace

TEST_F(StandInPkexec, RunTellsDismissedFromNotObtainedAndTheCallIsFixed) {
    // The last row stands for a failure of the tool itself, whose status is passed on as the error
    // code.
    const struct {
        int status;
        long long code;
    } cases[] = {{126, kAdministratorRightsRefusedError}, {127, kAdministratorRightsNotObtainedError}, {1, 1}};
    for (const auto& c : cases) {
        Error error;
        EXPECT_FALSE(AdministratorRights::run(AdministratorRights::Verb::RepairEventStore, &error, pkexec(c.status)));
        EXPECT_EQ(error.code(), c.code) << c.status;
        // "$@" leaves out the script's own path, so the record begins with the tool that pkexec
        // was asked to run.
        EXPECT_EQ(argv(), paths::libexec() + "/orvane-admin|repair-event-store|");
    }
    EXPECT_TRUE(AdministratorRights::run(AdministratorRights::Verb::RemoveEventStore, nullptr, pkexec(0)));
    Error error;
    // A bare name is refused before anything is spawned, so no search through PATH can pick the
    // program.
    EXPECT_FALSE(AdministratorRights::run(AdministratorRights::Verb::RemoveEventStore, &error, "pkexec"));
}

TEST_F(StandInPkexec, StartKeepsTheStatusAndTellsPkexecsOwnApart) {
    const struct {
        int status;
        AdministratorOutcome outcome;
    } cases[] = {
        {0, AdministratorOutcome::Succeeded},
        {126, AdministratorOutcome::Dismissed},
        {127, AdministratorOutcome::NotObtained},
        {1, AdministratorOutcome::Failed},
        {64, AdministratorOutcome::Failed},
    };
    for (const auto& c : cases) {
        AdministratorRights::StartOptions options;
        options.pkexec = pkexec(c.status);
        options.standardError = AdministratorRights::StandardError::Pipe;
        Error error;
        auto child = AdministratorRights::start(AdministratorRights::Verb::Uninstall, {"--port=8080"}, options, &error);
        ASSERT_TRUE(child) << error.localizedDescription();
        // Even if the script has already ended, the status stays unknown until wait() has stored
        // it.
        EXPECT_FALSE(child->exitStatus());
        // The pipe ends when the child does: only the child held its write end.
        EXPECT_EQ(readAll(child->standardError()), "stand-in " + std::to_string(c.status) + "\n");
        // The pipe was drained first, so the child cannot hang on a full pipe while this waits.
        // The comparison also fails if wait() returns nullopt.
        EXPECT_EQ(child->wait(), c.status);
        EXPECT_EQ(child->exitStatus(), c.status);
        EXPECT_EQ(AdministratorRights::outcomeOfStatus(*child->exitStatus()), c.outcome);
        EXPECT_EQ(argv(), paths::libexec() + "/orvane-admin|uninstall|--port=8080|");
    }
    // Without a pipe the child's stderr is /dev/null and there is no read end.
    AdministratorRights::StartOptions options;
    options.pkexec = pkexec(0);
    auto child = AdministratorRights::start(AdministratorRights::Verb::Uninstall, {}, options);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->standardError(), -1);
    EXPECT_EQ(child->wait(), 0);
}

TEST_F(StandInPkexec, RefusedArgumentsStartNothing) {
    // "-1" fails on its sign, and "80; rm -rf /" on its length, being longer than five characters.
    // "--port=80" is a valid option, but not for the repair verb.
    const std::vector<std::pair<AdministratorRights::Verb, std::vector<std::string>>> refused = {
        {AdministratorRights::Verb::Uninstall, {"--port=0"}},
        {AdministratorRights::Verb::Uninstall, {"--port=-1"}},
        {AdministratorRights::Verb::Uninstall, {"--port=80; rm -rf /"}},
        {AdministratorRights::Verb::Uninstall, {"--port=1", "--port=2"}},
        {AdministratorRights::Verb::Uninstall, {"/etc/passwd"}},
        {AdministratorRights::Verb::RepairEventStore, {"--port=80"}},
    };
    AdministratorRights::StartOptions options;
    // This script would succeed and leave an argv file, so a start that slipped through would be
    // noticed twice.
    options.pkexec = pkexec(0);
    for (const auto& [verb, args] : refused) {
        Error error;
        EXPECT_FALSE(AdministratorRights::start(verb, args, options, &error)) << args.back();
        EXPECT_EQ(error.code(), kAdministratorRightsBadArgumentsError);
    }
    EXPECT_FALSE(fs::exists(dir_ + "/argv")) << "the stand-in never ran";

    // A program that cannot be started is an error of its own, not a status.
    options.pkexec = dir_ + "/missing";
    Error error;
    EXPECT_FALSE(AdministratorRights::start(AdministratorRights::Verb::Uninstall, {}, options, &error));
    // The domain sets this apart from the refusals above, which carry a platform error code.
    EXPECT_EQ(error.domain(), kPOSIXErrorDomain);
}

TEST(AdminCommandTest, VerbsTakeOnlyTheirCheckedArguments) {
    // 65535 and 65536 sit on either side of the upper limit, while "999999" already fails on its
    // length. The full-width digits take three bytes each in UTF-8, so two of them make six bytes
    // and are refused by length too. "--port" followed by "80" fails because the option must
    // contain its equals sign.
    const struct {
        std::vector<std::string_view> words;
        bool accepted;
        std::optional<std::uint16_t> port;
    } cases[] = {
        {{"uninstall"}, true, std::nullopt},
        {{"uninstall", "--port=1"}, true, 1},
        {{"uninstall", "--port=65535"}, true, 65535},
        {{"uninstall", "--port=08080"}, true, 8080},
        {{"repair-event-store"}, true, std::nullopt},
        {{"remove-event-store"}, true, std::nullopt},
        {{}, false, std::nullopt},
        {{"uninstall", "--port="}, false, std::nullopt},
        {{"uninstall", "--port=0"}, false, std::nullopt},
        {{"uninstall", "--port=65536"}, false, std::nullopt},
        {{"uninstall", "--port=999999"}, false, std::nullopt},
        {{"uninstall", "--port=+80"}, false, std::nullopt},
        {{"uninstall", "--port= 80"}, false, std::nullopt},
        {{"uninstall", "--port=80 "}, false, std::nullopt},
        {{"uninstall", "--port=0x50"}, false, std::nullopt},
        {{"uninstall", "--port=８０"}, false, std::nullopt},
        {{"uninstall", "--port", "80"}, false, std::nullopt},
        {{"uninstall", "--port=80", "--port=81"}, false, std::nullopt},
        {{"uninstall", "--receipts-list=/tmp/x"}, false, std::nullopt},
        {{"uninstall", "-u"}, false, std::nullopt},
        {{"repair-event-store", "--port=80"}, false, std::nullopt},
        {{"Uninstall"}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string why;
        const auto command = parseAdminCommand(c.words, &why);
        const std::string label = c.words.empty() ? "(none)" : std::string(c.words.back());
        ASSERT_EQ(bool(command), c.accepted) << label;
        if (!command) {
            EXPECT_FALSE(why.empty()) << label;
            continue;
        }
        EXPECT_EQ(command->port, c.port) << label;
        // The words a caller builds read back to the same command.
        const auto words = adminCommandWords(*command);
        // The views point into words, which outlives the call; the parsed command holds no views.
        // The text may differ from the input, as "--port=08080" comes back as "--port=8080", so
        // the commands are compared and not the words.
        const auto again = parseAdminCommand(std::vector<std::string_view>(words.begin(), words.end()));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->verb, command->verb);
        EXPECT_EQ(again->port, command->port);
    }
}
