// orvane-admin as root in a private root, and AdministratorRights through a stand-in pkexec.
#include "platform/security/AdministratorRights.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/foundation/Paths.h"
#include "platform/foundation/Process.h"

using namespace platform;
using namespace platform::security;
namespace fs = std::filesystem;

namespace {

mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

class OrvaneAdminTest : public testing::Test {
protected:
    void SetUp() override {
        std::string templ = testing::TempDir() + "orvane admin XXXXXX";
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        root_ = templ;
        shared_ = root_ + "/var/lib/orvane/Shared";
        store_ = shared_ + "/Orvane/Orvane Event Store";
        fs::create_directories(store_);
        ::chmod((shared_ + "/Orvane").c_str(), 0700);
        ::chmod(store_.c_str(), 0700);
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
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    int admin(std::vector<std::string> args, bool underPkexec = false) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.push_back(*e);
        if (underPkexec) env.push_back("PKEXEC_UID=1000");
        process::SpawnOptions options;
        options.environment = env;
        args.insert(args.begin(), ORVANE_ADMIN);
        auto pid = process::spawn(ORVANE_ADMIN, args, options);
        return pid ? process::wait(*pid).value_or(-1) : -1;
    }

    std::string root_, shared_, store_, outside_;
};

}  // namespace

TEST_F(OrvaneAdminTest, RepairOpensTheStoreToEveryoneAndLeavesSymlinksAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "orvane-admin runs as root";
    EXPECT_EQ(admin({"--root", root_, "repair-event-store"}), 1) << "the planted link is reported";
    EXPECT_EQ(modeOf(shared_ + "/Orvane"), 01777u);
    EXPECT_EQ(modeOf(store_), 01777u);
    EXPECT_EQ(modeOf(store_ + "/VyEventStore.vystore"), 0666u);
    EXPECT_EQ(modeOf(store_ + "/VyEventStore.vystore-journal"), 0666u);
    // Left from WAL mode: no longer writable by others, who could shrink it under a reader.
    EXPECT_EQ(modeOf(store_ + "/VyEventStore.vystore-shm"), 0644u);
    EXPECT_EQ(modeOf(outside_), 0600u);
    EXPECT_TRUE(fs::is_symlink(store_ + "/VyEventStore.vystore-wal"));

    fs::remove(store_ + "/VyEventStore.vystore-wal");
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
    EXPECT_EQ(modeOf(elsewhere), 0700u);

    // The store file as a second name of a file elsewhere.
    fs::remove(store_);
    fs::create_directories(store_);
    ::link(outside_.c_str(), (store_ + "/VyEventStore.vystore").c_str());
    EXPECT_EQ(admin({"--root", root_, "repair-event-store"}), 1);
    EXPECT_EQ(modeOf(outside_), 0600u);
}

TEST_F(OrvaneAdminTest, RemoveDeletesTheStoreFilesOnly) {
    EXPECT_EQ(admin({"--root", root_, "remove-event-store"}), 0);
    EXPECT_FALSE(fs::exists(store_ + "/VyEventStore.vystore"));
    EXPECT_FALSE(fs::exists(store_ + "/VyEventStore.vystore-journal"));
    EXPECT_FALSE(fs::exists(store_ + "/VyEventStore.vystore-shm"));
    EXPECT_FALSE(fs::is_symlink(store_ + "/VyEventStore.vystore-wal"));
    EXPECT_TRUE(fs::exists(outside_));
    EXPECT_TRUE(fs::is_directory(store_));
}

TEST_F(OrvaneAdminTest, OnlyFixedVerbsAndNoRootUnderPkexec) {
    const std::vector<std::vector<std::string>> refused = {
        {}, {"chmod"}, {"--root", root_, "/etc/passwd"}, {"repair-event-store", "extra"}, {"--root"},
        {"--root", "relative", "repair-event-store"}, {"REPAIR-EVENT-STORE"},
    };
    for (const auto& args : refused) EXPECT_EQ(admin(args), 64) << (args.empty() ? "" : args.back());
    EXPECT_EQ(admin({"--root", root_, "repair-event-store"}, true), 64);
    EXPECT_EQ(modeOf(store_), 0700u) << "nothing was touched";
    EXPECT_TRUE(fs::exists(store_ + "/VyEventStore.vystore"));
}

TEST(AdministratorRightsTest, RefusalRunsNothingAndTheCallIsFixed) {
    std::string templ = testing::TempDir() + "pkexec XXXXXX";
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    const std::string dir = templ;
    ::setenv("ORVANE_PREFIX", (dir + "/prefix").c_str(), 1);
    for (const auto& [status, refused] : {std::pair{126, true}, std::pair{127, true}, std::pair{1, false}}) {
        const std::string pkexec = dir + "/pkexec-" + std::to_string(status);
        std::ofstream(pkexec) << "#!/bin/sh\nprintf '%s|' \"$@\" > \"" << dir << "/argv\"\nexit " << status << "\n";
        fs::permissions(pkexec, fs::perms::owner_all);
        Error error;
        EXPECT_FALSE(AdministratorRights::run(AdministratorRights::Verb::RepairEventStore, &error, pkexec));
        EXPECT_EQ(error.code() == kAdministratorRightsRefusedError, refused) << status;
        std::ifstream in(dir + "/argv");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
                  paths::libexec() + "/orvane-admin|repair-event-store|");
    }
    Error error;
    EXPECT_FALSE(AdministratorRights::run(AdministratorRights::Verb::RemoveEventStore, &error, "pkexec"));
    fs::remove_all(dir);
}
