// The Tessel renderers end to end over the real converter: command streams of whole jobs.
#include "raster-filter/pipeline/ATesselRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FakeJobSettings.h"
#include "raster-filter/pipeline/AOwningPtr.h"
#include "raster-filter/pipeline/IPrinterInformation.h"

namespace {

const std::string kRepository =
    std::string(ORVANE_SOURCE_DIR) + "/raster-filter/pipeline/tests/data/printer-info/TestTessel.xml";

struct Sent {
    std::string name;
    platform::Data data;
};

// A page of raster in the format the stream would deliver ("RGB24" or "K8"), white at first.
struct Page {
    ARDRasterPage header;
    std::vector<std::uint8_t> pixels;
    // Sets up a tightly packed page of 1 or 3 bytes per pixel.
    Page(std::uint64_t number, std::uint64_t width, std::uint64_t height, bool gray = false) {
        header.pageNumber = number;
        header.width = width;
        header.height = height;
        header.componentsPerPixel = gray ? 1 : 3;
        header.bitsPerPixel = gray ? 8 : 24;
        header.bytesPerLine = width * header.componentsPerPixel;
        header.rasterFormat = gray ? "K8" : "RGB24";
        // At 72 dpi one point is one pixel, so the margins and page heights in the tests can be
        // read directly as lines.
        header.dpiWidth = header.dpiHeight = 72;
        // White is 0 for K8 and 255 for RGB24. The buffer has one row more than the header states;
        // print stops at the header's height and never offers that row.
        pixels.assign((height + 1) * header.bytesPerLine, gray ? 0 : 255);
    }
    // Lowers only the first component of pixels 100 to 199, so the page must be at least 200
    // pixels wide. On an RGB page this leaves a coloured pixel with no pure black, which is why
    // the black rows in the tests below come out empty. On a gray page the value is ink.
    void ink(std::uint64_t firstRow, std::uint64_t rows) {
        for (std::uint64_t r = firstRow; r < firstRow + rows; ++r) {
            std::uint8_t* row = pixels.data() + r * header.bytesPerLine;
            for (std::uint64_t x = 100; x < 200; ++x) row[x * header.componentsPerPixel] = 0x40;
        }
    }
};

class ATesselRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings->paper = {0, 0, 792, 612};
        settings->page = {18, 18, 774, 594};
    }
    // Loads the product and creates its renderer, replacing those of an earlier call. The result
    // is false when either step gives null, so a test can also use it to show that a product is
    // refused.
    bool make(const char* product) {
        info.adopt(LoadPrinterInformation(product, kRepository, ""));
        if (!info) return false;
        // The three blocks append to members of the fixture, which lets the tests look at
        // commands, progress and errors after the fact. These lists aren't emptied here, so a test
        // that calls make in a loop clears them itself.
        renderer.adopt(CreateRenderer(
            info.get(), settings.get(), [this](const std::string& n, const platform::Data& d) { sent.push_back({n, d}); },
            [this](std::uint64_t, std::uint64_t p) { progress.push_back(p); },
            [this](const platform::Error& e) { errors.push_back(e); }));
        return static_cast<bool>(renderer);
    }
    // Feeds a page band by band as the raster stream does.
    void print(Page& page) {
        // Comes before beginPage, so the renderer finds settings that already describe this page.
        settings->updateForPage(page.header);
        // A failure here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(renderer->beginPage(page.header));
        std::uint64_t read = 0;
        while (read < page.header.height) {
            // Asked anew for each band, because the first one also has to cover the head lines.
            // With 18 head lines, 792 lines are fed as 146, then five times 128, then 6. The
            // height must stay above 0 or the loop wouldn't end.
            std::uint64_t lines = std::min<std::uint64_t>(static_cast<std::uint64_t>(renderer->recommendedBandHeight()),
                                                          page.header.height - read);
            __ARasterBand band;
            ARasterBandInit(&band, page.header.width, lines, page.header.componentsPerPixel, 8, page.header.bytesPerLine);
            ARasterBandSetData(&band, page.pixels.data() + read * page.header.bytesPerLine, 255);
            // Taken before read moves on, while last is worked out afterwards. In the other order
            // no band would count as the first.
            bool first = read == 0;
            read += lines;
            bool last = read == page.header.height;
            // A page that fits into one band is marked as the only one, not as first or last.
            ARasterBandSetPosition(&band, first ? (last ? kARasterBandPositionOnly : kARasterBandPositionFirst)
                                                : (last ? kARasterBandPositionLast : kARasterBandPositionMiddle));
            EXPECT_TRUE(renderer->printRasterBand(band));
        }
        EXPECT_TRUE(renderer->endPage());
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Sent& s : sent) out.push_back(s.name);
        return out;
    }
    // Gives the payloads of one command in the order they were sent, and an empty list if it never
    // was, so count returns 0 in that case.
    std::vector<std::string> dataOf(const char* name) const {
        std::vector<std::string> out;
        for (const Sent& s : sent) {
            if (s.name == name) out.emplace_back(s.data.begin(), s.data.end());
        }
        return out;
    }
    std::size_t count(const char* name) const { return dataOf(name).size(); }

    AOwningPtr<IPrinterInformation> info;
    AOwningPtr<FakeJobSettings> settings{new FakeJobSettings};
    // Declared after info and settings and therefore destroyed before them, as it was created with
    // pointers to both.
    AOwningPtr<IRenderer> renderer;
    std::vector<Sent> sent;
    std::vector<std::uint64_t> progress;
    std::vector<platform::Error> errors;
};

