// The whole raster pipeline (clip-free conversion, Bodkin, compression, command framing) on a
// 600 dpi Letter page and a 4x6 in label, beside cups-filters' rastertopclx and Ghostscript's
// pcl3 device on the same pixels, in megapixels per second and peak memory.
//
// Ours runs in this process for both sizes (the QX90 cannot take Letter paper, so the page's
// geometry is given directly) and, for the label, as the qx90-pipeline tool on a raster file
// from the QX90 repository and PPD, like the peers. Peaks are measured in fresh processes.
#include <benchmark/benchmark.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "FakeConverterInfo.h"
#include "FramingCommands.h"
#include "SpawnToFile.h"
#include "raster-filter/pipeline/ARasterBand.h"
#include "raster-filter/pipeline/ARasterFormatFactory.h"
#include "raster-filter/pipeline/ARenderer.h"
#include "raster-filter/pipeline/ATesselPDLGenerator.h"
#include "raster-filter/pipeline/IPDLCommandProvider.h"
#include "raster-filter/pipeline/IRasterConverter.h"
#include "raster-filter/pipeline/IRasterConverterInfo.h"
#include "raster-filter/pipeline/RDLog.h"
#include "raster-filter/pipeline/RasterBand.h"

namespace {

namespace fs = std::filesystem;

// Sends synthetic text, photo and white pages through the converter and PDL generator and through
// other printing programs, then prints speed and memory side by side. contentRow is the one source
// of pixels, both for the tile in memory and for the raster and PostScript files, so the runners
// work on the same picture. Each runner stores its figures in the shared results map, which
// printSummary reads at the end. The program also starts itself in two helper modes, to launch a
// command and record its peak memory, or to run a single page. selfPath and workDir have to be set
// before the benchmarks run.
constexpr std::uint32_t kBandHeight = 64;   // the QX90's band height
constexpr std::uint32_t kTileRows = 256;    // content repeats every this many rows
constexpr const char* kPeerPPD = "/usr/share/ppd/cupsfilters/pxlcolor.ppd";
constexpr const char* kRasterToPCL = "/usr/lib/cups/filter/rastertopclx";
constexpr const char* kGhostscript = "/usr/bin/gs";

struct PageSize {
    const char* name;
    std::uint32_t width, height;  // pixels at 600 dpi
};
// Letter is 8.5 x 11 in, so 8.5 * 600 = 5100 by 11 * 600 = 6600 pixels; the label is 4 * 600 by 6
// * 600. The names also serve in case keys and as the --peak-of argument.
const PageSize kSizes[] = {{"letter", 5100, 6600}, {"label", 2400, 3600}};

// The values index kContentNames, so the two must keep the same order.
enum Content { kText = 0, kPhoto = 1, kBlank = 2 };
const char* const kContentNames[] = {"text", "photo", "blank"};

// Depends on the position alone, so the photo's noise is the same in every run and process. The
// unsigned products are meant to wrap.
inline std::uint32_t hash(std::uint32_t x, std::uint32_t y) {
    std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return h ^ (h >> 12);
}

// One RGB24 row of content y (taken modulo the tile): black text strokes on white, a photo
// (smooth colour fields with sensor-like noise), or white.
void contentRow(Content content, std::uint32_t width, std::uint32_t y, std::uint8_t* r) {
    // Row 256 is row 0 again, so the files, written row by row, match pages assembled from the
    // repeated tile.
    y %= kTileRows;
    std::memset(r, 255, static_cast<std::size_t>(width) * 3);
    if (content == kBlank) return;
    for (std::uint32_t x = 0; x < width; ++x) {
        std::uint8_t* p = r + 3 * x;
        if (content == kText) {
            // Rows 28 to 39 of every 40 stay white like line gaps, and so do the last 100 pixels
            // of every 900. At y = 0, x = 0 is ink since 0 / 3 % 7 is 0, while x = 3 is white: 3 /
            // 3 % 7 is 1 and 3 % 29 is not below 2.
            bool ink = (y % 40) < 28 && ((x / 3) % 7 == 0 || ((x + y) % 29) < 2) && (x % 900) < 800;
            if (ink) p[0] = p[1] = p[2] = 0;
        } else {
            std::uint32_t n = hash(x, y);
            // The XOR touches the two lowest bits, so noise moves this channel by at most 3. The
            // third channel adds 0 to 4 instead.
            p[0] = static_cast<std::uint8_t>(((x / 20 + y / 3) & 0xFF) ^ (n & 3));
            p[1] = static_cast<std::uint8_t>(((x / 11 + y / 7 + 40) & 0xFF) ^ ((n >> 2) & 3));
            p[2] = static_cast<std::uint8_t>(((x + y) / 17 + (n >> 4) % 5) & 0xFF);
        }
    }
}

// For Letter this is 5100 * 3 * 256 = 3,916,800 bytes, far less than the whole page of about 101
// MB, so the measured peak is not swamped by the input.
std::vector<std::uint8_t> makeTile(Content content, std::uint32_t width) {
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(width) * 3 * kTileRows);
    for (std::uint32_t y = 0; y < kTileRows; ++y) contentRow(content, width, y, tile.data() + std::size_t(y) * width * 3);
    return tile;
}

