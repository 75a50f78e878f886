// The system version from os-release files in a private root.
#include "common-lib/WZTOSVersion.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace {

// Feeds the version reader small sets of files under a temporary root named by ORVANE_ROOT and
// compares the numbers and the readable name it returns. An empty optional means that the file is
// not written or, for pretty, that no name is expected. VERSION_ID gives the major number and,
// when dotted, the minor; debian_version adds a minor if its major agrees, so 12 with 12.5 gives
// 12.5 but 13 with 12.5 gives 13.0. The copy under usr/lib answers when the one under etc is
// absent, and numbers found nowhere are 0.
struct Case {
    const char* what;
    std::optional<std::string> osRelease;       // etc/os-release
    std::optional<std::string> usrOsRelease;    // usr/lib/os-release
    std::optional<std::string> debianVersion;   // etc/debian_version
    long major, minor;
    std::optional<std::string> pretty;
};

TEST(WZTOSVersion, FromTheFilesOfAPrivateRoot) {
    // A number too long to hold is capped at 999999999 and its minor is still read. The garbage
    // row passes its length, 6 bytes of noise plus the 14 of "VERSION_ID=7.3", because the leading
    // NUL would otherwise end the string at once.
    const Case cases[] = {
        {"Debian 12 point release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n", {}, "12.5\n",
         12, 5, "Debian GNU/Linux 12 (bookworm)"},
        {"minor in VERSION_ID", "VERSION_ID=22.04\nPRETTY_NAME='Ubuntu 22.04.3 LTS'\n", {}, "bookworm/sid\n", 22, 4,
         "Ubuntu 22.04.3 LTS"},
        {"debian_version of another major", "VERSION_ID=\"13\"\n", {}, "12.5", 13, 0, {}},
        {"testing without VERSION_ID", "PRETTY_NAME=\"Debian GNU/Linux trixie/sid\"\n", {}, "trixie/sid\n", 0, 0,
         "Debian GNU/Linux trixie/sid"},
        {"only debian_version", {}, {}, "11.9", 11, 9, {}},
        {"nothing at all", {}, {}, {}, 0, 0, {}},
        {"usr/lib fallback", {}, "VERSION_ID=\"12\"\nPRETTY_NAME=\"From usr\"\n", {}, 12, 0, "From usr"},
        {"escapes and comments", "# comment\n  PRETTY_NAME=\"A \\\"quoted\\\" \\$name\"\nVERSION_ID=\"12\"\n", {}, {},
         12, 0, "A \"quoted\" $name"},
        {"later line wins", "VERSION_ID=1\nVERSION_ID=12\nPRETTY_NAME=\"\"\n", {}, {}, 12, 0, {}},
        {"odd fields", "VERSION_ID=\"twelve\"\nPRETTY_NAME=\"unterminated\n=novalue\nnoequals\n", {}, "x.y", 0, 0,
         "unterminated"},
        {"huge number", "VERSION_ID=99999999999999999999.1\n", {}, {}, 999999999, 1, {}},
        {"CRLF and blanks", "VERSION_ID= 12 \r\nPRETTY_NAME=Plain words \r\n", {}, {}, 12, 0, "Plain words"},
        {"binary garbage", std::string("\0\xff\xfe=\x01\nVERSION_ID=7.3", 20), {}, {}, 7, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir root;
        if (c.osRelease) testsupport::writeFile(root / "etc/os-release", *c.osRelease);
        if (c.usrOsRelease) testsupport::writeFile(root / "usr/lib/os-release", *c.usrOsRelease);
        if (c.debianVersion) testsupport::writeFile(root / "etc/debian_version", *c.debianVersion);
        // The variable is set after the files are written and before the reader is called, with a
        // new root for every row, so no file of an earlier row can answer.
        testsupport::EnvGuard env("ORVANE_ROOT", root.path());
        const WZTOperatingSystemVersion v = com_orvane_ch_operatingSystemVersion();
        EXPECT_EQ(v.majorVersion, c.major);
        EXPECT_EQ(v.minorVersion, c.minor);
        EXPECT_EQ(WZTOSVersionHumanReadableString(), c.pretty);
    }
}

// A directory at etc/os-release cannot be read as a file, so the usr/lib copy has to answer.
TEST(WZTOSVersion, AFolderOrALargeFileInPlaceOfOsRelease) {
    testsupport::TempDir root;
    std::filesystem::create_directories(root / "etc/os-release");
    // The comment line of 1,048,576 characters pushes PRETTY_NAME past the part that is read,
    // while VERSION_ID in the first 13 bytes is still found. A large file is thus cut off, not
    // refused.
    testsupport::writeFile(root / "usr/lib/os-release", "VERSION_ID=5\n" + std::string(1 << 20, '#') + "\nPRETTY_NAME=late\n");
    testsupport::EnvGuard env("ORVANE_ROOT", root.path());
    EXPECT_EQ(com_orvane_ch_operatingSystemVersion().majorVersion, 5);
    EXPECT_FALSE(WZTOSVersionHumanReadableString());  // beyond what is read
}

}  // namespace
