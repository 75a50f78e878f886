// The stream reader over real pipes and sockets, delivering on the Qt event loop.
#include "StreamReader.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <csignal>
#include <unistd.h>

#include <QThread>
#include <string>
#include <vector>

#include "EventLoop.h"

namespace {

struct Recorder : StreamReaderDelegate {
    // The reading happens on a background thread, but callbacks must arrive on the application's
    // thread, which is what lets the recorder use a plain vector without a lock.
    void reader(StreamReader*, const QString& line) override {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        events.push_back(line.toStdString());
    }
    void readerDidReceiveEOF(StreamReader*) override { events.push_back("<EOF>"); }
    std::vector<std::string> events;
};

void writeAll(int fd, const std::string& bytes) {
    // The whole text must go out in one write; the test strings are far smaller than a pipe's
    // buffer, so a short count means a real failure.
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

}  // namespace

// Line ends needn't fall together with writes: "second\nDO" followed by "NE\n" gives "second" and
// "DONE". Bytes left without a newline at the end still count as a line, and an undecodable line
// vanishes without stopping the next one.
TEST(StreamReaderTest, LinesInOrderThenOneEndOfStream) {
    testsupport::application();
    const struct {
        const char* name;
        std::vector<std::string> writes;
        std::vector<std::string> events;
    } cases[] = {
        {"three lines ending DONE", {"first\n", "second\nDO", "NE\n"}, {"first", "second", "DONE", "<EOF>"}},
        {"CR LF keeps CR", {"line\r\n"}, {"line\r", "<EOF>"}},
        {"last bytes without LF", {"one\nlast"}, {"one", "last", "<EOF>"}},
        {"an undecodable line dropped", {"\xff\xfe\n", "next\n"}, {"next", "<EOF>"}},
        {"nothing at all", {}, {"<EOF>"}},
    };
    for (const auto& c : cases) {
        // Each case runs over a pipe and over a socket pair. In both, fds[0] is read and fds[1] is
        // written.
        for (const bool socket : {false, true}) {
            int fds[2];
            ASSERT_EQ(socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) : ::pipe2(fds, O_CLOEXEC), 0);
            Recorder recorder;
            StreamReader reader;
            reader.setDelegate(&recorder);
            // The reader takes over fds[0]; the test closes just the writing end, and that close
            // is what brings the end of stream.
            reader.startReadingFileHandleInBackground(fds[0]);
            for (const auto& w : c.writes) writeAll(fds[1], w);
            ::close(fds[1]);
            EXPECT_TRUE(testsupport::runUntil([&] { return !reader.isReading(); })) << c.name;
            // Catches a second end of stream or a line that comes after reading has ended.
            testsupport::runFor(std::chrono::milliseconds(50));
            EXPECT_EQ(recorder.events, c.events) << c.name << (socket ? " (socket)" : " (pipe)");
        }
    }
}

TEST(StreamReaderTest, StopReadingEndsTheThreadWithoutLateCallbacks) {
    testsupport::application();
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    Recorder recorder;
    {
        StreamReader reader;
        reader.setDelegate(&recorder);
        reader.startReadingFileHandleInBackground(fds[0]);
        writeAll(fds[1], "queued but never delivered\n");
        // The line may be queued already; stopping drops it with the rest.
        reader.stopReading();
        EXPECT_FALSE(reader.isReading());
    }
    testsupport::runFor(std::chrono::milliseconds(50));
    // Both results are allowed, because the line may or may not have been delivered before the
    // stop. An "<EOF>" is not, since stopping isn't an end of stream.
    EXPECT_TRUE(recorder.events.empty() || recorder.events == std::vector<std::string>{"queued but never delivered"});
    // The reader closed its end: the writer sees a broken pipe, not a block.
    signal(SIGPIPE, SIG_IGN);
    // With SIGPIPE ignored, write() returns -1 instead of the signal ending the test program.
    EXPECT_EQ(::write(fds[1], "x", 1), -1);
    ::close(fds[1]);
}
