// Child filters: argument vectors, environment, descriptors and a bounded stop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "outside/driver-core/ComOrvaneATLCUPSEnvironment.h"
#include "raster-filter/process/ARDFilterChain.h"

namespace {

// Runs child filter programs as tasks of a chain and checks their arguments, their environment,
// the data piped through them and how they end. Tasks are added in pipe order, the launch takes an
// input and a status descriptor, and outputHandle gives the data that leaves the last task. After
// a launch the test must close its own copies of the pipe ends, or the reads would wait without
// end. terminate then stops the children within a bound that two tests set themselves.
const std::string kData = TEST_DATA_DIR;
const std::string kFake = kData + "/fake-filter.sh";

std::string readAll(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        // Zero is the end of the data and a negative count an error; both end the loop, so a
        // failed read gives back what was collected so far.
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::shared_ptr<ComOrvaneATLCUPSEnvironment> environment(std::vector<std::string> argv,
                                                          std::string queue = "qx90") {
    // CFProcessPath starts with a wrong value on purpose, so a test can tell that the task
    // replaced it instead of passing it on.
    ComOrvaneATLCUPSEnvironment::Environment env{{"PRINTER", queue}, {"PATH", "/usr/bin:/bin"},
                                                 {"CFProcessPath", "/wrong"}};
    return ComOrvaneATLCUPSEnvironment::environmentWithArguments(std::move(argv), env);
}

TEST(ARDFilterTask, ArgumentVectorFollowsJobFileAndQueue) {
    // Argument 0 becomes the queue name, argument 5 the option string X in place of a=b, and
    // argument 6 appears only with a job file: /spool replaces /in.pdf in the first case, and
    // /in.pdf is dropped in the second.
    struct Case {
        std::vector<std::string> argv;
        const char* jobFile;
        std::vector<std::string> expected;
    } cases[] = {
        // Seven arguments with a spooled file: argument 6 is the file.
        {{"Rastrel", "1", "u", "t", "1", "a=b", "/in.pdf"}, "/spool", {"qx90", "1", "u", "t", "1", "X", "/spool"}},
        // Seven without: the child reads standard input, six arguments.
        {{"Rastrel", "1", "u", "t", "1", "a=b", "/in.pdf"}, nullptr, {"qx90", "1", "u", "t", "1", "X"}},
        // Six with a file: appended.
        {{"Rastrel", "1", "u", "t", "1", "a=b"}, "/spool", {"qx90", "1", "u", "t", "1", "X", "/spool"}},
    };
    for (const auto& c : cases) {
        auto env = environment(c.argv);
        ASSERT_TRUE(env);
        const std::string options = "X";
        std::string job = c.jobFile ? c.jobFile : "";
        auto task = ARDFilterTask::taskWithPath(kFake, &options, c.jobFile ? &job : nullptr, *env);
        EXPECT_EQ(task->arguments(), c.expected);
        bool found = false;
        for (const auto& [k, v] : task->environment())
            if (k == "CFProcessPath") found = v == kFake;
        EXPECT_TRUE(found) << "CFProcessPath names the child's own program";
    }
}

TEST(ARDFilterTask, WithoutOptionStringArgumentFiveIsKept) {
    auto env = environment({"Rastrel", "1", "u", "t", "1", "orig=1"});
    auto task = ARDFilterTask::taskWithPath(kFake, nullptr, nullptr, *env);
    EXPECT_EQ(task->arguments()[5], "orig=1");
}

TEST(ARDFilterChain, TwoStageChainPipesDataAndClosesStrayDescriptors) {
    auto env = environment({"Rastrel", "7", "u", "t", "1", "a=b"});
    auto chain = ARDFilterChain::filterChain();
    const std::string o1 = "first", o2 = "second";
    chain->addFilterTask(ARDFilterTask::taskWithPath(kFake, &o1, nullptr, *env));
    chain->addFilterTask(ARDFilterTask::taskWithPath(kFake, &o2, nullptr, *env));
    EXPECT_TRUE(chain->containsPDFPrefilter());

    int input[2], status[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(status), 0);
    // A descriptor above 2 that the children must not inherit.
    const int stray = dup2(input[0], 40);
    ASSERT_EQ(stray, 40);
    ASSERT_TRUE(chain->launchWithJobFilePath(nullptr, input[0], status[1]));
    // The parent's write end has to go before status[0] is read, or readAll would wait forever for
    // the end of the data.
    close(status[1]);
    close(input[0]);
    close(40);
    // Seven bytes fit in the pipe buffer, so this write can't block even if no child has started
    // to read.
    ASSERT_EQ(write(input[1], "payload", 7), 7);
    close(input[1]);

    EXPECT_EQ(readAll(chain->outputHandle()), "payload");
    chain->terminate();
    const std::string report = readAll(status[0]);
    close(status[0]);
    EXPECT_NE(report.find("argv[5]=first"), std::string::npos) << report;
    EXPECT_NE(report.find("argv[5]=second"), std::string::npos);
    EXPECT_EQ(report.find("argv[6]"), std::string::npos);
    // Each child holds 0, 1, 2 and the descriptor ls itself opens, nothing above.
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("fds=", 0) == 0) {
            EXPECT_EQ(line.find(" 40"), std::string::npos) << line;
        }
    EXPECT_FALSE(chain->anyTaskFailed());
}

TEST(ARDFilterChain, FailedSecondLaunchDoesNotHang) {
    auto env = environment({"Rastrel", "7", "u", "t", "1", "a=b"});
    auto chain = ARDFilterChain::filterChain();
    chain->addFilterTask(ARDFilterTask::taskWithPath(kFake, nullptr, nullptr, *env));
    chain->addFilterTask(ARDFilterTask::taskWithPath("/nonexistent/filter", nullptr, nullptr, *env));
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const int devnull = open("/dev/null", O_WRONLY);
    EXPECT_FALSE(chain->launchWithJobFilePath(nullptr, input[0], devnull));
    close(input[1]);
    chain->setTerminationBound(std::chrono::seconds(5));
    chain->terminate();  // must return: the first child's output end was closed
    EXPECT_FALSE(chain->tasks()[0]->isRunning());
    close(input[0]);
    close(devnull);
}

TEST(ARDFilterChain, TermIgnoringChildIsKilledAfterBound) {
    auto env = environment({"Rastrel", "7", "u", "t", "1", "a=b"});
    auto chain = ARDFilterChain::filterChain();
    chain->addFilterTask(ARDFilterTask::taskWithPath(kData + "/stubborn-filter.sh",
                                                     std::vector<std::string>{"stubborn"}, {{"PATH", "/usr/bin:/bin"}}));
    // Opened for both directions because one descriptor serves as input and as status.
    const int devnull = open("/dev/null", O_RDWR);
    ASSERT_TRUE(chain->launchWithJobFilePath(nullptr, devnull, devnull));
    // A TERM that came before the trap would end the shell at once, and the kill after the bound
    // would go untested.
    usleep(200000);  // let the shell install its trap
    chain->setTerminationBound(std::chrono::milliseconds(500));
    chain->terminate();
    auto& task = chain->tasks()[0];
    EXPECT_FALSE(task->isRunning());
    EXPECT_TRUE(task->terminatedBySignal());
    // A child ended by a signal reports 128 plus the signal's number, as a shell does: 128 + 9 =
    // 137 for SIGKILL.
    EXPECT_EQ(task->terminationStatus(), 128 + SIGKILL);
    close(devnull);
}

TEST(ARDFilterChain, ChildThatFailsByItselfIsReported) {
    auto chain = ARDFilterChain::filterChain();
    chain->addFilterTask(ARDFilterTask::taskWithPath("/bin/sh", {"sh", "-c", "exit 3"}, {{"PATH", "/bin"}}));
    const int devnull = open("/dev/null", O_RDWR);
    ASSERT_TRUE(chain->launchWithJobFilePath(nullptr, devnull, devnull));
    // Waiting first lets the child end on its own, without terminate, so its status 3 counts as
    // its own failure.
    ASSERT_TRUE(chain->tasks()[0]->waitForExit(std::chrono::seconds(10)));
    EXPECT_TRUE(chain->anyTaskFailed());
    EXPECT_EQ(chain->tasks()[0]->terminationStatus(), 3);
    close(devnull);
}

}  // namespace
