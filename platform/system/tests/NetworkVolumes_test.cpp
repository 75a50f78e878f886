// SMB shares: found in the mount table by exact host and share; gio gets the credentials on stdin.
#include "platform/system/NetworkVolumes.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace platform;
using namespace platform::system;
namespace fs = std::filesystem;

namespace {

// The tests run NetworkVolumes against things they control: a mount table file, a temporary
// XDG_RUNTIME_DIR and a shell script in place of gio. The script writes its arguments and its
// stdin to files beside itself, and slurp reads them back to compare with the exact text expected.
// A file that can't be opened reads as an empty string. XDG_RUNTIME_DIR belongs to the whole
// process, so a test whose result depends on it sets it before the first lookup.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(NetworkVolumesTest, SharesAreMatchedByExactHostAndShare) {
    ::setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
    // With the runtime folder pointing nowhere, GVfs can contribute no mount and each answer has
    // to come from this table.
    const std::string table = std::string(TEST_DATA_DIR) + "/mountinfo-shares";
    const struct {
        const char* host;
        const char* share;
        const char* mountPoint;
    } cases[] = {
        {"192.168.1.1", "memory_card", "/media/QX90 card"},  // not the .10 mount, whose source contains it
        {"192.168.1.10", "memory_card", "/mnt/other"},
        {"192.168.1.1", "memory", ""},                       // a prefix of a share is no share
        {"192.168.1.2", "memory_card", ""},                  // NFS is not SMB
        {"qx90-office.local", "memory_card", "/mnt/smb3"},   // SMB names ignore case; trailing slash
        {"192.168.1", "memory_card", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(NetworkVolumes::mountPoint(c.host, c.share, table), c.mountPoint) << c.host;
}

TEST(NetworkVolumesTest, GvfsMountsAreFoundUnderTheRuntimeFolder) {
    // mkdtemp overwrites the six X in place, so templ holds the real path only after the call. The
    // blank in the name checks that paths with blanks work throughout.
    std::string templ = testing::TempDir() + "volumes XXXXXX";
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    ::setenv("XDG_RUNTIME_DIR", templ.c_str(), 1);
    const std::string gvfs = templ + "/gvfs/smb-share:server=192.168.1.1,share=memory_card";
    fs::create_directories(gvfs);
    // /dev/null is an empty mount table, so only the folder can match. The upper-case share still
    // finds the lower-case folder name.
    EXPECT_EQ(NetworkVolumes::mountPoint("192.168.1.1", "MEMORY_CARD", "/dev/null"), gvfs);
    EXPECT_EQ(NetworkVolumes::mountPoint("192.168.1.10", "memory_card", "/dev/null"), "");
    fs::remove_all(templ);
}

TEST(NetworkVolumesTest, CredentialsTravelOnStdinOnly) {
    std::string templ = testing::TempDir() + "gio XXXXXX";
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    const std::string gio = templ + "/gio";
    // The bar after each argument makes the boundaries visible in argv. cat reads until end of
    // file, so the caller must close its end of the pipe. Exit status 2 for -u makes unmount fail
    // while mount succeeds.
    std::ofstream(gio) << "#!/bin/sh\nprintf '%s|' \"$@\" > \"" << templ << "/argv\"\ncat > \"" << templ
                       << "/stdin\"\n[ \"$2\" = -u ] && exit 2\nexit 0\n";
    // The temporary stream above closed the script at the end of its statement. Linux refuses to
    // execute a file that is still open for writing.
    fs::permissions(gio, fs::perms::owner_all);
    Error error;
    ASSERT_TRUE(NetworkVolumes::mount("192.168.1.1", "memory_card", "scan user", "pa$$ wörd;1", &error, gio))
        << error.localizedDescription();
    EXPECT_EQ(slurp(templ + "/argv"), "mount|smb://192.168.1.1/memory_card|");
    // gio asks for user, domain and password in that order; the empty middle line leaves the
    // domain at its default.
    EXPECT_EQ(slurp(templ + "/stdin"), "scan user\n\npa$$ wörd;1\n");
    EXPECT_FALSE(NetworkVolumes::unmount("192.168.1.1", "memory_card", &error, gio));
    EXPECT_NE(error.localizedDescription().find("failed"), std::string::npos);
    for (const char* host : {"", "a/b", "user@host", "h?x", "h#x"}) {
        EXPECT_FALSE(NetworkVolumes::mount(host, "memory_card", "u", "p", &error, gio)) << host;
    }
    // Answers are separated by line ends, so this password would reach gio as "line", with "break"
    // left over.
    EXPECT_FALSE(NetworkVolumes::mount("h", "memory_card", "u", "line\nbreak", &error, gio));
    fs::remove_all(templ);
}

TEST(NetworkVolumesTest, PortsGuestsAndGvfsMountsWithoutALocalFolder) {
    std::string templ = testing::TempDir() + "gio port XXXXXX";
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    ::setenv("XDG_RUNTIME_DIR", templ.c_str(), 1);
    const std::string gio = templ + "/gio";
    // Records its arguments; "info" answers as GVfs does for a mounted location when the
    // marker file exists.
    std::ofstream(gio) << "#!/bin/sh\nprintf '%s|' \"$@\" > \"" << templ << "/argv\"\ncat > \"" << templ
                       << "/stdin\"\n[ \"$1\" = info ] && [ ! -e \"" << templ << "/mounted\" ] && exit 2\nexit 0\n";
    fs::permissions(gio, fs::perms::owner_all);

    EXPECT_EQ(NetworkVolumes::shareURL("127.0.0.1", "memory_card", 4455), "smb://127.0.0.1:4455/memory_card");
    EXPECT_EQ(NetworkVolumes::shareURL("127.0.0.1", "memory_card"), "smb://127.0.0.1/memory_card");
    EXPECT_EQ(NetworkVolumes::shareURL("u@h", "memory_card"), "");
    // Host and share are lower-cased, and the port comes first in the name.
    EXPECT_EQ(NetworkVolumes::gvfsMountName("Host", "Card", 4455), "smb-share:port=4455,server=host,share=card");

    // An empty user and password mean a guest, which adds -a to the command. A null error pointer
    // is accepted.
    ASSERT_TRUE(NetworkVolumes::mount("127.0.0.1", "memory_card", 4455, "", "", nullptr, gio));
    EXPECT_EQ(slurp(templ + "/argv"), "mount|-a|smb://127.0.0.1:4455/memory_card|");
    ASSERT_TRUE(NetworkVolumes::mount("127.0.0.1", "memory_card", 4455, "card user", "p w", nullptr, gio));
    EXPECT_EQ(slurp(templ + "/argv"), "mount|smb://127.0.0.1:4455/memory_card|");
    EXPECT_EQ(slurp(templ + "/stdin"), "card user\n\np w\n");

    EXPECT_EQ(NetworkVolumes::mountedVolume("127.0.0.1", "memory_card", 4455, "/dev/null", gio), "");
    // An empty file is enough: the script tests only that it exists, and from here on info
    // succeeds.
    std::ofstream(templ + "/mounted").close();
    // No such folder was created under gvfs, so the path is built from the name once info confirms
    // the mount.
    EXPECT_EQ(NetworkVolumes::mountedVolume("127.0.0.1", "memory_card", 4455, "/dev/null", gio),
              templ + "/gvfs/smb-share:port=4455,server=127.0.0.1,share=memory_card");
    // Each run overwrites argv, so this shows the latest call. The info URL ends in a slash,
    // unlike the one for mount.
    EXPECT_EQ(slurp(templ + "/argv"), "info|-a|standard::type|smb://127.0.0.1:4455/memory_card/|");
    EXPECT_EQ(NetworkVolumes::mountedVolume("a/b", "memory_card", 0, "/dev/null", gio), "");
    ASSERT_TRUE(NetworkVolumes::unmount("127.0.0.1", "memory_card", 4455, nullptr, gio));
    EXPECT_EQ(slurp(templ + "/argv"), "mount|-u|smb://127.0.0.1:4455/memory_card|");
    fs::remove_all(templ);
}