// The page's geometry as the rendering info would give it for a 600 dpi RGB24_K1 mode.
struct PageInfo : FakeConverterInfo {
    PageInfo(std::uint32_t width, bool bodkin) : FakeConverterInfo("RGB24_K1") {
        IRasterFormat* format = converterRasterFormat();
        setPlanes(plane(width, 0, 0, format->bitsPerPixel()), plane(width, 0, 0, format->blackBitsPerPixel()));
        setBands(kBandHeight, 1, 1, 0);
        setBandHeight(kBandHeight);
        // The QX90's best-quality values: a compress value of 12 at 600 dpi.
        if (bodkin) setBodkin(1000, 600000, 600, 1);
    }
};

// One page through converter and PDL generator as the Tessel renderer drives them (white
// bands become pending skips). Answers the printer data's size.
std::size_t runPage(const PageSize& size, const std::vector<std::uint8_t>& tile, bool bodkin) {
    PageInfo info(size.width, bodkin);
    FramingCommands commands;
    std::size_t bytes = 0;
    // The output is counted and dropped, so neither file writing nor a growing buffer enters the
    // time or the peak. The callback refers to the local total, which outlives the generator.
    ATesselPDLGenerator generator(TLMediaSizeRect{}, true, &commands,
                                  [&bytes](const std::string&, const platform::Data& d) { bytes += d.size(); });
    IRasterConverter* converter = ABodkinRasterConverterCreate();
    ARDRasterPage page;
    page.pageNumber = 1;
    page.width = size.width, page.height = size.height, page.componentsPerPixel = 3, page.bitsPerPixel = 24;
    page.bytesPerLine = std::uint64_t(size.width) * 3;
    page.dpiWidth = page.dpiHeight = 600;
    page.rasterFormat = "RGB24";
    // The converter has to know the page, and the generator's seed rows have to be reset, before
    // the first band goes in.
    if (!converter->updateForPage(&info, page)) std::abort();
    generator.resetSeedRows();
    std::uint64_t pendingWhite = 0;
    // Joins a run of white bands into one: three of 64 lines become a single band of 192, with the
    // same height in its options. Does nothing when none are pending.
    auto flushWhite = [&] {
        if (!pendingWhite) return;
        platform::Dictionary options;
        options.set(kBandOptionHeight, static_cast<std::int64_t>(pendingWhite));
        (void)generator.consumeBand(RasterBand::whiteBand(pendingWhite), options);
        pendingWhite = 0;
    };
    const std::size_t stride = std::size_t(size.width) * 3;
    for (std::uint32_t y = 0; y < size.height; y += kBandHeight) {
        // The last band may be short: 6600 = 103 * 64 + 8 leaves 8 lines for Letter, and 3600 = 56
        // * 64 + 16 leaves 16 for the label.
        std::uint32_t lines = std::min(kBandHeight, size.height - y);
        __ARasterBand band;
        ARasterBandInit(&band, size.width, lines, 3, 8, stride);
        // Bands start at tile rows 0, 64, 128 and 192, so none runs past the tile's end. This
        // needs kTileRows to stay a multiple of kBandHeight. The same tile serves all bands and
        // passes, so its pixels must stay unchanged despite the cast.
        ARasterBandSetData(&band, const_cast<std::uint8_t*>(tile.data()) + (y % kTileRows) * stride, 255);
        // A page no taller than one band is first and last at once, hence the separate "only"
        // position.
        bool first = y == 0, last = y + lines >= size.height;
        ARasterBandSetPosition(&band, first && last ? kARasterBandPositionOnly
                                      : first       ? kARasterBandPositionFirst
                                      : last        ? kARasterBandPositionLast
                                                    : kARasterBandPositionMiddle);
        // Counts this band as done: the first Letter band gives 100 * 64 / 6600, about 0.97
        // percent.
        ARasterBandSetProgress(&band, 100.0 * (y + lines) / size.height);
        // Null is a failure, while an empty list is accepted and simply adds nothing to the
        // output.
        const std::vector<RasterBand>* out = converter->convertBand(&band);
        if (!out) std::abort();
        for (const RasterBand& b : *out) {
            if (b.isWhite()) {
                pendingWhite += b.plane0Lines();
                continue;
            }
            // The held-back white has to go out ahead of the printed band, or the band would land
            // too high on the page.
            flushWhite();
            (void)generator.consumeBand(b, platform::Dictionary());
        }
    }
    // White at the foot of the page, or a wholly white page, has no printed band after it to send
    // it out.
    flushWhite();
    (void)converter->flush();
    converter->release();
    return bytes;
}