TEST_F(ATesselRendererTest, ThreePageDuplexJobSendsTheExpectedCommandStream) {
    ASSERT_TRUE(make("Tessel"));
    std::vector<Page> pages;
    for (std::uint64_t n = 1; n <= 3; ++n) {
        pages.emplace_back(n, 612, 792);
        pages.back().header.duplex = true;
    }
    renderer->beginSession({});
    // The job start already sends the media and duplex commands, so the settings must describe the
    // first page before beginJob runs.
    settings->updateForPage(pages[0].header);
    ASSERT_TRUE(renderer->beginJob());
    for (Page& p : pages) print(p);
    ASSERT_TRUE(renderer->endJob());

    std::vector<std::string> expected = {"pdl-reset", "pdl-pjl-born-on-date", "pdl-language-version", "pdl-reset",
                                         "pdl-media-size", "pdl-media-type", "pdl-media-source", "pdl-duplex-mode"};
    // The pages are blank, so each takes the same six commands, one skip and no row commands.
    for (int page = 0; page < 3; ++page) {
        for (const char* n : {"pdl-kcmy-vertical-resolution", "pdl-max-raster-width", "pdl-raster-cmd-start",
                              "pdl-raster-cmd-skip-last", "pdl-raster-end", "pdl-form-feed"}) {
            expected.push_back(n);
        }
    }
    // The back of the third sheet is fed out before the job ends.
    for (const char* n : {"pdl-media-source-preload", "pdl-color-on-page", "pdl-form-feed", "pdl-reset", "pdl-end-job"}) {
        expected.push_back(n);
    }
    // Compares the whole stream, so an extra, missing or misplaced command fails the test.
    EXPECT_EQ(names(), expected);
    // Each white page is one skip of its 756 printable lines.
    EXPECT_EQ(dataOf("pdl-raster-cmd-skip-last"), std::vector<std::string>(3, "\x1b*b756Y"));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(progress.back(), 100u);
}

TEST_F(ATesselRendererTest, JobEndFeedsOutTheBackOnlyAfterAnOddDuplexPage) {
    ASSERT_TRUE(make("Tessel"));
    struct Case {
        // Used as the number of the one page that is printed, not as a count of pages to feed; 0
        // means that nothing is printed in that case.
        std::uint64_t pages;
        bool duplex;
        std::size_t tail;
    } cases[] = {{0, true, 2}, {3, true, 5}, {4, true, 2}, {3, false, 2}};
    for (const Case& c : cases) {
        // The list of end commands is read from the concrete class, so the interface pointer has
        // to be cast down.
        auto* tessel = dynamic_cast<ATesselRenderer*>(renderer.get());
        ASSERT_NE(tessel, nullptr);
        settings->pageDuplex = c.duplex;
        std::vector<std::string> names = tessel->endJobCommandNames();
        if (c.pages) {
            Page page(c.pages, 612, 792);
            page.header.duplex = c.duplex;
            print(page);
            // Asked again because the answer depends on the page just printed: number 3 in duplex
            // leaves a sheet with an empty back, number 4 doesn't.
            names = tessel->endJobCommandNames();
        }
        std::vector<std::string> last3 = {"pdl-form-feed-banner", "pdl-reset", "pdl-end-job"};
        ASSERT_GE(names.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()), last3);
        // The list also names "pdl-form-feed-banner", which the stream of the duplex job above
        // doesn't show. It is therefore one longer than tail: 6 names for 5, and 3 for 2.
        EXPECT_EQ(names.size(), c.tail == 5 ? 6u : 3u) << c.pages << c.duplex;
    }
}

