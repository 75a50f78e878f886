// Raster pipeline pixel work: extraction, the full band conversion with Bodkin off and on,
// Bodkin alone, and both row compressors, in megapixels (items) per second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "FakeConverterInfo.h"
#include "raster-filter/pipeline/ABodkinBandProcessor.h"
#include "raster-filter/pipeline/AExtractionAlgorithmFactory.h"
#include "raster-filter/pipeline/AMode9Compression.h"
#include "raster-filter/pipeline/ARasterFormatFactory.h"
#include "raster-filter/pipeline/CompressRowDeltaRGB.h"
#include "raster-filter/pipeline/IRasterConverter.h"
#include "raster-filter/pipeline/IRasterConverterInfo.h"
#include "raster-filter/pipeline/RDLog.h"

namespace {

// Times raster work on synthetic RGB24 rows that makeRows builds from a fixed rule, so runs can be
// compared. Each benchmark fills its buffers before the timed loop and then feeds the same data
// through again and again. The band structures point into local vectors, which must stay alive and
// unmoved while the loop runs. Band benchmarks count 5100 x 128 = 652800 pixels per iteration, and
// row benchmarks count 5100. The row benchmarks also report the mean compressed size, since speed
// alone would hide a change in output.
constexpr std::uint32_t kLetterWidth = 5100;  // 8.5 in at 600 dpi
constexpr std::uint32_t kBandHeight = 128;

enum Content { kText = 0, kPhoto = 1, kBlank = 2 };

// RGB24 rows: text (black glyph strokes on white), photo (smooth gradients with noise), blank.
std::vector<std::uint8_t> makeRows(Content content, std::uint32_t width, std::uint32_t height) {
    // The fill value 255 is white, so kBlank needs no branch below and kText writes only its black
    // pixels.
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(width) * 3 * height, 255);
    // The fixed seed gives the same noise on each call, so the photo input doesn't vary between
    // runs.
    std::mt19937 rng(5);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* r = rows.data() + static_cast<std::size_t>(y) * width * 3;
        for (std::uint32_t x = 0; x < width; ++x) {
            if (content == kText) {
                // Ink falls on the first 28 of every 40 rows, leaving 12 white rows between text
                // lines. Within them come strokes 3 pixels wide every 21 columns, crossed by
                // diagonals 2 pixels wide, with the last 100 of every 900 columns left white. For
                // example x = 21, y = 0 is ink, because 21 / 3 = 7 and 7 % 7 = 0.
                bool ink = (y % 40) < 28 && ((x / 3) % 7 == 0 || ((x + y) % 29) < 2) && (x % 900) < 800;
                if (ink) r[3 * x] = r[3 * x + 1] = r[3 * x + 2] = 0;
            } else if (content == kPhoto) {
                // Red climbs one step per 20 columns and one per 3 rows, then wraps: x = 5099, y =
                // 127 gives 254 + 42 = 296, stored as 40. Green depends on x alone, so it repeats
                // exactly from row to row.
                r[3 * x] = static_cast<std::uint8_t>((x / 20 + y / 3) & 0xFF);
                r[3 * x + 1] = static_cast<std::uint8_t>((x / 11 + 40) & 0xFF);
                // Only blue carries noise, 0 to 2 per pixel, which keeps neighbouring rows similar
                // but rarely identical.
                r[3 * x + 2] = static_cast<std::uint8_t>(((x + y) / 17 + rng() % 3) & 0xFF);
            }
        }
    }
    return rows;
}

// Planes padded by 16 pixels each side.
struct BenchInfo : FakeConverterInfo {
    BenchInfo(const char* format, std::uint32_t width, std::int64_t slope) : FakeConverterInfo(format) {
        IRasterFormat* f = converterRasterFormat();
        auto padded = [&](std::uint32_t bits) { return plane(width, 16, 16, bits).dictionary(); };
        // A plane is described only if the format has it, with the depth taken from the format
        // itself.
        if (f->hasColor()) conversion().set(kConversionInfoRGBRasterInfo, padded(f->bitsPerPixel()));
        if (f->hasBlack()) conversion().set(kConversionInfoBlackRasterInfo, padded(f->blackBitsPerPixel()));
        setBands(kBandHeight, 1, 1, 0);
        setBandHeight(kBandHeight);
        setBodkin(slope, 0, 600, 1);
    }
};

// Full conversion of one band: padding, extraction, (Bodkin), split. Arg 0: content,
// arg 1: Bodkin compress slope (0 off; 2000 at 600 dpi gives T = 12).
void BM_ConvertBand(benchmark::State& state) {
    RDSetLogSink({});
    Content content = static_cast<Content>(state.range(0));
    std::int64_t slope = state.range(1);
    BenchInfo info("RGB24", kLetterWidth, slope);
    // The slope decides twice: here it picks the converter, and through info it reaches that
    // converter's settings. Both must come from the same argument, or the label of the run would
    // not match the work done.
    IRasterConverter* converter = slope ? ABodkinRasterConverterCreate() : ARasterConverterCreate();
    ARDRasterPage page;
    page.width = kLetterWidth, page.height = 6600, page.componentsPerPixel = 3, page.bitsPerPixel = 24;
    page.bytesPerLine = kLetterWidth * 3;
    page.rasterFormat = "RGB24";
    (void)converter->updateForPage(&info, page);
    std::vector<std::uint8_t> rows = makeRows(content, kLetterWidth, kBandHeight);
    __ARasterBand band;
    ARasterBandInit(&band, kLetterWidth, kBandHeight, 3, 8, kLetterWidth * 3);
    band.data = rows.data();
    // The one band is converted over and over as a middle band, so the loop never presents a
    // page's first or last band.
    band.position = kARasterBandPositionMiddle;
    for (auto _ : state) benchmark::DoNotOptimize(converter->convertBand(&band));
    state.SetItemsProcessed(state.iterations() * kLetterWidth * kBandHeight);
    state.SetLabel("pixels");
    converter->release();
}
BENCHMARK(BM_ConvertBand)->ArgsProduct({{kText, kPhoto, kBlank}, {0, 2000}})->ArgNames({"content", "bodkin"});

