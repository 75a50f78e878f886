// qx90-pipeline refuses bad input with a clear error and never crashes.
#include "Qx90Pipeline.h"

#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs the pipeline on small raster files written to scratch directories in the build tree, and
// checks both its verdict and its error. baseOptions supplies the shared repository, product, PPD
// and output settings but leaves inputPath to the caller; two of the tests then alter one field
// per case through a function pointer. Rasters with false heights go through a child process under
// a memory limit, or in process when the address sanitizer is on. The last test first shows that
// the unaltered options succeed, so its later failures come from the altered field.
Qx90PipelineOptions baseOptions(const fs::path& dir) {
    Qx90PipelineOptions o;
    o.repositoryPath = std::string(ORVANE_SOURCE_DIR) + "/data/printer-info/QX90.xml";
    o.productName = "QX90";
    o.ppdPath = std::string(ORVANE_SOURCE_DIR) + "/data/ppd/QX90.ppd";
    o.outputPath = (dir / "out.prn").string();
    return o;
}

TEST(Qx90Pipeline, RefusesBadInputWithAnError) {
    fs::path dir = fs::path(ORVANE_BINARY_DIR) / "qx90-pipeline-errors";
    fs::create_directories(dir);
    // The temporary stream is destroyed at the end of the statement, so the text is flushed and
    // closed before the pipeline opens the file. The next line relies on the same rule to leave a
    // file of zero bytes.
    std::ofstream(dir / "garbage.ras") << "this is not a raster stream";
    std::ofstream(dir / "empty.ras");
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; the scratch
        // directory reaches them as the second argument instead.
        void (*change)(Qx90PipelineOptions&, const fs::path&);
    } cases[] = {
        {"unknown product", [](Qx90PipelineOptions& o, const fs::path&) { o.productName = "QX00"; }},
        {"missing PPD", [](Qx90PipelineOptions& o, const fs::path&) { o.ppdPath = "/nonexistent.ppd"; }},
        {"missing raster", [](Qx90PipelineOptions& o, const fs::path& d) { o.inputPath = (d / "none.ras").string(); }},
        {"garbage raster", [](Qx90PipelineOptions& o, const fs::path& d) { o.inputPath = (d / "garbage.ras").string(); }},
        {"empty raster", [](Qx90PipelineOptions& o, const fs::path& d) { o.inputPath = (d / "empty.ras").string(); }},
    };
    for (const Case& c : cases) {
        // Options are rebuilt for each case so that one case's change cannot carry over into the
        // next. The change runs last, which lets the raster cases replace the input path set just
        // before it.
        Qx90PipelineOptions o = baseOptions(dir);
        o.inputPath = (dir / "garbage.ras").string();
        c.change(o, dir);
        platform::Error error;
        EXPECT_FALSE(RunQx90Pipeline(o, {}, &error)) << c.what;
        EXPECT_TRUE(error) << c.what;
        EXPECT_FALSE(error.localizedDescription().empty()) << c.what;
    }
}

// A small RGB raster whose header claims height lines while `lines` follow.
void writeClaimingRaster(const fs::path& path, unsigned height, unsigned lines) {
    // The ASSERT macros return from this helper alone, so the calling test carries on after a
    // failure here. O_TRUNC lets a later case reuse the same path without leftovers from a longer
    // file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    cups_page_header2_t h{};
    h.HWResolution[0] = h.HWResolution[1] = 600;
    h.PageSize[0] = 288;
    h.PageSize[1] = 432;
    // The line geometry has to agree with itself: 1000 pixels x 24 bits / 8 = 3000 bytes, the size
    // of the line buffer below. Only the height may be false.
    h.cupsWidth = 1000;
    h.cupsHeight = height;
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 24;
    h.cupsBytesPerLine = 3000;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsColorSpace = CUPS_CSPACE_RGB;
    h.cupsNumColors = 3;
    ASSERT_TRUE(cupsRasterWriteHeader2(r, &h));
    std::vector<unsigned char> line(3000, 0x80);
    for (unsigned i = 0; i < lines; ++i) cupsRasterWritePixels(r, line.data(), 3000);
    cupsRasterClose(r);
    ::close(fd);
}