TEST_F(ATesselRendererTest, WhiteLinesAreSkippedInThousandLineStepsOnlyWhereRequired) {
    // The page has no margins, so there are no head lines and all 2600 rows are printable.
    settings->paper = settings->page = {0, 0, 2600, 612};
    struct Case {
        const char* product;
        // The 2500 white lines arrive in many bands, yet they come out as one run. White lines are
        // thus gathered across bands and sent when ink follows; "Tessel" then splits the run into
        // 1000 + 1000 + 500.
        std::vector<std::string> skips;
    } cases[] = {
        {"Tessel", {"\x1b*b1000Y", "\x1b*b1000Y", "\x1b*b500Y"}},
        {"TesselRounding", {"\x1b*b2500Y"}},
    };
    for (const Case& c : cases) {
        // Both products write to the same list, so the commands of the first must go before the
        // second is counted.
        sent.clear();
        ASSERT_TRUE(make(c.product));
        Page page(1, 612, 2600);
        page.ink(2500, 100);
        print(page);
        std::vector<std::string> skips = dataOf("pdl-raster-cmd-skip-last");
        EXPECT_EQ(skips, c.skips) << c.product;
        // Every row of ink is sent once, as a (here empty) black row and a colour row.
        EXPECT_EQ(count("pdl-raster-cmd-transfer-row"), 100u) << c.product;
        EXPECT_EQ(count("pdl-raster-cmd-k-row"), 100u) << c.product;
        EXPECT_EQ(dataOf("pdl-raster-cmd-k-row").front(), "0v");
        // The skips come before the first row of ink.
        std::vector<std::string> n = names();
        auto firstRow = std::find(n.begin(), n.end(), "pdl-raster-cmd-transfer-row");
        auto lastSkip = std::find(n.rbegin(), n.rend(), "pdl-raster-cmd-skip-last");
        // The base of a reverse iterator lies one past the element it refers to, so equality means
        // that the first row comes directly after the last skip, and a smaller value that other
        // commands lie between them.
        EXPECT_LE(lastSkip.base() - n.begin(), firstRow - n.begin());
    }
}

TEST_F(ATesselRendererTest, WhiteLinesAtTheBottomAreSkippedAtTheEndOfThePage) {
    settings->paper = settings->page = {0, 0, 2600, 612};
    ASSERT_TRUE(make("Tessel"));
    Page page(1, 612, 2600);
    page.ink(0, 100);
    print(page);
    std::vector<std::string> n = names();
    EXPECT_EQ(dataOf("pdl-raster-cmd-skip-last"), (std::vector<std::string>{"\x1b*b1000Y", "\x1b*b1000Y", "\x1b*b500Y"}));
    // The last skip comes right before the end-page sequence.
    auto end = std::find(n.begin(), n.end(), "pdl-raster-end");
    // Guards the step back to the preceding command below.
    ASSERT_NE(end, n.begin());
    EXPECT_EQ(*(end - 1), "pdl-raster-cmd-skip-last");
}

TEST_F(ATesselRendererTest, CancelDropsBandsAndSendsTheFlushBeforeTheEndOfPage) {
    ASSERT_TRUE(make("Tessel"));
    Page page(1, 612, 792);
    page.ink(100, 50);
    settings->updateForPage(page.header);
    ASSERT_TRUE(renderer->beginPage(page.header));
    // Drops the commands of beginPage, so what is recorded later comes from the cancelled part of
    // the page.
    sent.clear();
    ASSERT_TRUE(renderer->cancelJob());
    __ARasterBand band;
    ARasterBandInit(&band, 612, 792, 3, 8, page.header.bytesPerLine);
    ARasterBandSetData(&band, page.pixels.data(), 255);
    // A band dropped after a cancel still counts as handled: the call returns true, so the feeding
    // loop sees no failure, although the band holds ink and nothing is sent.
    EXPECT_TRUE(renderer->printRasterBand(band));
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(renderer->endPage());
    // The page is still closed properly after a cancel. The flush has to come before the end of
    // the raster, followed by the form feed.
    EXPECT_EQ(names(), (std::vector<std::string>{"pdl-flush-raster", "pdl-raster-end", "pdl-form-feed"}));
    EXPECT_EQ(sent.front().data, platform::Data(16, 0));
}

