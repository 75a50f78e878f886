// labels: concurrency
// Many threads logging through one logger: every record arrives whole, none lost.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/foundation/ADMLogger.h"
#include "core/foundation/KPWLog.h"

namespace fs = std::filesystem;

TEST(KPWLogConcurrency, SixteenThreadsLoseAndInterleaveNothing) {
    constexpr int kThreads = 16;
    constexpr int kRecords = 10000;
    // The process id keeps runs at the same time apart. The remove that follows clears a leftover
    // file, whose lines would upset the count.
    const fs::path path = fs::temp_directory_path() / ("kpw-threads-" + std::to_string(getpid()) + ".log");
    fs::remove(path);
    {
        // The logger lives in this inner block, so it is released before the file is read.
        auto logger = ADMLogger::createWithLogLevel("debug2", path.string());
        ASSERT_TRUE(logger);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value because the loop changes it while the threads run. The
            // references to other locals stay valid because the threads are joined in this block.
            threads.emplace_back([&, t] {
                logger->startLogging();
                for (int i = 0; i < kRecords; ++i) {
                    KPWLog(kKPWLogDebug, "thread %d record %d padding-to-make-lines-longer-than-a-word", t, i);
                }
                logger->endLogging();
            });
        }
        for (auto& th : threads) th.join();
    }
    std::ifstream in(path);
    // The whole line has to match, so two records mixed together fail here.
    const std::regex record(R"(D  \[\d{8}T\d{2}:\d{2}:\d{2}\.\d{3}\] thread (\d+) record (\d+) padding-to-make-lines-longer-than-a-word)");
    // The next record number expected for a thread; a lost, repeated or reordered record breaks
    // the sequence.
    std::vector<int> next(kThreads, 0);
    int count = 0;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, record)) << "line " << count << ": " << line;
        const int t = std::stoi(m[1]);
        const int i = std::stoi(m[2]);
        ASSERT_LT(t, kThreads);
        // Each thread's records appear once each and in its own order.
        ASSERT_EQ(i, next[static_cast<std::size_t>(t)]) << "thread " << t;
        ++next[static_cast<std::size_t>(t)];
        ++count;
    }
    EXPECT_EQ(count, kThreads * kRecords);
    fs::remove(path);
}