// Child processes -------------------------------------------------------------------------

struct ProcessRun {
    // Stays false, with the figures at zero, if the process cannot be started or waited for.
    bool ok = false;
    double wallSeconds = 0, cpuSeconds = 0, peakMB = 0;
    std::size_t outputBytes = 0;
};

std::string selfPath;

// Runs argv with the given extra environment, stdout to outPath. The peak is taken by a
// launcher (this program, freshly started): a process started from this one would report
// this one's resident size, as the kernel carries the peak over an exec.
ProcessRun runProcess(const std::vector<std::string>& command, const std::vector<std::string>& env,
                      const std::string& outPath) {
    ProcessRun run;
    // The process ID in the name keeps two benchmark programs running at once from sharing a file.
    std::string peakFile = (fs::temp_directory_path() / ("pipeline-bench-peak-" + std::to_string(getpid()))).string();
    std::vector<std::string> argv = {selfPath, "--launch", peakFile};
    argv.insert(argv.end(), command.begin(), command.end());
    // Wall time runs from the spawn to the end of the wait, so it includes the launcher's own
    // short start-up.
    auto start = std::chrono::steady_clock::now();
    const pid_t pid = spawnToFile(argv, env, outPath);
    if (pid < 0) return run;
    int status = 0;
    struct rusage usage {};
    // The usage covers the launcher and the children it has waited for, so the CPU time includes
    // the measured program's.
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    long peakKB = 0;
    if (std::FILE* f = std::fopen(peakFile.c_str(), "r")) {
        // A missing or unreadable figure counts as a peak of 0 and does not fail the run.
        if (std::fscanf(f, "%ld", &peakKB) != 1) peakKB = 0;
        std::fclose(f);
    }
    std::remove(peakFile.c_str());
    // Linux gives the peak in kilobytes, so 51200 becomes 50 MB.
    run.peakMB = double(peakKB) / 1024.0;
    std::error_code ec;
    run.outputBytes = static_cast<std::size_t>(fs::file_size(outPath, ec));
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// --launch PEAKFILE PROGRAM ARGS...: runs the program and writes its peak resident size (KB).
int launch(int argc, char** argv) {
    // Here argv[0] is the peak file and argv[1] the program. The tail of main's argv still ends in
    // a null pointer, so it can go to execv as it is.
    pid_t pid = fork();
    if (pid < 0) return 126;
    if (pid == 0) {
        execv(argv[1], argv + 1);
        // _exit skips the exit handlers and stdio buffers copied from the parent. Code 127 travels
        // back through the launcher, so runProcess sees a failed run.
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return 126;
    if (std::FILE* f = std::fopen(argv[0], "w")) {
        std::fprintf(f, "%ld\n", usage.ru_maxrss);
        std::fclose(f);
    }
    (void)argc;
    // The program's own exit code is passed on, and a death by signal becomes 126, so neither kind
    // of failure looks like success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}

fs::path workDir;

// Input files of one case, written when first asked for; the previous case's are removed.
struct CaseFiles {
    // Empty until the first case has been written.
    std::string key;
    fs::path raster, postscript;
};
CaseFiles currentFiles;

// Answers a reference to the one shared record, so a call for another case changes what earlier
// callers hold and removes their files. Callers fetch it ahead of their timed loop, which keeps
// the writing out of the measurements.
const CaseFiles& filesFor(const PageSize& size, Content content) {
    std::string key = std::string(size.name) + "-" + kContentNames[content];
    if (currentFiles.key == key) return currentFiles;
    // Takes up errors from the removals, so a file that is already gone does not throw.
    std::error_code ec;
    if (!currentFiles.key.empty()) {
        fs::remove(currentFiles.raster, ec);
        fs::remove(currentFiles.postscript, ec);
    }
    currentFiles = {key, workDir / (key + ".ras"), workDir / (key + ".ps")};
    std::vector<std::uint8_t> row(std::size_t(size.width) * 3);

    int fd = ::open(currentFiles.raster.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    cups_page_header2_t h;
    std::memset(&h, 0, sizeof h);
    h.HWResolution[0] = h.HWResolution[1] = 600;
    // Page sizes are in points: 5100 * 72 / 600 = 612 by 792 for Letter, and 288 by 432 for the
    // label. Both divide without remainder.
    h.PageSize[0] = size.width * 72 / 600;
    h.PageSize[1] = size.height * 72 / 600;
    h.ImagingBoundingBox[2] = h.PageSize[0];
    h.ImagingBoundingBox[3] = h.PageSize[1];
    h.cupsWidth = size.width;
    h.cupsHeight = size.height;
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 24;
    h.cupsBytesPerLine = size.width * 3;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsColorSpace = CUPS_CSPACE_RGB;
    h.cupsNumColors = 3;
    h.NumCopies = 1;
    std::snprintf(h.MediaType, sizeof h.MediaType, "Matte");
    // Only the label is 2400 pixels wide, so the width picks the name. A third entry in kSizes
    // would need its own case here.
    std::snprintf(h.cupsPageSizeName, sizeof h.cupsPageSizeName, "%s", size.width == 2400 ? "4x6" : "Letter");
    cupsRasterWriteHeader2(r, &h);
    for (std::uint32_t y = 0; y < size.height; ++y) {
        contentRow(content, size.width, y, row.data());
        cupsRasterWritePixels(r, row.data(), static_cast<unsigned>(row.size()));
    }
    cupsRasterClose(r);
    ::close(fd);

    // The same pixels as one device-resolution image for Ghostscript.
    std::ofstream ps(currentFiles.postscript, std::ios::binary);
    double w = size.width * 72.0 / 600, hgt = size.height * 72.0 / 600;
    // The image fills a unit square that is scaled to the page, and the negative height in its
    // matrix puts the first row at the top. The newline after colorimage ends the operator's name;
    // the raw pixel bytes must follow it directly.
    ps << "%!PS\n<< /PageSize [" << w << " " << hgt << "] >> setpagedevice\n" << w << " " << hgt << " scale\n"
       << size.width << " " << size.height << " 8 [" << size.width << " 0 0 -" << size.height << " 0 " << size.height
       << "] currentfile false 3 colorimage\n";
    for (std::uint32_t y = 0; y < size.height; ++y) {
        contentRow(content, size.width, y, row.data());
        ps.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
    }
    ps << "\nshowpage\n";
    // The PostScript stream is flushed and closed as this function returns, so the caller finds a
    // complete file.
    return currentFiles;
}

// Results for the summary ------------------------------------------------------------------

struct Result {
    double mpxPerSecond = 0, mpxPerCPUSecond = 0, peakMB = 0;
    std::size_t outputBytes = 0;
};
// Runner names have to match the lists in printSummary, or their rows are silently left out.
std::map<std::string, Result> results;  // "<size>/<content>/<runner>"

std::string caseKey(const PageSize& size, Content content, const std::string& runner) {
    return std::string(size.name) + "/" + kContentNames[content] + "/" + runner;
}

double pixelsOf(const PageSize& size) { return double(size.width) * double(size.height); }

// Uses the last pass alone, not a mean. A label is 2400 * 3600 = 8.64 Mpx, so a pass of 2 s gives
// 4.32 Mpx/s.
void reportProcess(benchmark::State& state, const PageSize& size, Content content, const std::string& runner,
                   const ProcessRun& last) {
    Result r;
    r.mpxPerSecond = pixelsOf(size) / last.wallSeconds / 1e6;
    r.mpxPerCPUSecond = pixelsOf(size) / last.cpuSeconds / 1e6;
    r.peakMB = last.peakMB;
    r.outputBytes = last.outputBytes;
    results[caseKey(size, content, runner)] = r;
    state.counters["Mpx/s"] = r.mpxPerSecond;
    state.counters["Mpx/cpu-s"] = r.mpxPerCPUSecond;
    state.counters["peak_MB"] = r.peakMB;
    state.counters["out_KB"] = double(r.outputBytes) / 1024.0;
}

// Ours, in process; the peak is that of a fresh process running the same page once.
void BM_Pipeline(benchmark::State& state, PageSize size, Content content, bool bodkin) {
    RDSetLogSink({});
    std::vector<std::uint8_t> tile = makeTile(content, size.width);
    std::size_t bytes = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) bytes = runPage(size, tile, bodkin);
    // The mean is worked out here as well, because the summary needs the value itself and the
    // library keeps its own for its report.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                     double(state.iterations());
    // Started after the timed loop. The size, content and on/off words have to be ones peakChild
    // recognises.
    ProcessRun peak = runProcess({selfPath, "--peak-of", size.name, kContentNames[content], bodkin ? "on" : "off"}, {},
                                 "/dev/null");
    Result r;
    r.mpxPerSecond = pixelsOf(size) / seconds / 1e6;
    // CPU time is not measured apart for the in-process run, so the wall-clock figure stands in
    // both places.
    r.mpxPerCPUSecond = r.mpxPerSecond;
    r.peakMB = peak.ok ? peak.peakMB : 0;
    r.outputBytes = bytes;
    // The library may call this function several times while it settles on a number of passes;
    // each call overwrites the entry, so the last one counts.
    results[caseKey(size, content, bodkin ? "ours-bodkin" : "ours")] = r;
    state.SetItemsProcessed(state.iterations() * std::int64_t(pixelsOf(size)));
    state.counters["peak_MB"] = r.peakMB;
    state.counters["out_KB"] = double(bytes) / 1024.0;
}

// The qx90-pipeline tool on the label's raster file, from the QX90 repository and PPD.
void BM_Tool(benchmark::State& state, PageSize size, Content content, bool bodkin) {
    const CaseFiles& files = filesFor(size, content);
    // main writes both repositories into the work folder before the benchmarks start.
    fs::path repository = workDir / (bodkin ? "QX90.xml" : "QX90-nobodkin.xml");
    ProcessRun last;
    for (auto _ : state) {
        last = runProcess({QX90_PIPELINE_TOOL, "--repository", repository.string(), "--product", "QX90", "--ppd",
                           ORVANE_SOURCE_DIR "/data/ppd/QX90.ppd", "--options",
                           "PageSize=4x6 MediaType=Matte OVNPrintQuality=best Resolution=600dpi ColorModel=RGB",
                           "--output", (workDir / "tool.prn").string(), files.raster.string()},
                          {}, "/dev/null");
        if (!last.ok) state.SkipWithError("qx90-pipeline failed");
        // Reports the child's wall time, leaving out the handling of the peak file that follows
        // it. This needs UseManualTime at registration.
        state.SetIterationTime(last.wallSeconds);
    }
    std::error_code ec;
    // Standard output went to /dev/null and the printer data to tool.prn, so the size taken by
    // runProcess is replaced with that file's.
    last.outputBytes = static_cast<std::size_t>(fs::file_size(workDir / "tool.prn", ec));
    reportProcess(state, size, content, bodkin ? "tool-bodkin" : "tool", last);
}

void BM_RasterToPCLX(benchmark::State& state, PageSize size, Content content) {
    // Checked before filesFor, so no large input files are written for a peer that cannot run.
    if (access(kRasterToPCL, X_OK) != 0 || access(kPeerPPD, R_OK) != 0) {
        state.SkipWithError("rastertopclx is not installed");
        for (auto _ : state) {
        }
        return;
    }
    const CaseFiles& files = filesFor(size, content);
    ProcessRun last;
    for (auto _ : state) {
        // The arguments follow the CUPS filter convention of job, user, title, copies, options and
        // file, with the PPD named in the environment.
        last = runProcess({kRasterToPCL, "1", "bench", "bench", "1", "", files.raster.string()},
                          {std::string("PPD=") + kPeerPPD}, (workDir / "peer.pcl").string());
        if (!last.ok) state.SkipWithError("rastertopclx failed");
        state.SetIterationTime(last.wallSeconds);
    }
    reportProcess(state, size, content, "rastertopclx", last);
}

void BM_GhostscriptPCL3(benchmark::State& state, PageSize size, Content content) {
    if (access(kGhostscript, X_OK) != 0) {
        state.SkipWithError("gs is not installed");
        for (auto _ : state) {
        }
        return;
    }
    const CaseFiles& files = filesFor(size, content);
    ProcessRun last;
    for (auto _ : state) {
        // The printer data goes to standard output, which lands in peer.pcl for its size; -q keeps
        // routine messages out of it. At -r600 one image pixel falls on one device dot.
        last = runProcess({kGhostscript, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-r600", "-sDEVICE=pcl3",
                           "-sColourModel=CMY+K", "-dCompressionMethod=9", "-sOutputFile=-", files.postscript.string()},
                          {}, (workDir / "peer.pcl").string());
        if (!last.ok) state.SkipWithError("gs failed");
        state.SetIterationTime(last.wallSeconds);
    }
    reportProcess(state, size, content, "gs-pcl3", last);
}

void registerAll() {
    // All runners of a case are registered together, so in this order filesFor writes each case's
    // files once and the tool and peers share them.
    for (const PageSize& size : kSizes) {
        for (Content content : {kText, kPhoto, kBlank}) {
            std::string base = std::string(size.name) + "/" + kContentNames[content];
            benchmark::RegisterBenchmark(("Pipeline/" + base + "/bodkin:off").c_str(), BM_Pipeline, size, content, false)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("Pipeline/" + base + "/bodkin:on").c_str(), BM_Pipeline, size, content, true)
                ->Unit(benchmark::kMillisecond);
            // The tool's options name the 4x6 page, so it is registered for the label alone.
            if (size.width == 2400) {
                for (bool bodkin : {false, true}) {
                    benchmark::RegisterBenchmark(("Tool/" + base + (bodkin ? "/bodkin:on" : "/bodkin:off")).c_str(),
                                                 BM_Tool, size, content, bodkin)
                        ->UseManualTime()
                        ->Iterations(3)
                        ->Unit(benchmark::kMillisecond);
                }
            }
            benchmark::RegisterBenchmark(("rastertopclx/" + base).c_str(), BM_RasterToPCLX, size, content)
                ->UseManualTime()
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("gs-pcl3/" + base).c_str(), BM_GhostscriptPCL3, size, content)
                ->UseManualTime()
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

void printSummary() {
    std::printf("\n%-14s %-11s %9s %9s %8s %9s | %-12s %9s %8s %9s\n", "case", "ours", "Mpx/s", "peak MB", "out KB",
                "", "peer", "Mpx/s", "peak MB", "ratio");
    for (const PageSize& size : kSizes) {
        for (Content content : {kText, kPhoto, kBlank}) {
            for (const char* ours : {"ours", "ours-bodkin", "tool", "tool-bodkin"}) {
                auto o = results.find(caseKey(size, content, ours));
                // A runner that was filtered out or skipped has no entry, and its rows are passed
                // over.
                if (o == results.end()) continue;
                for (const char* peer : {"rastertopclx", "gs-pcl3"}) {
                    auto p = results.find(caseKey(size, content, peer));
                    if (p == results.end()) continue;
                    std::string name = std::string(size.name) + "/" + kContentNames[content];
                    // The last column is our speed over the peer's: 20 against 5 Mpx/s prints
                    // 4.0x.
                    std::printf("%-14s %-11s %9.1f %9.1f %8.0f %9s | %-12s %9.1f %8.1f %8.1fx\n", name.c_str(), ours,
                                o->second.mpxPerSecond, o->second.peakMB, double(o->second.outputBytes) / 1024.0, "",
                                peer, p->second.mpxPerSecond, p->second.peakMB,
                                o->second.mpxPerSecond / p->second.mpxPerSecond);
                }
            }
        }
    }
}

// Runs one page in this (fresh) process, for its peak resident size.
int peakChild(char** argv) {
    // argv holds the size name, the content name and "on" or "off", in that order.
    RDSetLogSink({});
    for (const PageSize& size : kSizes) {
        if (std::strcmp(size.name, argv[0]) != 0) continue;
        for (Content content : {kText, kPhoto, kBlank}) {
            if (std::strcmp(kContentNames[content], argv[1]) != 0) continue;
            std::vector<std::uint8_t> tile = makeTile(content, size.width);
            (void)runPage(size, tile, std::strcmp(argv[2], "on") == 0);
            return 0;
        }
    }
    // An unknown name gives a failing exit code, which BM_Pipeline shows as a peak of 0.
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Both helper modes return before any work folder is made or benchmark registered, so they
    // leave nothing to clean up and add little to the measured memory.
    if (argc == 5 && std::strcmp(argv[1], "--peak-of") == 0) return peakChild(argv + 2);
    if (argc >= 4 && std::strcmp(argv[1], "--launch") == 0) return launch(argc - 2, argv + 2);
    // Resolved through /proc, because argv[0] may be a bare name or a relative path and could not
    // be relied on to start this program again.
    selfPath = fs::canonical("/proc/self/exe").string();
    char pattern[] = "/tmp/pipeline-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    workDir = pattern;
    {
        // The QX90 repository as shipped (Bodkin in best quality) and without Bodkin.
        std::ifstream in(ORVANE_SOURCE_DIR "/data/printer-info/QX90.xml");
        std::stringstream text;
        text << in.rdbuf();
        // Each temporary stream closes at the end of its statement, so both files are complete
        // before a tool reads them.
        std::ofstream(workDir / "QX90.xml") << text.str();
        // Drops the whole attribute with the space before it, so <mode bodkin="x" a="1"> becomes
        // <mode a="1">.
        std::ofstream(workDir / "QX90-nobodkin.xml") << std::regex_replace(text.str(), std::regex(R"( bodkin="[^"]*")"), "");
    }
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Has to follow the runs, which fill the results map it reads.
    printSummary();
    std::error_code ec;
    fs::remove_all(workDir, ec);
    return 0;
}
