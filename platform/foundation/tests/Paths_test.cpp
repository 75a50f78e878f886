// platform::paths under a private ORVANE_ROOT, HOME and XDG folders.
#include "platform/foundation/Paths.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>

namespace paths = platform::paths;

namespace {

// Checks how logical paths such as "~/Library/Logs" map to Linux folders taken from HOME, the XDG
// variables, ORVANE_ROOT and ORVANE_PREFIX. Each fixture test starts with all seven variables set
// to private values, then overrides or unsets some and compares the resulting paths. The old
// values are put back afterwards, because the environment is shared by the whole process. The
// /private folders need not exist, since those checks compare text; only the symbolic link test
// builds a real tree.
class PathsTest : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kVars) {
            const char* v = std::getenv(name);
            // Copied into a string, since later setenv calls may invalidate the pointer from
            // getenv. A variable that was not set gets no entry.
            if (v) saved_[name] = v;
        }
        setenv("HOME", "/private/home", 1);
        setenv("XDG_CONFIG_HOME", "/private/config", 1);
        setenv("XDG_STATE_HOME", "/private/state", 1);
        setenv("XDG_CACHE_HOME", "/private/cache", 1);
        setenv("XDG_DATA_HOME", "/private/data", 1);
        // The trailing slash must not show up doubled in results: "/private/root/" gives
        // "/private/root/var/log/orvane".
        setenv("ORVANE_ROOT", "/private/root/", 1);
        setenv("ORVANE_PREFIX", "/private/prefix", 1);
    }
    void TearDown() override {
        for (const char* name : kVars) {
            auto it = saved_.find(name);
            // No saved entry means the variable was unset before, which is not the same as setting
            // it to an empty string.
            if (it == saved_.end()) unsetenv(name);
            else setenv(name, it->second.c_str(), 1);
        }
    }
    // Used for both saving and restoring, so a variable that a test changes has to be listed here
    // or the change leaks into later tests.
    static constexpr const char* kVars[] = {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                                            "XDG_DATA_HOME", "ORVANE_ROOT", "ORVANE_PREFIX"};
    std::map<std::string, std::string> saved_;
};

}  // namespace

TEST_F(PathsTest, EveryRowOfTheTableHonoursTheEnvironment) {
    // The order counts: rows are compared by index with the start of the table. Rows added at the
    // end of the table do not break the test, but inserting or moving one does.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"~/Library/Preferences", "/private/config/orvane"},
        {"~/Library/Logs", "/private/state/orvane/Logs"},
        {"~/Library/Caches", "/private/cache/orvane"},
        {"~/Library/Application Support", "/private/data/orvane"},
        {"~", "/private/home"},
        {"/Library/Logs", "/private/root/var/log/orvane"},
        {"/Library/Caches", "/private/root/var/cache/orvane"},
        {"/Library/Application Support", "/private/root/var/lib/orvane"},
        {"/Library/Preferences", "/private/root/etc/orvane"},
        {"/Users/Shared", "/private/root/var/lib/orvane/Shared"},
        {"/var/log/orvaneio", "/private/root/var/log/orvaneio"},
    };
    const auto rows = paths::table();
    // Fatal because the loop indexes rows up to the length of expected.
    ASSERT_GE(rows.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rows[i], expected[i]);
        // Also maps each root by itself, with nothing after it, which must give exactly the folder
        // in its row.
        EXPECT_EQ(paths::map(expected[i].first), expected[i].second) << expected[i].first;
    }
    EXPECT_EQ(paths::userPreferences(), "/private/config/orvane");
    EXPECT_EQ(paths::userLogs(), "/private/state/orvane/Logs");
    EXPECT_EQ(paths::userCaches(), "/private/cache/orvane");
    EXPECT_EQ(paths::userApplicationSupport(), "/private/data/orvane");
    EXPECT_EQ(paths::home(), "/private/home");
    EXPECT_EQ(paths::systemLogs(), "/private/root/var/log/orvane");
    EXPECT_EQ(paths::localCaches(), "/private/root/var/cache/orvane");
    EXPECT_EQ(paths::systemApplicationSupport(), "/private/root/var/lib/orvane");
    EXPECT_EQ(paths::systemPreferences(), "/private/root/etc/orvane");
    EXPECT_EQ(paths::usersShared(), "/private/root/var/lib/orvane/Shared");
    EXPECT_EQ(paths::orvaneioLogs(), "/private/root/var/log/orvaneio");
    // The name is used as given and ".plist" is added to it.
    EXPECT_EQ(paths::userPreferencesFile("com.qz.kpw"), "/private/config/orvane/com.qz.kpw.plist");
    // These two follow ORVANE_PREFIX, not ORVANE_ROOT.
    EXPECT_EQ(paths::libexec(), "/private/prefix/lib/orvane");
    EXPECT_EQ(paths::data(), "/private/prefix/share/orvane");
}

