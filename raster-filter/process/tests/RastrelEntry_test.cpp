// The Rastrel program: argument-count dispatch, a missing body, the auto-setup hand-over.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "raster-filter/process/ARDFilterModes.h"

namespace {

// Each case runs the filter, or its auto-setup mode alone, in a forked child and judges it from
// outside by exit status, standard error text and a log file the fake tool writes. runRastrel
// covers the cases that start the real program: it returns once the child has closed its standard
// error and been collected. The signal cases first wait for "ready" in the log, so that the tool
// is running before SIGTERM is sent.
struct ChildRun {
    int status = -1;
    std::string err;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs Rastrel with argv and extra environment; optional action on the running pid.
ChildRun runRastrel(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::function<void(pid_t)>& whileRunning = {}) {
    int errPipe[2];
    EXPECT_EQ(pipe(errPipe), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(errPipe[1], 2);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        close(errPipe[0]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // The strings are complete in envStore before any pointer is taken, as a later push_back
        // could move them. The child sees only these variables and inherits nothing from the
        // test's environment.
        std::vector<std::string> envStore = env;
        envStore.push_back("PATH=/usr/bin:/bin");
        std::vector<char*> envp;
        for (auto& e : envStore) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        execve(RASTREL_PATH, argv.data(), envp.data());
        _exit(127);
    }
    // While the parent holds a write end, the read loop below would never reach end of file.
    close(errPipe[1]);
    if (whileRunning) whileRunning(pid);
    ChildRun r;
    char buf[4096];
    // Read to the end before waitpid: a child blocked on a full pipe would never exit.
    for (ssize_t n; (n = read(errPipe[0], buf, sizeof buf)) > 0;) r.err.append(buf, static_cast<size_t>(n));
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives 128 plus its number, so SIGTERM (15) shows as 143 and cannot
    // pass for exit status 1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

const std::string kBody = std::string("ORVANE_RASTREL_BODY=") + RASTREL_BODY;
const std::string kTool = std::string("ORVANE_AUTOSETUP_TOOL=") + TEST_DATA_DIR + "/fake-autosetup.sh";

TEST(Rastrel, OtherArgumentCountsPrintTheUsageAndFail) {
    // The counts include the program name: 5 gives a1 to a4, and the message says 4. Left out are
    // 3 and 4, which the auto-setup cases use, and 6 and 7, the print job forms.
    for (int count : {1, 2, 5, 8, 9}) {
        std::vector<std::string> args{"/usr/lib/cups/filter/Rastrel"};
        for (int i = 1; i < count; ++i) args.push_back("a" + std::to_string(i));
        const ChildRun r = runRastrel(args, {kBody});
        EXPECT_EQ(r.status, 1) << count;
        EXPECT_EQ(r.err, "ERROR: Rastrel: wrong number of arguments (" + std::to_string(count - 1) +
                             "); expected 5 or 6\nUsage: Rastrel job-id user title copies options [file]\n")
            << count;
    }
}

TEST(Rastrel, MissingBodyWritesOneStateLineAndExits255) {
    const ChildRun r = runRastrel({"Rastrel", "1", "u", "t", "1", ""}, {"ORVANE_RASTREL_BODY=/nonexistent/RastrelBody.so"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "STATE: + com.qz.r.1-error\n");
    EXPECT_EQ(r.err.size(), 26u);
}

TEST(Rastrel, AutoSetupPassesArgumentsAndToolStatus) {
    // mkstemp writes the final name into this array, so it must be writable.
    char log[] = "/tmp/autosetup-log-XXXXXX";
    close(mkstemp(log));
    const ChildRun r = runRastrel({"Rastrel", "queue", "one", "two"},
                             {kBody, kTool, "FAKE_TOOL_MODE=exit3", std::string("FAKE_TOOL_LOG=") + log});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(readFile(log), "args:queue one two\n") << "the tool gets the arguments without the program name";
    unlink(log);
}

void waitForReady(const std::string& log) {
    // Gives up silently after 400 waits of 25 ms, about 10 seconds; the caller then sends its
    // signal anyway.
    for (int i = 0; i < 400 && readFile(log).find("ready") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

TEST(Rastrel, SigtermIsForwardedToToolAndFilterEndsWithOne) {
    char log[] = "/tmp/autosetup-log-XXXXXX";
    close(mkstemp(log));
    const ChildRun r = runRastrel({"Rastrel", "q", "x"},
                                  {kBody, kTool, "FAKE_TOOL_MODE=patient", std::string("FAKE_TOOL_LOG=") + log},
                                  [&](pid_t pid) {
                                      waitForReady(log);
                                      kill(pid, SIGTERM);
                                  });
    EXPECT_EQ(r.status, 1);
    // The filter sends SIGTERM twice in a row; the kernel may merge the two into one delivery.
    EXPECT_NE(readFile(log).find("TERM"), std::string::npos);
    unlink(log);
}

TEST(ARDAutoSetupToolMode, ToolIgnoringSigtermIsKilledAfterGracePeriod) {
    char log[] = "/tmp/autosetup-log-XXXXXX";
    close(mkstemp(log));
    // The mode runs in a child process of its own, whose signals we send.
    const pid_t child = fork();
    if (child == 0) {
        // Set after the fork, so the environment and grace period of the test process stay
        // unchanged.
        setenv("ORVANE_AUTOSETUP_TOOL", (std::string(TEST_DATA_DIR) + "/fake-autosetup.sh").c_str(), 1);
        setenv("FAKE_TOOL_MODE", "stubborn", 1);
        setenv("FAKE_TOOL_LOG", log, 1);
        ARDAutoSetupToolMode::setGracePeriod(0.5);
        // _exit keeps the child from returning into the test runner and running the remaining
        // tests a second time.
        _exit(ARDAutoSetupToolMode::run({"Rastrel", "q", "x"}));
    }
    waitForReady(log);
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by the SIGTERM itself stops here, since WEXITSTATUS has meaning only after a
    // normal exit.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    unlink(log);
}

}  // namespace
