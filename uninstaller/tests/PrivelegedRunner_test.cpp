// The privileged runner through a stand-in pkexec, and the shell quoting of the logged command.
#include "PrivelegedRunner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QThread>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "EventLoop.h"
#include "StreamReader.h"
#include "platform/foundation/Process.h"

namespace fs = std::filesystem;

namespace {

// Records what the runner says; on the first stderr line it tells the runner, as the page does.
struct Recorder : PrivelegedRunnerDelegate, StreamReaderDelegate {
    void runnerDidObtainHandles(PrivelegedRunner* r) override {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        events.push_back("handles");
        // The descriptor is -1 when no pipe was asked for, and then there is no reader. Otherwise
        // takeStandardError() hands it to the reader, which closes it, so nothing here may close
        // it again.
        if (r->standardError() >= 0) {
            stream = std::make_unique<StreamReader>();
            stream->setDelegate(this);
            stream->startReadingFileHandleInBackground(r->takeStandardError());
        }
        // Setting this after the reader has started is early enough: lines are delivered from the
        // event loop, so reader() can't run before this call returns.
        runner = r;
    }
    void runnerDidStartExecute(PrivelegedRunner*, const platform::Error* error) override {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        if (!error) {
            events.push_back("started");
            return;
        }
        events.push_back("error " + std::to_string(error->code()));
        // The exit code travels in the error's dictionary. It stays nullopt when the error carries
        // none, as in the case where no program could be started, so that case is told apart from
        // an exit with 0.
        if (const platform::Value* info = error->userInfo().find(kPrivelegedRunnerAppleScriptErrorKey))
            if (info->isDictionary()) exit = (*info)[kPrivelegedRunnerExitKey].toInt();
    }
    void runnerDidExit(PrivelegedRunner*, int status) override { events.push_back("exit " + std::to_string(status)); }
    void reader(StreamReader*, const QString& line) override {
        events.push_back("line " + line.toStdString());
        // Called for each line, not just the first. The last case of the table sends two lines and
        // expects a single "started", so the runner has to ignore the repeated report.
        if (runner) runner->reportStarted();
    }
    void readerDidReceiveEOF(StreamReader*) override { events.push_back("eof"); }