// The height changes over a page: 128 before a page begins, 146 for its first band, then 128 again
// once the head lines have been read.
TEST_F(ATesselRendererTest, RecommendedBandHeightFollowsThePage) {
    ASSERT_TRUE(make("Tessel"));
    EXPECT_EQ(renderer->recommendedBandHeight(), 128);
    Page page(1, 612, 792);
    settings->updateForPage(page.header);
    ASSERT_TRUE(renderer->beginPage(page.header));
    EXPECT_EQ(renderer->recommendedBandHeight(), 18 + 128);  // head lines plus a whole band
    __ARasterBand band;
    // Takes exactly the recommended 18 + 128 lines, so the head lines are used up by this one
    // band.
    ARasterBandInit(&band, 612, 146, 3, 8, page.header.bytesPerLine);
    ARasterBandSetData(&band, page.pixels.data(), 255);
    ARasterBandSetPosition(&band, kARasterBandPositionFirst);
    renderer->printRasterBand(band);
    EXPECT_EQ(renderer->recommendedBandHeight(), 128);
}

TEST_F(ATesselRendererTest, SkipKPrintersWithoutBlackUseTheNoKSequence) {
    ASSERT_TRUE(make("TesselSkipK"));
    Page page(1, 612, 792);
    page.ink(200, 10);
    print(page);
    std::vector<std::string> n = names();
    EXPECT_EQ(n.front(), "pdl-raster-data-format-rgb");
    // Not even an empty black row is sent, unlike with "Tessel", where each inked row brings a
    // "0v". The ten colour rows remain.
    EXPECT_EQ(count("pdl-raster-cmd-k-row"), 0u);
    EXPECT_EQ(count("pdl-raster-cmd-transfer-row"), 10u);
}

TEST_F(ATesselRendererTest, BlackOnlyFormatSendsBlackRowsNeverRGB) {
    ASSERT_TRUE(make("TesselBlack"));
    Page page(1, 612, 792, true);
    page.ink(200, 10);
    print(page);
    std::vector<std::string> kRows = dataOf("pdl-raster-cmd-k-row");
    ASSERT_EQ(kRows.size(), 10u);
    EXPECT_NE(kRows.front().substr(0, 2), "0v");  // black data in mode 9
    // Colour commands may still appear, but they must be empty. The loop also passes if there are
    // none, so the proof that data was sent lies in the ten black rows above.
    for (const std::string& t : dataOf("pdl-raster-cmd-transfer-row")) EXPECT_EQ(t, "0W");
}

TEST_F(ATesselRendererTest, CreateRendererRefusesMissingPieces) {
    ASSERT_TRUE(make("Tessel"));
    // Working blocks, so each call below lacks exactly one argument and a null result can be put
    // down to that one.
    RDSendCommandBlock send = [](const std::string&, const platform::Data&) {};
    RDProgressMarkBlock mark = [](std::uint64_t, std::uint64_t) {};
    RDErrorBlock error = [](const platform::Error&) {};
    EXPECT_EQ(CreateRenderer(nullptr, settings.get(), send, mark, error), nullptr);
    EXPECT_EQ(CreateRenderer(info.get(), nullptr, send, mark, error), nullptr);
    EXPECT_EQ(CreateRenderer(info.get(), settings.get(), nullptr, mark, error), nullptr);
    EXPECT_EQ(CreateRenderer(info.get(), settings.get(), send, nullptr, error), nullptr);
    EXPECT_EQ(CreateRenderer(info.get(), settings.get(), send, mark, nullptr), nullptr);
    // Here the failure lies in the product data and not in an argument, and it too ends in a null
    // renderer, which make reports as false.
    for (const char* product : {"NoServer", "UnknownServer", "UnknownRenderer"}) {
        EXPECT_FALSE(make(product)) << product;
    }
    AOwningPtr<IPrinterInformation> empty(LoadPrinterInformation(
        "Empty", std::string(ORVANE_SOURCE_DIR) + "/raster-filter/pipeline/tests/data/printer-info/TestProducts.xml", ""));
    EXPECT_EQ(CreateRenderer(empty.get(), settings.get(), send, mark, error), nullptr);
    // A second registration under a taken name changes nothing.
    EXPECT_FALSE(RendererRegistryRegister("ATesselRenderer", [] { return static_cast<IRenderer*>(nullptr); }));
    // The refused factory returns null, so if it had taken the place of the real one, no renderer
    // could be created here.
    EXPECT_TRUE(make("Tessel"));
}

