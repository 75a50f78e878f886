// labels: e2e
// A real raster stream: cups-filters' pdftoraster rasterising two 4 x 6 in labels
// at 600 dpi in RGBW with the QX90 PPD, read through a pipe on the run loop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "raster-filter/process/ARDRasterStream.h"

namespace {

// The test is skipped when no executable file is at this path, so machines without the filter
// still pass.
const char* kPdftoraster = "/usr/lib/cups/filter/pdftoraster";

// Lets Ghostscript turn the PostScript test data into a PDF in the build directory. Any exit
// status but 0 gives an empty path, which the test checks before it starts the filter.
std::string makePdf() {
    const std::string pdf = std::string(ORVANE_BINARY_DIR) + "/raster-filter/process/two-labels.pdf";
    // Quoted: a checkout's path may hold blanks.
    const std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite '-sOutputFile=" + pdf + "' '" +
                            TEST_DATA_DIR + "/two-labels.ps'";
    return std::system(cmd.c_str()) == 0 ? pdf : std::string();
}

// Drives the stream from its own callbacks: open, page, then bands until the last one, then the
// next page. Each callback asks for one follow-up, except at the end or on failure; a missing
// request would leave the loop idle until the deadline.
struct Reader : IRDRasterStreamDelegate {
    std::vector<std::shared_ptr<ARDRasterPage>> pages;
    // Height and position of each band, with bands[i] belonging to pages[i].
    std::vector<std::vector<std::pair<std::uint64_t, std::int32_t>>> bands;
    bool done = false, failed = false;
    void rasterStreamDidOpen(ARDRasterStream& s) override { s.scheduleRetrievePage(); }
    // Sets done as well, so that a failed open ends the loop at once.
    void rasterStreamDidNotOpen(ARDRasterStream&, const platform::Error&) override { failed = done = true; }
    void rasterStreamDidRetrievePage(ARDRasterStream& s, const std::shared_ptr<ARDRasterPage>& p) override {
        // A null page ends the reading but does not tell why, so the test looks at pageError
        // afterwards.
        if (!p) {
            done = true;
            return;
        }
        pages.push_back(p);
        // Added together with the page, so bands.back() belongs to the page being read when its
        // data arrive.
        bands.emplace_back();
        s.scheduleWaitForMoreRasterData();
    }
    void rasterStreamHasMoreRasterData(ARDRasterStream& s) override {
        auto band = s.nextRasterBandOfHeight(128);
        bands.back().emplace_back(band->reference()->height, band->reference()->position);
        if (band->isLast())
            s.scheduleRetrievePage();
        else
            s.scheduleWaitForMoreRasterData();
    }
};

TEST(ARDRasterStreamPdftoraster, TwoRGBWLabelsGiveExpectedPagesAndBands) {
    if (access(kPdftoraster, X_OK) != 0) GTEST_SKIP() << "pdftoraster not installed";
    const std::string pdf = makePdf();
    ASSERT_FALSE(pdf.empty());
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        // The filter writes its raster to standard output, which now is the pipe. Its messages on
        // standard error are thrown away.
        dup2(out[1], 1);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        close(out[0]);
        setenv("PPD", ORVANE_SOURCE_DIR "/data/ppd/QX90.ppd", 1);
        setenv("FINAL_CONTENT_TYPE", "application/vnd.cups-raster", 1);
        execl(kPdftoraster, "pdftoraster", "1", "user", "title", "1", "PageSize=4x6 ColorModel=RGBW Resolution=600dpi",
              pdf.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit ends the child without running the test program's
        // exit handlers, and the status 127 fails the check in the parent.
        _exit(127);
    }
    // The parent has to give up its copy of the write end. Otherwise the pipe would not reach its
    // end when the filter exits, and the last page request would wait in vain.
    close(out[1]);
    auto stream = ARDRasterStream::streamWithFileHandle(ComOrvaneTLFileHandle::handleWithDescriptor(out[0], true));
    Reader reader;
    stream->setDelegate(&reader);
    auto loop = platform::RunLoop::current();
    stream->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode);
    ASSERT_TRUE(stream->scheduleOpen());
    const auto deadline = platform::Clock::now() + std::chrono::seconds(120);
    while (!reader.done && platform::Clock::now() < deadline) loop->runMode(platform::kDefaultRunLoopMode, 0.5, true);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(reader.done);
    ASSERT_FALSE(reader.failed);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(reader.pages.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& p = *reader.pages[i];
        EXPECT_EQ(p.pageNumber, i + 1);
        // The label's imageable area at 600 dpi: 4 x 6 in less the PPD's margins.
        EXPECT_GT(p.width, 2300u);
        EXPECT_LE(p.width, 2400u);
        EXPECT_GT(p.height, 3500u);
        EXPECT_LE(p.height, 3600u);
        EXPECT_EQ(p.rasterFormat, "XRGB32_K1");
        EXPECT_EQ(p.componentsPerPixel, 4u);
        EXPECT_EQ(p.bytesPerLine, p.width * 4);
        // Bands of 128 lines: first, middles, and a last one with the rest.
        const std::uint64_t count = (p.height + 127) / 128;
        // The count rounds up: 3520 lines give (3520 + 127) / 128 = 28 bands, 27 full ones and a
        // last one of 64. Heights above 3500 need many bands, so a band marked as the page's only
        // one cannot occur.
        ASSERT_EQ(reader.bands[i].size(), count);
        EXPECT_EQ(reader.bands[i].front(), std::make_pair(std::uint64_t{128}, std::int32_t{kARasterBandPositionFirst}));
        for (std::size_t b = 1; b + 1 < count; ++b)
            EXPECT_EQ(reader.bands[i][b], std::make_pair(std::uint64_t{128}, std::int32_t{kARasterBandPositionMiddle}));
        const std::uint64_t rest = p.height - 128 * (count - 1);
        EXPECT_EQ(reader.bands[i].back(), std::make_pair(rest, std::int32_t{kARasterBandPositionLast}));
    }
    EXPECT_FALSE(stream->pageError());
}

}  // namespace