    std::vector<std::string> events;
    std::optional<long long> exit;
    PrivelegedRunner* runner = nullptr;
    std::unique_ptr<StreamReader> stream;
};

// Gives each test a temporary folder whose name holds a space and both kinds of quote, so that a
// path used unquoted in a shell command breaks the test.
class RunnerTest : public testing::Test {
protected:
    void SetUp() override {
        testsupport::application();
        std::string templ = testing::TempDir() + "runner 'q\" XXXXXX";
        // mkdtemp() replaces the six X in place, so it needs the string's own buffer, and dir_ is
        // set only once the folder exists.
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Writes an executable shell script and returns its path. The counter gives each script of a
    // test its own name, and the temporary stream is closed at the end of its statement, so the
    // script is complete before anything runs it.
    std::string standIn(const std::string& body) {
        const std::string path = dir_ + "/pkexec " + std::to_string(++count_);
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    std::string dir_;
    int count_ = 0;
};

}  // namespace

// Exit 126 before the first report becomes error 3, while 127 and other early exits become error
// 2; a program that can't be started gives error 1 and no exit event. Once the start was reported,
// the exit status comes alone, without an error.
TEST_F(RunnerTest, PkexecStatusesBecomeTheRunnersErrors) {
    const struct {
        const char* name;
        std::string body;  // empty: no program at all
        std::vector<std::string> events;
        std::optional<long long> exit;
    } cases[] = {
        {"dismissed", "exit 126", {"handles", "error 3", "exit 126", "eof"}, 126},
        {"not obtained", "exit 127", {"handles", "error 2", "exit 127", "eof"}, 127},
        {"failed before reporting", "exit 1", {"handles", "error 2", "exit 1", "eof"}, 1},
        {"missing", "", {"error 1"}, std::nullopt},
        {"started at the first line", "echo 'INFO -- : PREFLIGHT: FILES: 1' >&2; echo DONE >&2; sleep 0.5; exit 0",
         {"handles", "line INFO -- : PREFLIGHT: FILES: 1", "started", "line DONE", "eof", "exit 0"}, std::nullopt},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        PrivelegedRunner runner(platform::security::AdminVerb::Uninstall, {});
        runner.setDelegate(&recorder);
        runner.setWantsStandardError(true);
        runner.setPkexec(c.body.empty() ? dir_ + "/no such pkexec" : standIn(c.body));
        runner.execute();
        // Holds for the missing program too: execute() doesn't report that failure by its state,
        // it arrives later through the delegate.
        EXPECT_EQ(runner.state(), PrivelegedRunner::Running);
        const std::size_t last = c.events.size();
        EXPECT_TRUE(testsupport::runUntil([&] {
            // All three conditions are needed. The runner can be finished while its last lines are
            // still on their way, and the reader can be done before the exit is known.
            return recorder.events.size() >= last && runner.state() == PrivelegedRunner::Finished &&
                   (!recorder.stream || !recorder.stream->isReading());
        })) << c.name;
        // A little more serving of the loop lets a surplus event show up and fail the comparison
        // below.
        testsupport::runFor(std::chrono::milliseconds(30));
        // The exit and the end of the pipe travel apart; compare the reader's events in their
        // order and the runner's in theirs.
        const auto only = [](std::vector<std::string> events, bool stream) {
            // Keeps the reader's events when stream is true and the runner's when it is false. The
            // "dismissed" case splits into "handles", "error 3", "exit 126" on one side and "eof"
            // on the other.
            std::erase_if(events, [stream](const std::string& e) {
                return (e.rfind("line ", 0) == 0 || e == "eof") != stream;
            });
            return events;
        };
        const auto got = std::make_pair(only(recorder.events, false), only(recorder.events, true));
        const auto want = std::make_pair(only(c.events, false), only(c.events, true));
        EXPECT_EQ(got.first, want.first) << c.name;
        EXPECT_EQ(got.second, want.second) << c.name;
        EXPECT_EQ(recorder.exit, c.exit) << c.name;
        EXPECT_EQ(runner.state(), PrivelegedRunner::Finished) << c.name;
        // An exit status exists just where a program ran, so an empty body must leave it unset.
        EXPECT_EQ(bool(runner.exitStatus()), !c.body.empty()) << c.name;
    }
}

TEST_F(RunnerTest, RunsOnceWithTheFixedCommandAndNoPipeUnlessWanted) {
    const std::string argv = dir_ + "/argv";
    Recorder recorder;
    PrivelegedRunner runner(platform::security::AdminVerb::Uninstall, {"--port=4242"});
    runner.setDelegate(&recorder);
    // printf repeats its format for each argument, so the file holds the arguments with a bar
    // after each. The >> appends, so a second run would double the text instead of hiding behind
    // the first.
    runner.setPkexec(standIn("printf '%s|' \"$@\" >> " + quotedForShell(argv) + "; echo to-null >&2; exit 0"));
    runner.execute();
    // This second call comes while the runner is running and the one further down after it has
    // finished; neither may start the program again.
    runner.execute();
    EXPECT_TRUE(testsupport::runUntil([&] { return runner.state() == PrivelegedRunner::Finished; }));
    runner.execute();
    testsupport::runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(runner.standardError(), -1);
    // With no pipe there is no reader and so no reportStarted(). Even an exit with 0 then counts
    // as ending before the start, which gives error 2 ahead of the exit event.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"handles", "error 2", "exit 0"}));
    std::ifstream in(argv);
    const std::string recorded((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(recorded, platform::security::AdministratorRights::toolPath() + "|uninstall|--port=4242|") << "one run";
    EXPECT_EQ(runner.commandLine().back(), "--port=4242");
}

TEST_F(RunnerTest, DestroyedRunnerMakesNoLateCalls) {
    Recorder recorder;
    {
        PrivelegedRunner runner(platform::security::AdminVerb::Uninstall, {});
        runner.setDelegate(&recorder);
        runner.setWantsStandardError(true);
        runner.setPkexec(standIn("sleep 0.2; exit 0"));
        runner.execute();
    }
    testsupport::runFor(std::chrono::milliseconds(400));
    // Either result is right: the handles may have been announced before the runner was destroyed,
    // but no start, error or exit may follow.
    EXPECT_TRUE(recorder.events.empty() || recorder.events == std::vector<std::string>{"handles"});
}

TEST(ShellQuotingTest, AnyCharacterSurvivesAShellRoundTrip) {
    const std::vector<std::string> values = {
        "/plain/path", "it's", "say \"hi\"", "back\\slash", "$HOME and $(id) and `id`", "'", "''", "a b\tc\nd", "",
        "/Library/Application Support/Orvane's \"QX90\" \\ $x/uninstall.rb",
    };
    for (const auto& v : values) {
        // The format '%s' prints the argument as it is and adds no newline, so the output must
        // equal the value byte for byte, even for the empty string.
        const std::string command = "printf '%s' " + quotedForShell(v);
        std::string templ = testing::TempDir() + "quote XXXXXX";
        const int fd = ::mkstemp(templ.data());
        platform::process::SpawnOptions options;
        // The shell writes into a file instead of a pipe, so the text can be read back by its path
        // after the child has ended.
        options.stdoutFd = fd;
        auto pid = platform::process::spawn("/bin/sh", {"sh", "-c", command}, options);
        ASSERT_TRUE(pid);
        EXPECT_EQ(platform::process::wait(*pid), 0);
        ::close(fd);
        std::ifstream in(templ);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), v);
        ::unlink(templ.c_str());
    }
}