// Runs the tool in a child whose address space is capped, as a box with little memory
// would be; its exit status (128 + signal when it died).
[[maybe_unused]] int runToolWithMemoryCap(const std::vector<std::string>& args, rlim_t bytes, std::string* err) {
    // The path is built before the fork, so parent and child agree on it; the process id keeps
    // test processes running side by side apart.
    const std::string errPath = (fs::path(ORVANE_BINARY_DIR) / ("qx90-capped-" + std::to_string(getpid()) + ".err")).string();
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit cap{bytes, bytes};
        // The limit is set in the child alone, leaving the test process unrestricted, and it
        // survives execv, so it binds the tool from its start.
        setrlimit(RLIMIT_AS, &cap);
        const int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(e, 2);
        std::vector<char*> argv{const_cast<char*>(QX90_PIPELINE_TOOL)};
        // The pointers borrow from args, which outlives the call. execv takes an array of
        // non-const pointers, hence the casts, and needs the null entry that ends it.
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(QX90_PIPELINE_TOOL, argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
        // from the test process, and 127 tells a tool that did not start from one that reported an
        // error.
        _exit(127);
    }
    int status = 0;
    // Waiting comes before reading, so the error file is complete. A child killed by signal 6
    // gives 128 + 6 = 134, which cannot be mistaken for the expected status 1.
    waitpid(pid, &status, 0);
    std::ifstream in(errPath);
    *err = std::string(std::istreambuf_iterator<char>(in), {});
    fs::remove(errPath);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Qx90Pipeline, HeadersClaimingHugePagesGetAClearErrorWithinBoundedMemory) {
    const fs::path dir = fs::path(ORVANE_BINARY_DIR) / ("qx90-pipeline-huge-" + std::to_string(getpid()));
    fs::create_directories(dir);
    struct Case {
        const char* what;
        unsigned height;
        const char* reason;
    } cases[] = {
        {"2^32 - 1 lines", 4294967295u, "impossible header"},
        {"3,000,000 lines", 3000000u, "ends early"},
    };
    // Held in full, either claimed page would break the 1 GiB cap: 3,000,000 lines x 3000 bytes is
    // about 9 GB. The greater height is also the largest 32-bit value, so adding one to it in 32
    // bits wraps to 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path raster = dir / "claims.ras";
        writeClaimingRaster(raster, c.height, 8);  // 24 KB of pixels
        const Qx90PipelineOptions o = baseOptions(dir);
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer's shadow memory does not fit under a cap; the error still must.
        Qx90PipelineOptions in = o;
        in.inputPath = raster.string();
        platform::Error error;
        EXPECT_FALSE(RunQx90Pipeline(in, {}, &error));
        EXPECT_NE(error.localizedDescription().find(c.reason), std::string::npos) << error.localizedDescription();
#else
        std::string err;
        const int status = runToolWithMemoryCap({"--repository", o.repositoryPath, "--product", o.productName, "--ppd",
                                                 o.ppdPath, "--output", o.outputPath, raster.string()},
                                                rlim_t{1} << 30, &err);
        // Status 1 with the expected reason shows that the tool ended by itself; running out of
        // memory and aborting would show up as 128 plus a signal number.
        EXPECT_EQ(status, 1) << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
#endif
    }
    fs::remove_all(dir);
}

TEST(Qx90Pipeline, EveryWriteIsCheckedAndTheInputIsNeverTheOutput) {
    const fs::path dir = fs::path(ORVANE_BINARY_DIR) / ("qx90-pipeline-writes-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path raster = dir / "page.ras";
    writeClaimingRaster(raster, 8, 8);
    // The bytes are captured before the first run, so the comparisons below also cover the run
    // that succeeds.
    const std::string original = [&] {
        std::ifstream in(raster, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    {
        Qx90PipelineOptions o = baseOptions(dir);
        o.inputPath = raster.string();
        platform::Error error;
        ASSERT_TRUE(RunQx90Pipeline(o, {}, &error)) << error.localizedDescription();
    }
    struct Case {
        const char* what;
        void (*change)(Qx90PipelineOptions&, const fs::path&);
        const char* reason;
    } cases[] = {
        {"names on a full disk", [](Qx90PipelineOptions& o, const fs::path&) { o.namesPath = "/dev/full"; },
         "command names"},
        {"printer data on a full disk", [](Qx90PipelineOptions& o, const fs::path&) { o.outputPath = "/dev/full"; },
         "printer data"},
        {"output is the input",
         [](Qx90PipelineOptions& o, const fs::path& d) { o.outputPath = (d / "." / "page.ras").string(); },
         "is the input"},
        {"names are the input", [](Qx90PipelineOptions& o, const fs::path& d) { o.namesPath = (d / "page.ras").string(); },
         "is the input"},
    };
    // The "." in the third case makes the output path differ as text while naming the same file,
    // so comparing the two strings would not catch it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Qx90PipelineOptions o = baseOptions(dir);
        o.inputPath = raster.string();
        c.change(o, dir);
        platform::Error error;
        EXPECT_FALSE(RunQx90Pipeline(o, {}, &error));
        EXPECT_NE(error.localizedDescription().find(c.reason), std::string::npos) << error.localizedDescription();
        std::ifstream in(raster, std::ios::binary);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both binary strings, each
        // over 24,000 bytes long.
        EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == original);
    }
    fs::remove_all(dir);
}

}  // namespace
