// labels: concurrency
// Status lines as the printing system reads them from standard error.
#include "outside/driver-core/ComOrvaneTLCUPSLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// Runs body with standard error on a pipe and answers what was written.
template <class Body>
std::string capturedStandardError(Body body) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const int saved = dup(STDERR_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    body();
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    return text;
}

TEST(CUPSLog, TextCannotStartALineOfItsOwn) {
    struct Case {
        const char* text;
        const char* line;
    } cases[] = {
        {"plain", "INFO: plain\n"},
        {"a\nSTATE: + x-error", "INFO: a STATE: + x-error\n"},
        {"a\rATTR: marker-levels=1", "INFO: a ATTR: marker-levels=1\n"},
        {"tab\tbell\aesc\x1b" "del\x7f", "INFO: tab bell esc del \n"},
        {"", "INFO: \n"},
    };
    for (const Case& c : cases) {
        const std::string out = capturedStandardError([&] { ComOrvaneTLCUPSLog("INFO: ", "%s", c.text); });
        EXPECT_EQ(out, c.line) << c.text;
    }
}

TEST(CUPSLog, LongLinesAreCutTo2047BytesOnAWholeCharacter) {
    const std::string ascii(5000, 'a');
    std::string out = capturedStandardError([&] { ComOrvaneTLCUPSLog("DEBUG: ", "%s", ascii.c_str()); });
    ASSERT_EQ(out.size(), 2047u);
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(out.find('\n'), out.size() - 1);

    // Two-byte characters from an odd offset: the cut may not split one.
    std::string accents = "x";
    for (int i = 0; i < 2000; ++i) accents += "\xc3\xa9";
    out = capturedStandardError([&] { ComOrvaneTLCUPSLog("INFO: ", "%s", accents.c_str()); });
    ASSERT_LE(out.size(), 2047u);
    ASSERT_GE(out.size(), 2045u);
    const std::string body = out.substr(6 + 1, out.size() - 6 - 1 - 1);  // after "INFO: x", before "\n"
    EXPECT_EQ(body.size() % 2, 0u);
    EXPECT_NE(static_cast<unsigned char>(body.back()), 0xc3u);
}

// Standard error on a full non-blocking pipe (it shares its description with the
// device output when both are one pipe or terminal): the line waits for room.
TEST(CUPSLog, AFullNonBlockingPipeDelaysTheLineInsteadOfDroppingIt) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    std::string filler(4096, 'x');
    std::size_t filled = 0;
    for (ssize_t n; (n = write(fds[1], filler.data(), filler.size())) > 0;) filled += static_cast<std::size_t>(n);
    const int saved = dup(STDERR_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        ComOrvaneTLCUPSLog("STATE: + ", "%s", "media-empty-error");
        done = true;
    });
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (done) break;
        pollfd p{fds[0], POLLIN, 0};
        poll(&p, 1, 10);
    }
    writer.join();
    dup2(saved, STDERR_FILENO);
    close(saved);
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    ASSERT_GE(text.size(), filled);
    EXPECT_EQ(text.substr(filled), "STATE: + media-empty-error\n");
}

}  // namespace
