// labels: concurrency
// The read-ahead buffer between the rasterizer's pipe and the raster stream.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Descriptor.h"
#include "raster-filter/process/ARDReadAhead.h"

namespace {

// Exercises ARDReadAhead over real pipes, with one test reading a directory descriptor. A test
// starts a buffer on the read end, writes into the other end, and then checks the bytes from
// read() against the state of readinessDescriptor(). Data passes from the writer through the
// kernel pipe into the buffer's ring and out through read(), where 0 means the end and -1 an
// error. Closing the write end is what produces the end, so tests that read to it must close it
// first.
struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    // Setting the descriptor to -1 makes a second close a no-op. The destructor therefore never
    // closes a number that has since been given to another file, which matters because the tests
    // close ends early.
    void closeRead() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void closeWrite() {
        if (write >= 0) ::close(write);
        write = -1;
    }
};

bool isReadable(int fd, int timeoutMs) {
    struct pollfd p {fd, POLLIN, 0};
    // The POLLIN check matters because poll also returns 1 when only POLLHUP or POLLERR is set. A
    // timeout of 0 asks about this very moment, while a positive one waits up to that many
    // milliseconds.
    return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
}

// The bytes depend only on the seed, so a failing comparison repeats with the same data on the
// next run.
std::vector<std::uint8_t> pattern(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Reads until the end; a read that answers -1 fails the test.
std::vector<std::uint8_t> readToEnd(ARDReadAhead& buffer, std::mt19937& random, std::size_t largestRead) {
    std::vector<std::uint8_t> got;
    std::vector<std::uint8_t> chunk(largestRead);
    for (;;) {
        // Asks for 1 to largestRead bytes and never 0, because a zero-length read could answer 0
        // and look like the end.
        const std::size_t want = 1 + random() % largestRead;
        const ssize_t n = buffer.read(chunk.data(), want);
        EXPECT_GE(n, 0) << "errno " << errno;
        if (n <= 0) break;
        EXPECT_LE(static_cast<std::size_t>(n), want);
        got.insert(got.end(), chunk.begin(), chunk.begin() + n);
    }
    return got;
}

TEST(ARDReadAhead, BytesArriveWholeAndInOrderAcrossTheRingsEdge) {
    // A ring of an odd size against writes and reads of random sizes: every byte
    // crosses the wrap-around somewhere, and the end is answered again and again.
    struct Case {
        // The three rings cover different relations to the traffic. 4099 is smaller than the
        // largest write and the largest read, 1 wraps at every byte, and 1 MiB is larger than any
        // single read of up to 300000 bytes.
        std::size_t capacity, total, largestWrite, largestRead;
    } cases[] = {{4099, 3u << 20, 9000, 7000}, {1, 5000, 17, 3}, {1u << 20, 8u << 20, 1u << 20, 300000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capacity);
        Pipe p;
        auto buffer = ARDReadAhead::start(p.read, c.capacity);
        ASSERT_TRUE(buffer);
        p.closeRead();  // the buffer reads its own duplicate
        const auto sent = pattern(c.total, static_cast<unsigned>(c.capacity));
        // Writing needs its own thread. The totals exceed what ring and pipe hold together in the
        // larger cases, so a single thread would block in writeAll before it reached its first
        // read.
        std::thread writer([&] {
            std::mt19937 random(1);
            for (std::size_t at = 0; at < sent.size();) {
                const std::size_t n = std::min(sent.size() - at, 1 + random() % c.largestWrite);
                if (!platform::writeAll(p.write, sent.data() + at, n)) break;
                at += n;
            }
            // Only this close lets the reader finish: while a write end is open, an empty pipe
            // means waiting and not the end.
            p.closeWrite();
        });
        std::mt19937 random(2);
        const auto got = readToEnd(*buffer, random, c.largestRead);
        writer.join();
        EXPECT_EQ(got.size(), sent.size());
        EXPECT_TRUE(got == sent);
        std::uint8_t byte;
        // readToEnd has already consumed one 0, so this read shows that the end is answered again
        // rather than blocking.
        EXPECT_EQ(buffer->read(&byte, 1), 0);
        EXPECT_TRUE(isReadable(buffer->readinessDescriptor(), 0)) << "the end stays readable";
    }
}

TEST(ARDReadAhead, ReadinessSaysWhetherAReadWouldWait) {
    Pipe p;
    auto buffer = ARDReadAhead::start(p.read, 1024);
    ASSERT_TRUE(buffer);
    // The same descriptor is polled throughout the test, so it has to change both ways: readable
    // when bytes arrive, unreadable once they are drained, and readable again at the end.
    const int ready = buffer->readinessDescriptor();
    EXPECT_FALSE(isReadable(ready, 50)) << "nothing written yet";

    ASSERT_TRUE(platform::writeAll(p.write, reinterpret_cast<const std::uint8_t*>("abcdef"), 6));
    EXPECT_TRUE(isReadable(ready, 5000));
    char got[8] = {};
    ASSERT_EQ(buffer->read(got, 4), 4);
    EXPECT_TRUE(isReadable(ready, 0)) << "two bytes are left";
    ASSERT_EQ(buffer->read(got + 4, 8), 2);
    EXPECT_EQ(std::string(got, 6), "abcdef");
    EXPECT_FALSE(isReadable(ready, 50)) << "drained while the writer lives";

    p.closeWrite();
    EXPECT_TRUE(isReadable(ready, 5000)) << "the end is news";
    EXPECT_EQ(buffer->read(got, 1), 0);
}

TEST(ARDReadAhead, HoldsNoMoreThanItsCapacity) {
    // Unread, the buffer takes its capacity and the pipe fills behind it: the writer
    // is held back instead of the filter's memory growing.
    Pipe p;
    // Fixing the pipe size keeps the upper bound below small and known. The size is read back
    // afterwards because the kernel may grant more than was asked for.
    ASSERT_GT(fcntl(p.write, F_SETPIPE_SZ, 65536), 0);
    const int pipeSize = fcntl(p.write, F_GETPIPE_SZ);
    const std::size_t capacity = 100000;
    auto buffer = ARDReadAhead::start(p.read, capacity);
    ASSERT_TRUE(buffer);
    // With O_NONBLOCK a full pipe makes write return -1, so this thread can notice the stall
    // instead of hanging in it.
    ASSERT_EQ(fcntl(p.write, F_SETFL, O_NONBLOCK), 0);
    const auto sent = pattern(4u << 20, 7);
    std::size_t written = 0;
    const auto start = std::chrono::steady_clock::now();
    auto lastProgress = start;
    // Ends the writing once at least the capacity has gone in and nothing more was accepted for
    // 300 ms. The 20 second limit stops the loop even if the capacity is never reached.
    auto settled = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (now - start > std::chrono::seconds(20)) return true;
        return written >= capacity && now - lastProgress > std::chrono::milliseconds(300);
    };
    while (!settled()) {
        const ssize_t n = ::write(p.write, sent.data() + written, std::min<std::size_t>(4096, sent.size() - written));
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            lastProgress = std::chrono::steady_clock::now();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Ring and pipe together are the most that can be taken in. With a 65536 byte pipe that is
    // 100000 + 65536 = 165536 bytes, far below the 4 MiB on offer.
    EXPECT_LE(written, capacity + static_cast<std::size_t>(pipeSize));
    EXPECT_GE(written, capacity) << "the buffer fills before the writer waits";

    std::vector<std::uint8_t> got(written);
    for (std::size_t at = 0; at < written;) {
        const ssize_t n = buffer->read(got.data() + at, written - at);
        ASSERT_GT(n, 0);
        at += static_cast<std::size_t>(n);
    }
    EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.begin()));
}

