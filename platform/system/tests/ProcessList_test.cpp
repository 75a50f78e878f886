// Running programs matched by exact executable and uid, from one pass over /proc.
#include "platform/system/ProcessList.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/foundation/Process.h"

using namespace platform;
namespace fs = std::filesystem;

// The process list is checked against programs whose path and user are known: the test itself and
// a private copy of sleep. The copy must have become visible before the table of cases runs, and
// must be reaped before the last check expects it gone.
TEST(ProcessListTest, ListsOurselvesWithExecutableAndArguments) {
    const auto all = process::list();
    auto self = std::find_if(all.begin(), all.end(), [](const auto& p) { return p.pid == ::getpid(); });
    ASSERT_NE(self, all.end());
    EXPECT_EQ(self->uid, ::getuid());
    EXPECT_EQ(self->executable, fs::canonical("/proc/self/exe").string());
    ASSERT_FALSE(self->argv.empty());
    EXPECT_FALSE(process::userName().empty());
    // A failed query becomes 0 here and fails the comparison, while the missing folder below has
    // to give no value at all.
    EXPECT_GT(process::availableSpace(testing::TempDir()).value_or(0), 0u);
    EXPECT_FALSE(process::availableSpace("/no/such/folder"));
}

TEST(ProcessListTest, APathWithBlanksIsMatchedExactly) {
    // The pid keeps test runs at the same time apart, and both folder and file name contain
    // blanks.
    const std::string dir = testing::TempDir() + "proc list " + std::to_string(::getpid()) + "/Orvane Device Monitor";
    fs::create_directories(dir);
    const std::string program = dir + "/agent helper";
    // A copy has an executable path of its own, so other sleep processes on the machine can't
    // match it.
    fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
    auto pid = process::spawn(program, {program, "30"});
    ASSERT_TRUE(pid);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The new process may not show its final executable at once, so this polls. A timeout isn't
    // reported here but by the first case below.
    while (!process::isProgramRunning(program, ::getuid()) && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const struct {
        std::string path;
        uid_t uid;
        bool running;
    } cases[] = {
        {program, ::getuid(), true},
        {program, ::getuid() + 1, false},           // same program, another user
        {dir + "/agent", ::getuid(), false},        // a prefix of the path
        {program + " ", ::getuid(), false},         // a longer path
        {"agent helper", ::getuid(), false},        // the bare name is no path
        {dir + "//agent helper", ::getuid(), false},// only the kernel's spelling counts
        {"/bin/sleep", ::getuid(), false},          // the same bytes elsewhere
    };
    for (const auto& c : cases) EXPECT_EQ(process::isProgramRunning(c.path, c.uid), c.running) << c.path;
    ::kill(*pid, SIGKILL);
    // A killed child stays in /proc as a zombie until it is waited for.
    process::wait(*pid);
    EXPECT_FALSE(process::isProgramRunning(program, ::getuid()));
    // The parent is removed, since create_directories made two levels.
    fs::remove_all(fs::path(dir).parent_path());
}
