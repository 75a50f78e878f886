// Destination applications: where relative paths may lead, whose programs run for whom,
// and a fake application started with exactly its arguments, once while it runs.
#include "event-store/QzDestinationLauncher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/foundation/Process.h"

namespace fs = std::filesystem;

namespace {

// Gives a test its own folder under the system's temporary one. The blanks in the folder's name
// are there so that paths with blanks go through the launcher too.
class Destinations : public testing::Test {
public:
    void SetUp() override {
        // mkdtemp replaces the six trailing X's in place, so it needs a writable buffer and the
        // name has to end with them.
        std::string tmpl = (fs::temp_directory_path() / "destination apps XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(tmpl.data()));
        // mkdtemp makes the folder with mode 0700. The 0755 set next lets other users look in
        // while its owner alone can write, which is the state the system program case starts from.
        dir_ = tmpl;
        ::chmod(dir_.c_str(), 0755);
    }
    void TearDown() override {
        std::ofstream(dir_ + "/stop").put('\n');
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Writes a shell script and returns its full path. The stream is a temporary that closes at
    // the end of its statement, so the script is complete and no longer open for writing when it
    // is started. The mode is set by chmod because the umask would cut a mode given at creation.
    std::string program(const std::string& name, const std::string& body, mode_t mode = 0755) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        ::chmod(path.c_str(), mode);
        return path;
    }
    // A file that does not exist yet gives an empty list, so a caller can poll before the
    // application has written anything.
    static std::vector<std::string> lines(const std::string& path) {
        std::ifstream in(path);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // Asks the predicate before looking at the clock, so a condition that already holds costs no
    // wait. The answer is false once 20 seconds have passed without success.
    template <class Pred>
    static bool waitUntil(Pred pred) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    std::string dir_;
};

}  // namespace

// An empty result means the path is refused. "Helpers/../alerts" goes one down and one up and
// stays in the folder; "Helpers/../../alerts" goes up once more and leaves it. The folder itself
// (".") is refused as well. Absolute paths are tidied but not confined.
TEST(QzResolveDestinationPath, RelativePathsStayInsideTheLibraryFolder) {
    const std::string lib = "/usr/lib/orvane/Event Store.bundle";
    struct Case {
        std::string path, resolved;
    };
    const Case cases[] = {
        {"/opt/alerts/bin/alerts", "/opt/alerts/bin/alerts"},
        {"/opt/alerts/../alerts/bin/a", "/opt/alerts/bin/a"},
        {"Helpers/alerts", lib + "/Helpers/alerts"},
        {"Helpers/../alerts", lib + "/alerts"},
        {"./alerts", lib + "/alerts"},
        {"../alerts", ""},
        {"Helpers/../../alerts", ""},
        {"..", ""},
        {".", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(QzResolveDestinationPath(c.path, lib), c.resolved) << c.path;
}

// The second argument is the user who registered the program, nullopt when unknown; the third is
// the user it would run for.
TEST_F(Destinations, WhoseProgramsRunForWhom) {
    const uid_t me = ::getuid();
    const std::string mine = program("mine", "exit 0\n");
    const std::string notExecutable = program("plain", "exit 0\n", 0644);
    EXPECT_TRUE(QzMayLaunchDestination(mine, me, me));
    EXPECT_FALSE(QzMayLaunchDestination(notExecutable, me, me));
    EXPECT_FALSE(QzMayLaunchDestination(dir_ + "/missing", me, me));
    EXPECT_FALSE(QzMayLaunchDestination(dir_, me, me));  // a folder is no program
    if (me != 0) {
        // The file belongs to neither root nor the user it would run for, and nobody is known to
        // have registered it. The skip after this leaves the test, so the rest runs as root.
        EXPECT_FALSE(QzMayLaunchDestination(mine, std::nullopt, me + 1));
        GTEST_SKIP() << "root-owned programs need root to make";
    }
    // Root's add and a program another user registered (and owns): never started.
    const std::string theirs = program("theirs", "exit 0\n");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    platform::Error why;
    EXPECT_FALSE(QzMayLaunchDestination(theirs, 65534, 0, &why));
    EXPECT_FALSE(why.localizedDescription().empty());
    // A system program (root's, in a root folder, writable by root alone) runs for anyone.
    const std::string system = program("system", "exit 0\n");
    EXPECT_TRUE(QzMayLaunchDestination(system, 65534, 0));
    EXPECT_TRUE(QzMayLaunchDestination(system, std::nullopt, 65534));
    ::chmod(system.c_str(), 0775);
    // Write permission for the group is enough for a refusal, though root still owns the file. The
    // mode goes back to 0755 next, so that the last refusal can come from the folder alone.
    EXPECT_FALSE(QzMayLaunchDestination(system, std::nullopt, 65534));
    ::chmod(system.c_str(), 0755);
    ::chmod(dir_.c_str(), 0777);  // anyone could swap it
    EXPECT_FALSE(QzMayLaunchDestination(system, std::nullopt, 65534));
}

TEST_F(Destinations, AFakeApplicationGetsExactlyItsArgumentsAndStartsOnceWhileRunning) {
    const std::string log = dir_ + "/args";
    // The script writes one line per argument, then "end", then stays alive until the stop file
    // appears. Three lines therefore mean that two arguments came in and the application is still
    // running.
    const std::string app = program("fake app",
                                    "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log + "'; done\n"
                                    "echo end >> '" + log + "'\n"
                                    "while [ ! -e '" + dir_ + "/stop' ]; do sleep 0.05; done\n");
    EXPECT_FALSE(platform::process::isProgramRunning(app, ::getuid()));
    // A shell would split this identifier at the blanks and the semicolon and run the part in $().
    // Arriving as one unchanged line shows that it was handed over as a single argument.
    ASSERT_TRUE(QzLaunchDestination(app, "E-1 with blank; and $(quotes)"));
    ASSERT_TRUE(waitUntil([&] { return lines(log).size() == 3; }));
    EXPECT_EQ(lines(log), (std::vector<std::string>{"-eventID", "E-1 with blank; and $(quotes)", "end"}));
    EXPECT_TRUE(platform::process::isProgramRunning(app, ::getuid()));
    EXPECT_FALSE(platform::process::isProgramRunning(app, ::getuid() + 1));
    EXPECT_FALSE(platform::process::isProgramRunning(dir_ + "/fake", ::getuid()));  // no prefix matches
    EXPECT_FALSE(QzLaunchDestination(app, "E-2"));  // already running: not again
    std::ofstream(dir_ + "/stop").put('\n');
    ASSERT_TRUE(waitUntil([&] { return !platform::process::isProgramRunning(app, ::getuid()); }));
    // A second start would have added three more lines, making six.
    EXPECT_EQ(lines(log).size(), 3u);
}
