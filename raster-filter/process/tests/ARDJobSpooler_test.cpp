// ARDJobSpooler: the job input copied on the run loop, stopped by cancel.
#include "raster-filter/process/ARDJobSpooler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "raster-filter/process/ARDFilterContext.h"

namespace {

namespace fs = std::filesystem;

// Drives a spooler that copies a pipe into a temporary file while a run loop turns. The fixture
// makes a private folder, points TMPDIR at it before a spooler starts, and opens the pipe whose
// read end is the job input. The loop is the test thread's own, so the copy moves on when the test
// calls runMode. A test that closes a pipe end sets its entry in fds_ to -1, so that TearDown
// doesn't close it twice.
class ARDJobSpoolerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "spooler-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        setenv("TMPDIR", dir_.c_str(), 1);
        ASSERT_EQ(::pipe(fds_), 0);
    }
    void TearDown() override {
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
        unsetenv("TMPDIR");
        fs::remove_all(dir_);
    }
    // Serves the loop until done or the generous bound passes.
    void runUntil(const bool& done) {
        // done is a reference that the completion block changes during runMode; the deadline turns
        // an absent completion into a failed check instead of an endless wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done && std::chrono::steady_clock::now() < deadline)
            loop_->runMode(platform::kDefaultRunLoopMode, 1.0, true);
    }
    std::string dir_;
    int fds_[2] = {-1, -1};
    std::shared_ptr<platform::RunLoop> loop_ = platform::RunLoop::current();
};

TEST_F(ARDJobSpoolerTest, CopiesTheInputInChunksUntilItEnds) {
    auto spooler = ARDJobSpooler::spoolerWithDescriptor(fds_[0]);
    ASSERT_TRUE(spooler);
    bool done = false;
    std::optional<std::string> spooled;
    ASSERT_TRUE(spooler->start(loop_, platform::kDefaultRunLoopMode,
                               [&](std::optional<std::string> path, const platform::Error&) {
                                   spooled = std::move(path);
                                   done = true;
                               }));
    // More than one chunk, written while the loop runs.
    const std::string input = std::string(200000, 'j') + "%%EOF";
    std::size_t written = 0;
    while (written < input.size()) {
        // The 200005 bytes are more than a pipe usually holds, so writes and loop passes take
        // turns; without the passes a write would block on a full pipe that nobody empties. Three
        // pieces of 65536 leave 3397 bytes for the last.
        const ssize_t n = ::write(fds_[1], input.data() + written, std::min<std::size_t>(65536, input.size() - written));
        ASSERT_GT(n, 0);
        written += static_cast<std::size_t>(n);
        loop_->runMode(platform::kDefaultRunLoopMode, 0.0);
    }
    ::close(fds_[1]);
    fds_[1] = -1;
    runUntil(done);
    ASSERT_TRUE(done);
    ASSERT_TRUE(spooled);
    std::ifstream in(*spooled, std::ios::binary);
    // Compared inside EXPECT_TRUE, so a mismatch doesn't print two strings of 200005 bytes.
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == input);
    EXPECT_EQ(fs::status(*spooled).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    RDRemoveSpooledJobFiles();
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(ARDJobSpoolerTest, CancelStopsAtOnceAndRemovesTheFile) {
    auto spooler = ARDJobSpooler::spoolerWithDescriptor(fds_[0]);
    bool called = false;
    ASSERT_TRUE(spooler->start(loop_, platform::kDefaultRunLoopMode,
                               [&](std::optional<std::string>, const platform::Error&) { called = true; }));
    ASSERT_EQ(::write(fds_[1], "%PDF-", 5), 5);
    loop_->runMode(platform::kDefaultRunLoopMode, 0.0);
    EXPECT_FALSE(fs::is_empty(dir_));  // the writer is stalled, the file exists
    spooler->cancel();
    EXPECT_FALSE(spooler->isRunning());
    EXPECT_TRUE(fs::is_empty(dir_));
    ::close(fds_[1]);
    fds_[1] = -1;
    // One more pass gives a late callback its chance to show up: a cancelled spooler must stay
    // silent even after its input has ended.
    loop_->runMode(platform::kDefaultRunLoopMode, 0.1);
    EXPECT_FALSE(called);
}

TEST_F(ARDJobSpoolerTest, NoSpoolFolderFailsToStartWithAReason) {
    setenv("TMPDIR", (dir_ + "/missing").c_str(), 1);
    auto spooler = ARDJobSpooler::spoolerWithDescriptor(fds_[0]);
    platform::Error error;
    // The completion is empty here, so the reason has to come back through the error argument.
    EXPECT_FALSE(spooler->start(loop_, platform::kDefaultRunLoopMode, {}, &error));
    EXPECT_NE(error.localizedDescription().find("spool file"), std::string::npos) << error.localizedDescription();
    EXPECT_FALSE(ARDJobSpooler::spoolerWithDescriptor(-1));
}

}  // namespace
