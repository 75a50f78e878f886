// platform::process: spawning without a shell, waiting, finding programs through /proc.
#include "platform/foundation/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace process = platform::process;

// The arguments hold a command substitution, a space, a separator and a wildcard. printf reuses
// its format for each one and ends it with a bar, so a split "a b" would show up as an extra bar.
TEST(ProcessTest, ArgumentsReachTheProgramVerbatimWithoutAShell) {
    const std::string out = testing::TempDir() + "/spawn-out-" + std::to_string(::getpid());
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    process::SpawnOptions options;
    options.stdoutFd = fd;
    auto pid = process::spawn("printf", {"printf", "%s|", "$(id)", "a b", "; rm -rf x", "*"}, options);
    ::close(fd);
    ASSERT_TRUE(pid);
    // The output is read after the child has been waited for, so the file is complete by then.
    EXPECT_EQ(process::wait(*pid), 0);
    std::ifstream in(out);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "$(id)|a b|; rm -rf x|*|");
    std::filesystem::remove(out);
}

TEST(ProcessTest, ReportsExitStatusesSignalsAndMissingPrograms) {
    auto failing = process::spawn("/bin/sh", {"sh", "-c", "exit 3"});
    ASSERT_TRUE(failing);
    EXPECT_EQ(process::wait(*failing), 3);

    auto sleeper = process::spawn("sleep", {"sleep", "30"});
    ASSERT_TRUE(sleeper);
    // These queries need a live child, so they come before the kill; the 30 seconds merely leave
    // room for them.
    EXPECT_TRUE(process::isRunning(*sleeper));
    EXPECT_EQ(process::name(*sleeper), "sleep");
    const auto found = process::findByName("sleep");
    // Other processes named sleep may exist on the machine, so the test looks for its own pid
    // instead of comparing the list.
    EXPECT_NE(std::find(found.begin(), found.end(), *sleeper), found.end());
    ::kill(*sleeper, SIGKILL);
    // Death by signal is reported as shells do it, 128 plus the signal number, here 128 + 9 = 137.
    EXPECT_EQ(process::wait(*sleeper), 128 + SIGKILL);
    EXPECT_FALSE(process::isRunning(*sleeper));

    platform::Error error;
    EXPECT_FALSE(process::spawn("/nonexistent/program", {}, {}, &error));
    EXPECT_TRUE(error);
    EXPECT_FALSE(process::wait(*sleeper, &error));  // already reaped
}

TEST(ProcessTest, EnvironmentCanBeReplaced) {
    const std::string out = testing::TempDir() + "/spawn-env-" + std::to_string(::getpid());
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    process::SpawnOptions options;
    options.stdoutFd = fd;
    // The given list replaces the inherited environment instead of adding to it, so env prints a
    // single line.
    options.environment = std::vector<std::string>{"ONLY=this"};
    auto pid = process::spawn("/usr/bin/env", {"env"}, options);
    ::close(fd);
    ASSERT_TRUE(pid);
    EXPECT_EQ(process::wait(*pid), 0);
    std::ifstream in(out);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "ONLY=this\n");
    std::filesystem::remove(out);
}

TEST(ProcessTest, PidOneCountsAsRunningEvenWithoutPermission) {
    // For an ordinary user, signalling pid 1 fails with EPERM, which still proves that the process
    // exists.
    EXPECT_TRUE(process::isRunning(1));
    // To kill(2), zero and negative numbers mean process groups, so they must not be taken for a
    // running process.
    EXPECT_FALSE(process::isRunning(0));
    EXPECT_FALSE(process::isRunning(-5));
}