// The renderer itself can still be created without a usable print mode; the problem comes out at
// beginPage, which returns false and reports exactly one error.
TEST_F(ATesselRendererTest, MissingPrintModeEndsTheJobWithARenderingError) {
    ASSERT_TRUE(make("NoPrintMode"));
    Page page(1, 612, 792);
    settings->updateForPage(page.header);
    EXPECT_FALSE(renderer->beginPage(page.header));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].domain(), "com.qz.print.cups.error.rendering");
}

// The page is 3400 lines and the content 3299.5. Rounded first to 3300, it is centred from (3400 -
// 3300) / 2 = 50 to 3350. Unrounded, it starts at 100.5 / 2 = 50.25 and ends at 3349.75, between
// whole lines.
TEST_F(ATesselRendererTest, RoundingRendererRoundsTheExtentBeforeCentring) {
    settings->paper = settings->page = {0, 0, 3299.5, 612};
    Page page(1, 612, 3400);
    ASSERT_TRUE(make("TesselRounding"));
    auto* rounding = dynamic_cast<ATesselRoundingRenderer*>(renderer.get());
    // The cast also proves that the product selects the rounding class.
    ASSERT_NE(rounding, nullptr);
    TLMediaSizeRect clip{}, padding{};
    rounding->clippingRect(page.header, &clip, &padding);
    EXPECT_DOUBLE_EQ(clip.top, 50);
    EXPECT_DOUBLE_EQ(clip.bottom, 3350);
    ASSERT_TRUE(make("Tessel"));
    auto* plain = dynamic_cast<ATesselRenderer*>(renderer.get());
    plain->clippingRect(page.header, &clip, &padding);
    EXPECT_DOUBLE_EQ(clip.top, 50.25);
    EXPECT_DOUBLE_EQ(clip.bottom, 3349.75);
}

TEST_F(ATesselRendererTest, RawDumpsNeedTheAdministratorsSettingAndTheJobOption) {
    std::vector<std::string> opened;
    // The opener is set on the class, not on one renderer, so it serves all four cases. It refers
    // to the local list and has to be removed before the test returns.
    ARenderer::setRawDumpFileOpener([&](const std::string& name) {
        opened.push_back(name);
        return -1;  // nothing is written in this test
    });
    struct Case {
        bool administrator, job;
        std::size_t opens;
    } cases[] = {{false, false, 0}, {false, true, 0}, {true, false, 0}, {true, true, 1}};
    for (const Case& c : cases) {
        // Cleared in each turn, so the single name checked after the loop belongs to the last
        // case, the one with both switches on.
        opened.clear();
        ARenderer::setAdministratorDumpsEnabled(c.administrator);
        settings->dumpRaw = c.job;
        ASSERT_TRUE(make("Tessel"));
        Page page(1, 612, 792);
        settings->updateForPage(page.header);
        ASSERT_TRUE(renderer->beginPage(page.header));
        EXPECT_EQ(opened.size(), c.opens) << c.administrator << c.job;
    }
    ASSERT_EQ(opened.size(), 1u);
    // The name carries the page size of 612 x 792 and the 3 components, without which headerless
    // pixel data couldn't be read back.
    EXPECT_EQ(opened[0], "7(1)-612x792.3.raw");
    // Both this switch and the opener outlast the test, so they are put back for the tests that
    // follow.
    ARenderer::setAdministratorDumpsEnabled(false);
    ARenderer::setRawDumpFileOpener({});
}

TEST_F(ATesselRendererTest, InstalledPensKeyOnlyWithSeveralPenConfigurations) {
    ASSERT_TRUE(make("Tessel"));  // three pen configurations
    std::vector<std::string> keys = renderer->configurationKeys();
    EXPECT_EQ(keys.size(), 1u);
    // Configuration keys and observed keys are separate lists: the key offered above doesn't have
    // to show up here.
    EXPECT_TRUE(renderer->observedKeys().empty());
}

}  // namespace