TEST_F(PathsTest, XdgFallbacksLiveUnderHome) {
    unsetenv("XDG_CONFIG_HOME");
    // An empty value counts like an unset one, so the logs end up under
    // "/private/home/.local/state".
    setenv("XDG_STATE_HOME", "", 1);
    setenv("XDG_CACHE_HOME", "relative/cache", 1);  // relative values are ignored
    unsetenv("XDG_DATA_HOME");
    // With no root, the system folders are plain absolute paths such as "/var/log/orvane".
    unsetenv("ORVANE_ROOT");
    EXPECT_EQ(paths::userPreferences(), "/private/home/.config/orvane");
    EXPECT_EQ(paths::userLogs(), "/private/home/.local/state/orvane/Logs");
    EXPECT_EQ(paths::userCaches(), "/private/home/.cache/orvane");
    EXPECT_EQ(paths::userApplicationSupport(), "/private/home/.local/share/orvane");
    EXPECT_EQ(paths::systemLogs(), "/var/log/orvane");
    EXPECT_EQ(paths::localCaches(), "/var/cache/orvane");
}

TEST_F(PathsTest, MapUsesTheLongestWholeComponentRoot) {
    struct Case {
        const char* logical;
        const char* linux;
    } cases[] = {
        {"~/Library/Logs/qz/x.log", "/private/state/orvane/Logs/qz/x.log"},
        {"~/Library/Preferences/com.qz.kpw.plist", "/private/config/orvane/com.qz.kpw.plist"},
        {"~/Library/LogsExtra/a", "/private/home/Library/LogsExtra/a"},
        {"~/Documents/a.txt", "/private/home/Documents/a.txt"},
        {"/Library/Application Support/QZ/db", "/private/root/var/lib/orvane/QZ/db"},
        {"/Library/Caches/KPW/MockPlugIns", "/private/root/var/cache/orvane/KPW/MockPlugIns"},
        {"/var/log/orvaneio/io.log", "/private/root/var/log/orvaneio/io.log"},
        {"/Users/Shared/x", "/private/root/var/lib/orvane/Shared/x"},
        {"/tmp/other", "/tmp/other"},
        {"~user/x", "~user/x"},
    };
    // "~/Library/Logs/qz/x.log" fits both "~" and "~/Library/Logs", and the longer root wins.
    // "~/Library/LogsExtra/a" shares only letters with that root, not a whole component, so it
    // falls back to "~". Paths under no root, "~user/x" among them, come back unchanged.
    for (const Case& c : cases) EXPECT_EQ(paths::map(c.logical), c.linux) << c.logical;
}

TEST(PathsNamesTest, PlainNamesHaveNoPathParts) {
    EXPECT_TRUE(paths::isPlainName("com.qz.kpw"));
    // Only the exact names "." and ".." are refused; a longer name that begins with dots is plain.
    EXPECT_TRUE(paths::isPlainName("..hidden"));
    // The explicit length of 3 keeps the embedded NUL in the view; built from the literal alone,
    // it would be just "a" and pass as a plain name.
    for (std::string_view bad : std::vector<std::string_view>{"", ".", "..", "a/b", "/abs", std::string_view("a\0b", 3)})
        EXPECT_FALSE(paths::isPlainName(bad)) << bad;
}

// A prefix reached through a symbolic link (one of the folders on its way, or the last) names
// the real folder, so its data opens without following links; a prefix not there stays as given.
TEST_F(PathsTest, APrefixThroughALinkIsItsRealFolder) {
    // A writable array, because mkdtemp replaces the XXXXXX in place. The spaces put a prefix with
    // blanks in its name to the test as well.
    char pattern[] = "/tmp/orvane paths XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    // The temporary folder may itself be reached through a link; resolving it first keeps the
    // expected paths comparable with resolved results.
    const std::filesystem::path dir = std::filesystem::canonical(pattern);
    std::filesystem::create_directories(dir / "real" / "prefix");
    // "via" is a link in the middle of a prefix, "last" is a link as its final component, and both
    // lead to real/prefix.
    std::filesystem::create_directory_symlink(dir / "real", dir / "via");
    std::filesystem::create_directory_symlink(dir / "real" / "prefix", dir / "last");
    // The second row also loses its trailing slash. The last row goes through a link to a folder
    // that does not exist, so "via/gone" is expected back unresolved.
    const struct {
        std::string given, expected;
    } cases[] = {
        {(dir / "via" / "prefix").string(), (dir / "real" / "prefix").string()},
        {(dir / "last").string() + "/", (dir / "real" / "prefix").string()},
        {(dir / "real" / "prefix").string(), (dir / "real" / "prefix").string()},
        {(dir / "via" / "gone").string(), (dir / "via" / "gone").string()},
    };
    for (const auto& c : cases) {
        // Changes with each row, so installPrefix has to look at the variable on every call and
        // not keep its first answer.
        setenv("ORVANE_PREFIX", c.given.c_str(), 1);
        EXPECT_EQ(paths::installPrefix(), c.expected) << c.given;
        EXPECT_EQ(paths::data(), c.expected + "/share/orvane") << c.given;
    }
    // Removes the links themselves without following them, along with the real folders.
    std::filesystem::remove_all(dir);
}
