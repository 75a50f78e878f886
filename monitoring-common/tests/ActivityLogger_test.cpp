// labels: concurrency
#include "monitoring-common/QzDeviceMonitor_ActivityLogger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using Log = QzDeviceMonitor_ActivityLogger;

namespace {

// The descriptor is fixed once per process, so each case runs in a child of its own.
int inChild(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct TempDir {
    std::string path;
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "logger test XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void touch(const std::string& path) { std::ofstream(path).flush(); }

// Texts of the records in a log, each checked against the record layout.
std::vector<std::string> records(const std::string& log, bool* wellFormed) {
    static const std::regex record("\n\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} \\+0000: ([^\n]*)\n");
    std::vector<std::string> texts;
    *wellFormed = true;
    auto begin = log.cbegin();
    std::smatch m;
    while (begin != log.cend()) {
        if (!std::regex_search(begin, log.cend(), m, record, std::regex_constants::match_continuous)) {
            *wellFormed = false;
            break;
        }
        texts.push_back(m[1]);
        begin = m[0].second;
    }
    return texts;
}

}  // namespace

TEST(ActivityLogger, RecordsOfTheThreeWriters) {
    TempDir dir;
    const std::string file = dir.path + "/a.log";
    touch(file);
    EXPECT_EQ(inChild([&] {
                  if (Log::initLogFileAtPath(file) < 0) return 1;
                  int fd = Log::logFileDescriptor();
                  if (Log::initLogFileAtPath(dir.path + "/other.log") != fd) return 2;
                  Log::WriteToLog("plain");
                  Log::WriteNSStringToLog("Printer%20One is %@ (%d)", {"idle", 3});
                  Log::WriteNSStringToLog(nullptr);
                  Log::WriteNSObjectToLog(platform::Value(platform::Array{1, "a"}));
                  Log::WriteNSStringToLog("bad \xff byte");
                  return 0;
              }),
              0);
    bool ok = false;
    auto texts = records(slurp(file), &ok);
    EXPECT_TRUE(ok) << slurp(file);
    EXPECT_EQ(texts, (std::vector<std::string>{"plain", "Printer%20One is idle (3)", "<Empty>",
                                               platform::Value(platform::Array{1, "a"}).description()}));
}

TEST(ActivityLogger, HomeIsExpandedAndTheFileIsNeverCreated) {
    TempDir dir;
    EXPECT_EQ(inChild([&] {
                  ::setenv("HOME", dir.path.c_str(), 1);
                  if (Log::initLogFileAtPath("~/late.log") != -1) return 1;
                  touch(dir.path + "/late.log");  // appears during the run: still not used
                  if (Log::initLogFileAtPath("~/late.log") != -1) return 2;
                  Log::WriteToLog("lost");
                  return 0;
              }),
              0);
    EXPECT_EQ(slurp(dir.path + "/late.log"), "");

    touch(dir.path + "/home.log");
    EXPECT_EQ(inChild([&] {
                  ::setenv("HOME", dir.path.c_str(), 1);
                  Log::WriteToLog("before");  // no descriptor yet: dropped
                  if (Log::initLogFileAtPath("~/home.log") < 0) return 1;
                  Log::WriteToLog("after");
                  return 0;
              }),
              0);
    bool ok = false;
    EXPECT_EQ(records(slurp(dir.path + "/home.log"), &ok), std::vector<std::string>{"after"});
}

TEST(ActivityLogger, LinksAndFifosAreNotWritten) {
    TempDir dir;
    const std::string target = dir.path + "/target";
    touch(target);
    ASSERT_EQ(::symlink(target.c_str(), (dir.path + "/link.log").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir.path + "/fifo.log").c_str(), 0600), 0);
    for (const char* name : {"/link.log", "/fifo.log"}) {
        EXPECT_EQ(inChild([&] {
                      if (Log::initLogFileAtPath(dir.path + name) != -1) return 1;
                      Log::WriteToLog("x");
                      return 0;
                  }),
                  0)
            << name;
    }
    EXPECT_EQ(slurp(target), "");
}

TEST(ActivityLogger, ConcurrentRecordsStayWhole) {
    TempDir dir;
    const std::string file = dir.path + "/threads.log";
    touch(file);
    constexpr int kThreads = 8, kRecords = 1000;
    EXPECT_EQ(inChild([&] {
                  if (Log::initLogFileAtPath(file) < 0) return 1;
                  std::vector<std::thread> threads;
                  for (int t = 0; t < kThreads; ++t)
                      threads.emplace_back([t] {
                          for (int i = 0; i < kRecords; ++i)
                              Log::WriteNSStringToLog("thread %d record %d of a longer line", {t, i});
                      });
                  for (auto& th : threads) th.join();
                  return 0;
              }),
              0);
    bool ok = false;
    auto texts = records(slurp(file), &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(texts.size(), std::size_t(kThreads * kRecords));
    std::vector<int> next(kThreads, 0);
    static const std::regex text("thread (\\d) record (\\d+) of a longer line");
    for (const auto& t : texts) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(t, m, text)) << t;
        int th = std::stoi(m[1]);
        EXPECT_EQ(std::stoi(m[2]), next[th]++);  // each thread's records in its order
    }
}

// The agent's logical log path lands in the user's mapped log folder, not under ~/Library.
TEST(ActivityLogger, TheAgentsLogPathIsMapped) {
    TempDir dir;
    const std::string state = dir.path + "/state";
    const std::string mapped = state + "/orvane/Logs/qz/QzDeviceMonitor.log";
    const std::string unmapped = dir.path + "/Library/Logs/qz/QzDeviceMonitor.log";
    for (const std::string& file : {mapped, unmapped}) {
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        touch(file);
    }
    EXPECT_EQ(inChild([&] {
                  ::setenv("HOME", dir.path.c_str(), 1);
                  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
                  if (Log::initLogFileAtPath(kQzDeviceMonitorLogPath) < 0) return 1;
                  Log::WriteToLog("mapped");
                  return 0;
              }),
              0);
    bool ok = false;
    EXPECT_EQ(records(slurp(mapped), &ok), std::vector<std::string>{"mapped"});
    EXPECT_EQ(slurp(unmapped), "");
}
