// labels: concurrency
// The file log writes only into a file the user made, whole lines from any thread.
#include "common-lib/WZTFileLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "support/TestSupport.h"

namespace {

// Checks where the log file lies, when it is written and what its lines look like. The fixture
// points XDG_STATE_HOME at a temporary folder from which the log path is derived, so a test starts
// with neither log folder nor file. Creating a plain file there switches logging on. Two tests
// leave it absent or put something else in its place, and the other two write lines and read the
// file back.
class WZTFileLogTest : public ::testing::Test {
protected:
    testsupport::TempDir state;
    testsupport::EnvGuard env{"XDG_STATE_HOME", state.path()};
    std::string logs() const { return state / "orvane/Logs"; }
};

TEST_F(WZTFileLogTest, NothingWrittenNorCreatedWhileTheFileIsAbsent) {
    EXPECT_EQ(WZTFileLogPath(), logs() + "/WZTFileLog.log");
    EXPECT_FALSE(WZTFileLogEnabled());
    WZTFileLog("no file %d", 1);
    EXPECT_FALSE(std::filesystem::exists(logs()));
    // With the folder in place nothing else would hinder creating the file, so its absence below
    // shows that the log does not do so.
    std::filesystem::create_directories(logs());
    WZTFileLog("still no file");
    EXPECT_FALSE(std::filesystem::exists(WZTFileLogPath()));
    EXPECT_FALSE(WZTFileLogEnabled());
}

TEST_F(WZTFileLogTest, RefusesLinksAndOtherKindsOfFile) {
    std::filesystem::create_directories(logs());
    const std::string target = state / "elsewhere.txt";
    testsupport::writeFile(target, "");
    // The target is an existing plain file, so the link itself is the only reason to refuse.
    std::filesystem::create_symlink(target, WZTFileLogPath());
    EXPECT_FALSE(WZTFileLogEnabled());
    WZTFileLog("through a link");
    EXPECT_EQ(testsupport::readFile(target), "");

    std::filesystem::remove(WZTFileLogPath());
    ASSERT_EQ(::mkfifo(WZTFileLogPath().c_str(), 0600), 0);
    EXPECT_FALSE(WZTFileLogEnabled());
    WZTFileLog("into a FIFO without a reader");  // returns instead of waiting

    std::filesystem::remove(WZTFileLogPath());
    std::filesystem::create_directory(WZTFileLogPath());
    EXPECT_FALSE(WZTFileLogEnabled());
    WZTFileLog("into a folder");
}

TEST_F(WZTFileLogTest, LinesFromFourThreadsAreWhole) {
    std::filesystem::create_directories(logs());
    testsupport::writeFile(WZTFileLogPath(), "");
    ASSERT_TRUE(WZTFileLogEnabled());
    constexpr int kThreads = 4, kLines = 500;
    const std::string filler(300, 'x');  // longer lines make a torn write likelier
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) WZTFileLog("thread %d line %d %s end", t, i, filler.c_str());
        });
    for (auto& th : threads) th.join();

    std::istringstream in(testsupport::readFile(WZTFileLogPath()));
    // The pattern spans the whole line and wants exactly 300 x, so lines that were cut or ran into
    // each other do not match.
    const std::regex line(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \S+\[\d+\] thread (\d) line (\d+) x{300} end$)");
    std::vector<int> next(kThreads, 0);
    std::string text;
    int count = 0;
    while (std::getline(in, text)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << text.substr(0, 120);
        const int t = std::stoi(m[1]);
        // Lines of different threads may mix, but next[t] counts up from 0 for each thread, so a
        // lost or repeated line shows as well.
        EXPECT_EQ(std::stoi(m[2]), next[t]++);  // each thread's lines in its order
        ++count;
    }
    // Lines missing at a thread's end leave no gap in its numbers; only the total of 4 * 500 =
    // 2000 reveals them.
    EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(WZTFileLogTest, LongLinesAreCutAndStillEndTheLine) {
    std::filesystem::create_directories(logs());
    testsupport::writeFile(WZTFileLogPath(), "");
    const std::string huge(3 * kWZTFileLogMaxLine, 'y');
    WZTFileLog("%s", huge.c_str());
    WZTFileLog("after");
    const std::string text = testsupport::readFile(WZTFileLogPath());
    const std::size_t first = text.find('\n');
    ASSERT_NE(first, std::string::npos);
    // first is the zero-based place of the newline, so first + 1 is the length with it: the limit
    // covers prefix, text and newline together.
    EXPECT_EQ(first + 1, kWZTFileLogMaxLine);
    EXPECT_NE(text.find(" after\n", first), std::string::npos);
}

}  // namespace