TEST(ARDReadAhead, EndsPromptlyWhileTheWriterStaysSilentOrTheRingIsFull) {
    for (const bool fill : {false, true}) {
        SCOPED_TRACE(fill ? "ring full" : "silent writer");
        Pipe p;
        auto buffer = ARDReadAhead::start(p.read, 4096);
        ASSERT_TRUE(buffer);
        if (fill) {
            const auto bytes = pattern(8192, 3);
            ASSERT_TRUE(platform::writeAll(p.write, bytes.data(), bytes.size()));
            ASSERT_TRUE(isReadable(buffer->readinessDescriptor(), 5000));
        }
        const auto before = std::chrono::steady_clock::now();
        // Destroying the buffer must not depend on the pipe ending, because p.write stays open
        // until the end of the loop body.
        buffer.reset();  // the writer is still open
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    }
}

TEST(ARDReadAhead, ADescriptorsErrorIsAnsweredEveryTime) {
    // A directory opens for reading but read() on it fails with EISDIR, which gives a repeatable
    // descriptor error without any timing.
    const int dir = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    auto buffer = ARDReadAhead::start(dir, 1024);
    ::close(dir);
    ASSERT_TRUE(buffer);
    ASSERT_TRUE(isReadable(buffer->readinessDescriptor(), 5000));
    char byte;
    for (int i = 0; i < 2; ++i) {
        // Clearing errno proves that each call sets it, since a value left by the previous round
        // would otherwise satisfy the check.
        errno = 0;
        EXPECT_EQ(buffer->read(&byte, 1), -1);
        EXPECT_EQ(errno, EISDIR);
    }
}

// An invalid descriptor and a capacity of zero are both refused at start with an empty result, so
// callers have to test the pointer before using it.
TEST(ARDReadAhead, RefusesWhatItCannotRead) {
    EXPECT_FALSE(ARDReadAhead::start(-1));
    Pipe p;
    EXPECT_FALSE(ARDReadAhead::start(p.read, 0));
}

}  // namespace