void BM_BodkinBand(benchmark::State& state) {
    std::vector<std::uint8_t> rows = makeRows(kPhoto, kLetterWidth, kBandHeight);
    ABodkinBandProcessor processor(kLetterWidth, false, static_cast<std::int32_t>(state.range(0)));
    __ARasterBand band;
    ARasterBandInit(&band, kLetterWidth, kBandHeight, 3, 8, 0);
    band.data = rows.data();
    // The rows are not refilled between iterations, so whatever processBand writes into them is
    // what the next iteration reads.
    for (auto _ : state) processor.processBand(&band);
    state.SetItemsProcessed(state.iterations() * kLetterWidth * kBandHeight);
}
BENCHMARK(BM_BodkinBand)->Arg(6)->Arg(48);

void BM_ExtractRGB24(benchmark::State& state) {
    std::vector<std::uint8_t> rows = makeRows(kPhoto, kLetterWidth, kBandHeight);
    // This size suits the RGB24 destination, 3 bytes per pixel; map holds one byte per row.
    std::vector<std::uint8_t> out(rows.size()), map(kBandHeight);
    __ARasterBand source;
    ARasterBandInit(&source, kLetterWidth, kBandHeight, 3, 8, 0);
    source.data = rows.data();
    ARasterBandPair views;
    ARasterBandInitEmpty(&views[0]);
    ARasterBandInit(&views[1], kLetterWidth, kBandHeight, 3, 8, 0);
    views[1].data = out.data();
    views[1].rowMap = map.data();
    ARasterInfoPair infos;
    infos[1].setHorizontalSubsamplingLevel(1);
    infos[1].setVerticalSubsamplingLevel(1);
    const char* destination = state.range(0) ? "XRGB32" : "RGB24";
    if (state.range(0)) {
        // XRGB32 needs 4 bytes per pixel, 2611200 in all against 1958400. Growing the vector can
        // move its storage, so the view's data pointer has to be taken again afterwards.
        out.resize(static_cast<std::size_t>(kLetterWidth) * 4 * kBandHeight);
        ARasterBandInit(&views[1], kLetterWidth, kBandHeight, 4, 8, 0);
        views[1].data = out.data();
        views[1].rowMap = map.data();
    }
    for (auto _ : state) {
        // The lookup and the release sit inside the loop, so their cost is part of each band's
        // time.
        IExtractionAlgorithm* a = AExtractionAlgorithmFactory::sharedFactory().algorithmForNames(1, "RGB24", destination);
        a->extract(&source, views, infos);
        a->release();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kLetterWidth * kBandHeight);
    state.SetLabel(destination);
}
BENCHMARK(BM_ExtractRGB24)->Arg(0)->Arg(1);

void BM_Mode9Row(benchmark::State& state) {
    // 1-bit text rows: 5100 pixels = 638 bytes, each row against the one before.
    std::vector<std::uint8_t> rows = makeRows(kText, kLetterWidth, 64);
    // Rounds up: 5107 / 8 = 638. The last byte holds only 4 pixels, and its low 4 bits stay zero.
    std::size_t bytes = (kLetterWidth + 7) / 8;
    std::vector<std::vector<std::uint8_t>> k(64, std::vector<std::uint8_t>(bytes, 0));
    for (int y = 0; y < 64; ++y) {
        for (std::uint32_t x = 0; x < kLetterWidth; ++x) {
            // Testing red is enough, because ink sets all three channels to 0. The leftmost pixel
            // takes the high bit: x = 10 sets 0x20 in byte 1.
            if (rows[(y * kLetterWidth + x) * 3] == 0) k[y][x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
    }
    std::vector<std::uint8_t> out(AMode9Compression::maximumCompressedLength(bytes));
    AMode9Compression c;
    std::size_t total = 0;
    int y = 1;
    for (auto _ : state) {
        total += c.compressRow(k[y].data(), bytes, k[y - 1].data(), out.data());
        // Runs through 1 to 63 and returns to 1, not 0, because row y - 1 must exist. Row 0 serves
        // only as a reference.
        y = y == 63 ? 1 : y + 1;
    }
    state.SetItemsProcessed(state.iterations() * kLetterWidth);
    state.counters["bytes/row"] = benchmark::Counter(static_cast<double>(total) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Mode9Row);

void BM_DeltaRGBRow(benchmark::State& state) {
    std::vector<std::uint8_t> rows = makeRows(static_cast<Content>(state.range(0)), kLetterWidth, 64);
    std::size_t stride = kLetterWidth * 3;
    std::vector<std::uint8_t> out(CompressRowDeltaRGBMaximumLength(stride));
    std::size_t total = 0;
    int y = 1;
    for (auto _ : state) {
        // The row to compress comes first and its predecessor second, with y kept in 1 to 63 as in
        // BM_Mode9Row.
        total += CompressRowDeltaRGB(rows.data() + y * stride, rows.data() + (y - 1) * stride, out.data(), stride, 3);
        y = y == 63 ? 1 : y + 1;
    }
    state.SetItemsProcessed(state.iterations() * kLetterWidth);
    state.counters["bytes/row"] = benchmark::Counter(static_cast<double>(total) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_DeltaRGBRow)->Arg(kText)->Arg(kPhoto);

}  // namespace
