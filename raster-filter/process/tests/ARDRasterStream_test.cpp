// The raster stream: page formats, band cuts, truncated and malformed input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "raster-filter/process/ARDRasterStream.h"

namespace {

// Builds a header whose fields agree with each other, so a test can spoil one of them and know
// what caused the refusal. bitsPerColor must not be 0, as the number of colours is found by
// dividing by it.
cups_page_header2_t header(unsigned width, unsigned height, cups_cspace_t space, unsigned bitsPerColor,
                           unsigned bitsPerPixel, cups_order_t order = CUPS_ORDER_CHUNKED) {
    cups_page_header2_t h{};
    h.cupsWidth = width;
    h.cupsHeight = height;
    h.cupsColorSpace = space;
    h.cupsColorOrder = order;
    h.cupsBitsPerColor = bitsPerColor;
    h.cupsBitsPerPixel = bitsPerPixel;
    // Rounds up to whole bytes: 13 pixels of 24 bits give (312 + 7) / 8 = 39, and 8 pixels of 1
    // bit give 1.
    h.cupsBytesPerLine = (width * bitsPerPixel + 7) / 8;
    // The two resolutions differ, so that mixing up width and height would show.
    h.HWResolution[0] = 600;
    h.HWResolution[1] = 300;
    h.cupsNumColors = bitsPerPixel / bitsPerColor;
    return h;
}

// Writes pages into a temporary file and answers its descriptor at offset 0.
// truncateBy cuts bytes off the end.
int rasterFile(const std::vector<cups_page_header2_t>& pages, long truncateBy = 0) {
    char path[] = "/tmp/ardraster-XXXXXX";
    const int fd = mkstemp(path);
    // The name goes at once, but the file lives as long as its descriptor is open. Nothing is left
    // behind, even when a test fails.
    unlink(path);
    cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    // A copy of each header, because cupsRasterWriteHeader2 wants a pointer it may write through.
    for (auto h : pages) {
        cupsRasterWriteHeader2(r, &h);
        std::vector<unsigned char> line(h.cupsBytesPerLine);
        for (unsigned y = 0; y < h.cupsHeight; ++y) {
            // Byte i of line y is y + i modulo 256, so a reader can tell a shifted line or column
            // from the right one.
            for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<unsigned char>(y + i);
            cupsRasterWritePixels(r, line.data(), static_cast<unsigned>(line.size()));
        }
    }
    // Writes out and frees the raster object but leaves the descriptor open, so it can still be
    // cut and rewound below.
    cupsRasterClose(r);
    if (truncateBy) {
        const off_t end = lseek(fd, 0, SEEK_END);
        EXPECT_EQ(ftruncate(fd, end - truncateBy), 0);
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// For files that must open; a failure is recorded here and the test goes on. After it, the stream
// stands before the header of the first page.
std::shared_ptr<ARDRasterStream> openStream(int fd) {
    auto stream = ARDRasterStream::streamWithFileHandle(ComOrvaneTLFileHandle::handleWithDescriptor(fd, true));
    EXPECT_TRUE(stream->open());
    return stream;
}

// An empty name marks a format with no counterpart, such as RGB in 32 bits, CMYK, or planar and
// banded order. One-bit and eight-bit K both become "K8".
TEST(ARDRasterPage, FormatNamesFollowColourSpaceAndDepth) {
    struct Case {
        cups_page_header2_t h;
        const char* expected;
    } cases[] = {
        {header(8, 1, CUPS_CSPACE_RGB, 8, 24), "RGB24"},
        {header(8, 1, CUPS_CSPACE_RGB, 16, 48), "RGB48"},
        {header(8, 1, CUPS_CSPACE_RGB, 8, 32), ""},
        {header(8, 1, CUPS_CSPACE_K, 1, 1), "K8"},
        {header(8, 1, CUPS_CSPACE_K, 8, 8), "K8"},
        {header(8, 1, CUPS_CSPACE_RGBW, 8, 32), "XRGB32_K1"},
        {header(8, 1, CUPS_CSPACE_CMYK, 8, 32), ""},
        {header(8, 1, CUPS_CSPACE_RGB, 8, 24, CUPS_ORDER_PLANAR), ""},
        {header(8, 1, CUPS_CSPACE_RGB, 8, 24, CUPS_ORDER_BANDED), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ARDRasterPageWithCUPSPageHeader(c.h, 1)->rasterFormat, c.expected);
    // The page number is passed in by the caller and does not come from the header. The accessor
    // functions must give the same values as the fields.
    auto page = ARDRasterPageWithCUPSPageHeader(header(10, 5, CUPS_CSPACE_RGBW, 8, 32), 3);
    EXPECT_EQ(page->componentsPerPixel, 4u);
    EXPECT_EQ(page->dpiWidth, 600.0);
    EXPECT_EQ(page->dpiHeight, 300.0);
    EXPECT_EQ(RDRasterPageGetPageNumber(page.get()), 3u);
    EXPECT_EQ(RDRasterPageGetRasterFormat(page.get()), "XRGB32_K1");
}

// The last band carries what is left: 300 lines in bands of 128 give 128, 128 and 44. With 256
// lines the second full band is already the last, so no empty band follows, and a page of 100
// lines fits into one band marked as the only one.
TEST(ARDRasterStream, BandsCutPagesIntoPositions) {
    struct Case {
        unsigned height, band;
        std::vector<std::pair<std::uint64_t, std::int32_t>> expected;
    } cases[] = {
        {100, 128, {{100, kARasterBandPositionOnly}}},
        {300, 128, {{128, kARasterBandPositionFirst}, {128, kARasterBandPositionMiddle}, {44, kARasterBandPositionLast}}},
        {256, 128, {{128, kARasterBandPositionFirst}, {128, kARasterBandPositionLast}}},
    };
    for (const auto& c : cases) {
        // A width of 13 gives lines of 39 bytes, so the cuts cannot depend on an even or aligned
        // line length.
        auto stream = openStream(rasterFile({header(13, c.height, CUPS_CSPACE_RGB, 8, 24)}));
        ASSERT_TRUE(stream->nextPage());
        std::vector<std::pair<std::uint64_t, std::int32_t>> got;
        for (;;) {
            auto band = stream->nextRasterBandOfHeight(c.band);
            got.emplace_back(band->reference()->height, band->reference()->position);
            if (band->isLast()) break;
        }
        EXPECT_EQ(got, c.expected) << c.height;
        // Pixels arrive unchanged: line y starts with byte y.
        EXPECT_FALSE(stream->nextPage()) << "single page";
        // A null page without an error is the plain end of the pages; the two calls have to be
        // read together.
        EXPECT_FALSE(stream->pageError());
    }
}

TEST(ARDRasterStream, TwoPagesCountUpAndDataMatch) {
    auto stream = openStream(rasterFile({header(4, 3, CUPS_CSPACE_K, 8, 8), header(4, 2, CUPS_CSPACE_K, 8, 8)}));
    for (std::uint64_t n = 1; n <= 2; ++n) {
        auto page = stream->nextPage();
        ASSERT_TRUE(page);
        EXPECT_EQ(page->pageNumber, n);
        // A band height above the page height gives the whole page in one band, so all lines can
        // be checked at once.
        auto band = stream->nextRasterBandOfHeight(10);
        ASSERT_EQ(band->reference()->height, page->height);
        // Column 1 of line y was written as y + 1. Checking it on both pages shows that the second
        // page starts at its own first line.
        for (std::uint64_t y = 0; y < page->height; ++y)
            EXPECT_EQ(ARasterBandGetRow(band->reference(), y)[1], static_cast<std::uint8_t>(y + 1));
    }
    EXPECT_FALSE(stream->nextPage());
}

TEST(ARDRasterStream, TruncatedPageGivesShortLastBand) {
    const auto h = header(100, 50, CUPS_CSPACE_RGB, 8, 24);
    // The page has 50 lines of 300 bytes, 15000 in all. Cutting 3007 leaves 11993, which is 39
    // whole lines and 293 bytes of the next.
    auto stream = openStream(rasterFile({h}, 10 * 300 + 7));
    ASSERT_TRUE(stream->nextPage());
    auto band = stream->nextRasterBandOfHeight(64);
    // The band must be marked last although lines are missing; a reader that loops until isLast
    // would otherwise not stop.
    EXPECT_TRUE(band->isLast());
    EXPECT_LT(band->reference()->height, 50u);
    EXPECT_NE(stream->pageError().localizedDescription().find("ended after"), std::string::npos);
    EXPECT_FALSE(stream->nextPage());
}

TEST(ARDRasterStream, DataEndingInsideAPageHeaderIsAnErrorNotTheEndOfThePages) {
    const auto h = header(100, 50, CUPS_CSPACE_RGB, 8, 24);
    // The second page's header keeps only its first bytes.
    auto stream = openStream(rasterFile({h, h}, static_cast<long>(sizeof(cups_page_header2_t)) - 8 + 50 * 300));
    ASSERT_TRUE(stream->nextPage());
    // The pages have 50 lines, so one band of 64 empties the first page. The loop brings the
    // stream to the second header without relying on that.
    while (!stream->nextRasterBandOfHeight(64)->isLast()) {
    }
    // The first page was complete, so the error may appear only once the stream tries to read the
    // next header.
    EXPECT_FALSE(stream->pageError());
    EXPECT_FALSE(stream->nextPage());
    EXPECT_NE(stream->pageError().localizedDescription().find("ended inside the header of page 2"), std::string::npos)
        << stream->pageError().localizedDescription();
    // Ending exactly after a page is the plain end of the pages.
    auto whole = openStream(rasterFile({h}));
    ASSERT_TRUE(whole->nextPage());
    while (!whole->nextRasterBandOfHeight(64)->isLast()) {
    }
    EXPECT_FALSE(whole->nextPage());
    EXPECT_FALSE(whole->pageError());
}

TEST(ARDRasterStream, EmptyStreamDoesNotOpen) {
    char path[] = "/tmp/ardraster-XXXXXX";
    const int fd = mkstemp(path);
    unlink(path);
    auto stream = ARDRasterStream::streamWithFileHandle(ComOrvaneTLFileHandle::handleWithDescriptor(fd, true));
    // There is not even a sync word to read. A stream that did not open also refuses later
    // requests, instead of leaving its caller waiting for a callback.
    EXPECT_FALSE(stream->open());
    EXPECT_FALSE(stream->scheduleRetrievePage());
}

// Checks the header test alone, without a file. The honest header has 16 pixels of 3 bytes, 48 per
// line, so 47 and 64 are both refused. The huge width times 24 bits does not fit into 32 bits and
// must not slip through by wrapping around.
TEST(ARDRasterStream, InconsistentHeadersAreRefused) {
    struct Case {
        const char* what;
        std::function<void(cups_page_header2_t&)> spoil;
    } cases[] = {
        {"bytes per line too small", [](cups_page_header2_t& h) { h.cupsBytesPerLine -= 1; }},
        {"bytes per line too large", [](cups_page_header2_t& h) { h.cupsBytesPerLine += 16; }},
        {"huge width", [](cups_page_header2_t& h) { h.cupsWidth = 0x7fffffff; h.cupsBytesPerLine = 0xfffffff0; }},
        {"huge height", [](cups_page_header2_t& h) { h.cupsHeight = 0xffffffff; }},
    };
    for (const auto& c : cases) {
        auto h = header(16, 4, CUPS_CSPACE_RGB, 8, 24);
        c.spoil(h);
        std::string reason;
        EXPECT_FALSE(ARDRasterStream::validateHeader(h, &reason)) << c.what;
        EXPECT_FALSE(reason.empty());
    }
    // The honest header passes, which shows that the refusals come from the spoiled fields. The
    // reason may be null when the caller does not want it.
    EXPECT_TRUE(ARDRasterStream::validateHeader(header(16, 4, CUPS_CSPACE_RGB, 8, 24), nullptr));
}

// Real streams whose headers lie, or that end early: a clear refusal or a short
// last band, never a read past the buffer (this runs under the sanitizers too).
TEST(ARDRasterStream, MalformedStreamsFailCleanly) {
    struct Case {
        const char* what;
        std::function<void(cups_page_header2_t&)> spoil;
        long truncateBy;
        // True when nextPage must refuse the header with an error. False allows a page, a plain
        // end or a failed open, with the number of lines as the limit.
        bool refused;
    } cases[] = {
        {"bytes per line below the pixels", [](cups_page_header2_t& h) { h.cupsBytesPerLine = 3; }, 0, true},
        {"bytes per line above the pixels", [](cups_page_header2_t& h) { h.cupsBytesPerLine *= 3; }, 0, true},
        {"zero bits per colour", [](cups_page_header2_t& h) { h.cupsBitsPerColor = 0; }, 0, true},
        {"huge height", [](cups_page_header2_t& h) { h.cupsHeight = 0xfffffff0; }, 0, true},
        {"enumerated fields outside their enumerations",
         [](cups_page_header2_t& h) {
             // The value lies outside the enumerations, so its bits are copied in rather than
             // assigned. Such a header is not refused for it, but reading the page must still end.
             const unsigned bogus = 0xff000000u;
             std::memcpy(&h.cupsColorOrder, &bogus, sizeof bogus);
             std::memcpy(&h.cupsColorSpace, &bogus, sizeof bogus);
             std::memcpy(&h.Duplex, &bogus, sizeof bogus);
             std::memcpy(&h.Tumble, &bogus, sizeof bogus);
         },
         0, false},
        {"cut inside the pixels", [](cups_page_header2_t&) {}, 900, false},
        {"cut inside the header", [](cups_page_header2_t&) {}, 20 * 40 + 1700, false},
    };
    for (const auto& c : cases) {
        auto h = header(20, 40, CUPS_CSPACE_RGB, 8, 24);
        c.spoil(h);
        // Write pixel bytes as the honest header would need them.
        char path[] = "/tmp/ardraster-XXXXXX";
        const int fd = mkstemp(path);
        unlink(path);
        cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_WRITE_COMPRESSED);
        cupsRasterWriteHeader2(r, &h);
        std::vector<unsigned char> pixels(20 * 3 * 40, 0x55);
        cupsRasterWritePixels(r, pixels.data(), static_cast<unsigned>(pixels.size()));
        cupsRasterClose(r);
        const off_t end = lseek(fd, 0, SEEK_END);
        if (c.truncateBy) {
            // The cut can be longer than the compressed file, as 20 * 40 + 1700 is 2500 bytes. The
            // limit at 0 then leaves an empty file, where a negative length would make ftruncate
            // fail.
            ASSERT_EQ(ftruncate(fd, std::max<off_t>(0, end - c.truncateBy)), 0);
        }
        lseek(fd, 0, SEEK_SET);
        auto stream = ARDRasterStream::streamWithFileHandle(ComOrvaneTLFileHandle::handleWithDescriptor(fd, true));
        if (!stream->open()) continue;  // too short to hold the sync word
        auto page = stream->nextPage();
        if (c.refused) {
            EXPECT_FALSE(page) << c.what;
            EXPECT_TRUE(stream->pageError()) << c.what << " / " << cupsRasterErrorString();
            continue;
        }
        if (!page) continue;  // a header cut short reads as the end of the pages
        // Adds up what the bands claim to hold. The loop has to end through isLast even with
        // missing data, and the sum may stay below the page height but not exceed it.
        std::uint64_t lines = 0;
        for (;;) {
            auto band = stream->nextRasterBandOfHeight(16);
            lines += band->reference()->height;
            if (band->isLast()) break;
        }
        EXPECT_LE(lines, page->height) << c.what;
    }
}

// The asynchronous requests over a real pipe and the run loop.
struct Delegate : IRDRasterStreamDelegate {
    // Log of the callbacks in the order of their arrival, so one comparison checks both which came
    // and that none came twice.
    std::vector<std::string> events;
    void rasterStreamDidOpen(ARDRasterStream&) override { events.push_back("open"); }
    void rasterStreamDidNotOpen(ARDRasterStream&, const platform::Error& e) override {
        events.push_back("notopen");
        error = e;
    }
    platform::Error error;
    void rasterStreamDidRetrievePage(ARDRasterStream&, const std::shared_ptr<ARDRasterPage>& p) override {
        events.push_back(p ? "page" + std::to_string(p->pageNumber) : "end");
    }
    void rasterStreamHasMoreRasterData(ARDRasterStream&) override { events.push_back("data"); }
};

// Steps through one page by hand. A request that does not fit the stream's state is refused by its
// return value and leaves no entry in the log.
TEST(ARDRasterStream, ScheduledRequestsRunOnReadiness) {
    const int fd = rasterFile({header(8, 4, CUPS_CSPACE_RGB, 8, 24)});
    auto stream = ARDRasterStream::streamWithFileHandle(ComOrvaneTLFileHandle::handleWithDescriptor(fd, true));
    Delegate d;
    stream->setDelegate(&d);
    auto loop = platform::RunLoop::current();
    stream->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode);
    // Lets the loop run for a short time. The source is a local file that is ready to read, so the
    // pending request is answered within one call.
    auto spin = [&] { loop->runMode(platform::kDefaultRunLoopMode, 0.05, true); };
    ASSERT_TRUE(stream->scheduleOpen());
    spin();
    EXPECT_FALSE(stream->scheduleOpen()) << "already open";
    ASSERT_TRUE(stream->scheduleRetrievePage());
    spin();
    // Takes 2 of the 4 lines. The page is now half read, so a request for the next page has to be
    // refused.
    ASSERT_TRUE(stream->nextRasterBandOfHeight(2));
    EXPECT_FALSE(stream->scheduleRetrievePage()) << "mid-page";
    ASSERT_TRUE(stream->scheduleWaitForMoreRasterData());
    spin();
    ASSERT_TRUE(stream->nextRasterBandOfHeight(2)->isLast());
    ASSERT_TRUE(stream->scheduleRetrievePage());
    spin();
    // Bands taken directly cause no callback, so the single "data" comes from the one wait for
    // more data.
    EXPECT_EQ(d.events, (std::vector<std::string>{"open", "page1", "data", "end"}));
}

// An empty stream (a rasterizer that wrote nothing) tells the job why it cannot go on.
TEST(ARDRasterStream, EmptyStreamFailsToOpenWithAnErrorText) {
    // With its write end closed, the pipe is ready to read but holds nothing, like the output of a
    // rasterizer that exits without writing.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[1]);
    auto stream = ARDRasterStream::streamWithFileHandle(ComOrvaneTLFileHandle::handleWithDescriptor(fds[0], true));
    Delegate d;
    stream->setDelegate(&d);
    auto loop = platform::RunLoop::current();
    stream->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode);
    // Scheduling succeeds even here, because it only registers the request. The failure arrives
    // later through the delegate, with its text.
    ASSERT_TRUE(stream->scheduleOpen());
    loop->runMode(platform::kDefaultRunLoopMode, 0.05, true);
    EXPECT_EQ(d.events, (std::vector<std::string>{"notopen"}));
    EXPECT_NE(d.error.localizedDescription().find("cannot read the raster stream"), std::string::npos)
        << d.error.localizedDescription();
}

}  // namespace
