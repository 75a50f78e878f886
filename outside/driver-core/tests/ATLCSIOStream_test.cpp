// The device stream: non-blocking writes, the dump tee and one-shot space notices.
#include "outside/driver-core/ATLCSIOStream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "outside/driver-core/TLCSNames.h"

namespace {

// Runs the stream against a pipe shrunk to 4096 bytes, so a few kilobytes without a reader fill
// the device. Tests open a stream on the write end, send chunks, and compare what was accepted
// with what the read end and a dump file hold. A pipe is declared before its stream and so
// outlives it. Closing the reader early marks its slot -1 to avoid a second close, and the fixture
// ignores SIGPIPE because a write after that would otherwise kill the process.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() {
        EXPECT_EQ(::pipe(fds), 0);
        ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    void closeReader() {
        ::close(fds[0]);
        fds[0] = -1;
    }
};

// With the default of -1 the dump key is present but names no usable descriptor.
platform::Dictionary parameters(int fd, int dump = -1) {
    return {{std::string(kTLCSWriteToDeviceFileDescriptorKey), fd},
            {std::string(kTLCSDumpToFileFileDescriptorKey), dump}};
}

struct CountingDelegate : ITLCSIOStreamDelegate {
    int notices = 0;
    void streamHasSpaceAvailable(ATLCSIOStream&) override { ++notices; }
};

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
};

TEST_F(StreamTest, FullDeviceTakesNothingInsteadOfFailingAndClosedDeviceFails) {
    Pipe pipe;
    auto stream = ATLCSIOStream::IOStreamWithParameters(parameters(pipe.fds[1]));
    ASSERT_TRUE(stream->open());
    std::string chunk(1024, 'x');
    // With 4096-byte pages, four chunks of 1024 fill the pipe. The last result stays in w, so a
    // full pipe (0) and a failure (-1) can be told apart after the loop.
    ssize_t total = 0, w;
    while ((w = stream->write(chunk.data(), chunk.size())) > 0) total += w;
    EXPECT_EQ(w, 0) << "a full pipe is 'try again', not a failure";
    EXPECT_GT(total, 0);
    pipe.closeReader();
    // With no reader left the write fails outright instead of asking for another try.
    EXPECT_EQ(stream->write(chunk.data(), chunk.size()), -1);
}

TEST_F(StreamTest, DumpReceivesExactlyTheAcceptedBytes) {
    Pipe pipe;
    char dumpPath[] = "/tmp/orvane-dump-XXXXXX";
    int dump = ::mkstemp(dumpPath);
    ASSERT_GE(dump, 0);
    auto stream = ATLCSIOStream::IOStreamWithParameters(parameters(pipe.fds[1], dump));
    ASSERT_TRUE(stream->open());
    std::string sent;
    // 50 chunks of 700 make 35000 bytes, far beyond the pipe, so later chunks are refused. Those
    // must not reach the dump either.
    for (int i = 0; i < 50; ++i) {
        std::string chunk(700, static_cast<char>('a' + i % 26));
        ssize_t w = stream->write(chunk.data(), chunk.size());
        // Only the accepted part is recorded, because a write may take fewer bytes than offered or
        // none.
        if (w > 0) sent += chunk.substr(0, static_cast<std::size_t>(w));
    }
    // Ten spare bytes let the read return more than was accepted, so surplus bytes on the device
    // would show up as a difference.
    std::string received(sent.size() + 10, '\0');
    ssize_t r = ::read(pipe.fds[0], received.data(), received.size());
    received.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
    // Opened again by path, because the offset of the dump descriptor has moved to the end with
    // the writes.
    std::ifstream in(dumpPath, std::ios::binary);
    std::string dumped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(dumped, sent);
    EXPECT_EQ(received, sent);
    ::close(dump);
    ::unlink(dumpPath);
}

TEST_F(StreamTest, DumpStopsAtItsLimitWhileTheDeviceGetsEverything) {
    Pipe pipe;
    char dumpPath[] = "/tmp/orvane-dump-XXXXXX";
    int dump = ::mkstemp(dumpPath);
    ASSERT_GE(dump, 0);
    auto p = parameters(pipe.fds[1], dump);
    // The limit falls inside the second chunk: 700 bytes of "a" and the first 300 of "b" are
    // dumped, so that chunk has to be cut.
    p.set(std::string(kTLCSDumpLimitKey), platform::Value(1000));
    auto stream = ATLCSIOStream::IOStreamWithParameters(p);
    ASSERT_TRUE(stream->open());
    std::string sent;
    // Five chunks are 3500 bytes and fit into the pipe, so the dump limit is the only one reached.
    for (int i = 0; i < 5; ++i) {
        std::string chunk(700, static_cast<char>('a' + i));
        ssize_t w = stream->write(chunk.data(), chunk.size());
        if (w > 0) sent += chunk.substr(0, static_cast<std::size_t>(w));
    }
    std::string received(sent.size() + 10, '\0');
    ssize_t r = ::read(pipe.fds[0], received.data(), received.size());
    received.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
    std::ifstream in(dumpPath, std::ios::binary);
    std::string dumped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(received, sent);
    EXPECT_EQ(dumped, sent.substr(0, 1000));
    ::close(dump);
    ::unlink(dumpPath);
}

TEST_F(StreamTest, SpaceNoticeFiresOnceOnTheScheduledLoop) {
    Pipe pipe;
    auto loop = platform::RunLoop::current();
    auto stream = ATLCSIOStream::IOStreamWithParameters(parameters(pipe.fds[1]));
    auto delegate = std::make_shared<CountingDelegate>();
    stream->setDelegate(delegate);
    stream->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode);
    ASSERT_TRUE(stream->open());
    // Two requests before the loop runs must still lead to a single notice.
    stream->notifyWhenSpaceBecomesAvailable();
    stream->notifyWhenSpaceBecomesAvailable();
    // A keep-alive timer so the mode is not empty once the notice is used.
    auto timer = platform::Timer::createWithDelay(std::chrono::hours(1), false, [](platform::Timer&) {});
    loop->addTimer(timer, platform::kDefaultRunLoopMode);
    // The pipe stays empty and writable through all five runs, so a notice that was not one-shot
    // would be counted again.
    for (int i = 0; i < 5; ++i) loop->runMode(platform::kDefaultRunLoopMode, 0.01);
    EXPECT_EQ(delegate->notices, 1);
    EXPECT_FALSE(stream->notifiesAboutSpace());
    timer->invalidate();
}

TEST_F(StreamTest, RefusesMissingOrReadOnlyDescriptorsAndRestoresBlockingMode) {
    Pipe pipe;
    // Empty parameters still give a stream object; the refusal comes from open.
    EXPECT_FALSE(ATLCSIOStream::IOStreamWithParameters({})->open());
    // The read end is a valid descriptor that lacks write access.
    EXPECT_FALSE(ATLCSIOStream::IOStreamWithParameters(parameters(pipe.fds[0]))->open());
    auto stream = ATLCSIOStream::IOStreamWithParameters(parameters(pipe.fds[1]));
    ASSERT_TRUE(stream->open());
    // Read from the pipe's own descriptor, because O_NONBLOCK belongs to the open file and would
    // outlast the stream if close did not put it back.
    EXPECT_TRUE(::fcntl(pipe.fds[1], F_GETFL) & O_NONBLOCK);
    stream->close();
    EXPECT_FALSE(::fcntl(pipe.fds[1], F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(stream->write("x", 1), -1) << "a closed stream takes nothing";
}

}  // namespace
