// The filter context: session and rasterizer parameters, progress lines, spooling.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "outside/driver-core/ComOrvaneATLCUPSEnvironment.h"
#include "outside/driver-core/TLCSNames.h"
#include "raster-filter/process/ARDCommandArbitrator.h"
#include "raster-filter/process/ARDFilterContext.h"
#include "raster-filter/process/ARDPrinterInfo.h"

namespace {

namespace fs = std::filesystem;

// Checks what a filter context derives from a job's options and the PPD: session, rasterizer and
// status parameters, progress lines and the spooled input. The fixture lays out an installation
// folder with symbolic links into the source tree and points ORVANE_PREFIX and ORVANE_ROOT at it,
// so SetUp must run before a context looks for its data. context() builds the CUPS environment
// from an option string and a PPD and wraps it. The two variables belong to the whole process, so
// TearDown clears them again.
const std::string kPPD = std::string(ORVANE_SOURCE_DIR) + "/data/ppd/QX90.ppd";

// The installed data folder, made of the source tree's data.
class ARDFilterContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel runs apart; tests within one process share the path, which
        // works because TearDown removes it.
        root_ = fs::temp_directory_path() / ("filter-context-" + std::to_string(getpid()));
        fs::create_directories(root_ / "share/orvane");
        fs::create_directory_symlink(fs::path(ORVANE_SOURCE_DIR) / "data/printer-info", root_ / "share/orvane/printer-info");
        fs::create_directory_symlink(fs::path(ORVANE_SOURCE_DIR) / "data/device-status",
                                     root_ / "share/orvane/device-status");
        setenv("ORVANE_PREFIX", root_.c_str(), 1);
        setenv("ORVANE_ROOT", (root_ / "root").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("ORVANE_PREFIX");
        unsetenv("ORVANE_ROOT");
        // remove_all deletes the symbolic links themselves and doesn't follow them, so the source
        // tree's data stays.
        fs::remove_all(root_);
    }
    static std::shared_ptr<ARDFilterContext> context(const std::string& options, const std::string& ppd = kPPD) {
        return ARDFilterContext::contextWithEnvironment(
            ComOrvaneATLCUPSEnvironment::environmentWithPPDFile(ppd, 1, "t", options));
    }
    fs::path root_;
};

// Standard error of the block, as text.
template <class F>
std::string captureStandardError(F&& f) {
    char path[] = "/tmp/stderr-XXXXXX";
    const int fd = mkstemp(path);
    // Descriptor 2 itself is redirected rather than a stream object, so output through stdio and
    // direct writes are both caught; the saved copy puts the old target back.
    const int saved = dup(2);
    dup2(fd, 2);
    f();
    dup2(saved, 2);
    close(saved);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    close(fd);
    unlink(path);
    return text.str();
}

TEST_F(ARDFilterContextTest, DontSendDataWritesToTheNullDeviceWithoutBidirectionalIO) {
    struct Case {
        const char* options;
        bool toDevice;
    } cases[] = {{"PageSize=4x6", true}, {"PageSize=4x6 OVNDontSendPCL=true", false}};
    for (const Case& c : cases) {
        auto ctx = context(c.options);
        ASSERT_TRUE(ctx->printerInfo()) << "no repository at " << ARDFilterContext::repositoryPath();
        const platform::Dictionary& p = ctx->sessionParameters();
        EXPECT_EQ(&p, &ctx->sessionParameters());  // made once
        const int fd = static_cast<int>(p.find(kTLCSWriteToDeviceFileDescriptorKey)->toInt());
        if (c.toDevice) {
            EXPECT_EQ(fd, 1);
        } else {
            struct stat device {}, null {};
            ASSERT_EQ(fstat(fd, &device), 0);
            ASSERT_EQ(stat("/dev/null", &null), 0);
            // st_rdev names the device behind a character special file, so equal values prove that
            // fd leads to the null device although it has its own number.
            EXPECT_EQ(device.st_rdev, null.st_rdev);
            EXPECT_FALSE(p.find(kTLCSIsBidirectionalIONeededKey)->toBool());
            close(fd);
        }
        EXPECT_EQ(p.find(kTLCSDumpToFileFileDescriptorKey)->toInt(), -1);  // dumps are off by default
    }
}

TEST_F(ARDFilterContextTest, VANTUConnectionsAreRecognisedBySchemeOrMarker) {
    // The scheme needs the exact name: vantuprint matches, vantu doesn't. For dnssd the service
    // type within the host part decides, and an empty URI matches nothing.
    struct Case {
        const char* uri;
        bool vantu;
    } cases[] = {
        {"vantuprint://printer.local/", true},
        {"dnssd://QX90._vantuprint._tcp.local/", true},
        {"socket://127.0.0.1:9100", false},
        {"usb://Orvane/QX90?serial=1", false},
        {"vantu://x", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isVANTUConnectionURI(c.uri), c.vantu) << c.uri;
}

TEST_F(ARDFilterContextTest, RasterizerOptionsCarryTheRenderersResolutionAndColourModel) {
    auto ctx = context("PageSize=4x6 Resolution=300dpi");
    platform::Dictionary options = ctx->rasterizerOptions();
    // The request for 300dpi doesn't reach the rasterizer: the renderer's own 600x600dpi replaces
    // it, while PageSize passes through unchanged.
    EXPECT_EQ(options.find("Resolution")->stringOr(), "600x600dpi");
    EXPECT_EQ(options.find("ColorModel")->stringOr(), "RGBW");
    EXPECT_EQ(options.find("PageSize")->stringOr(), "4x6");
    // A grey request chooses the grey print mode, whose renderer asks the rasterizer for grey.
    auto grey = context("PageSize=4x6 ColorModel=Gray");
    EXPECT_EQ(grey->rasterizerOptions().find("ColorModel")->stringOr(), "Gray");
}

TEST_F(ARDFilterContextTest, StatusCreationParametersNameTheProductAndTheLastCancel) {
    auto ctx = context("PageSize=4x6");
    platform::Dictionary p = ctx->statusCreationParameters();
    EXPECT_EQ(p.find(kTLCSProductNameKey)->stringOr(), "QX90");
    EXPECT_TRUE(p.find(kTLCSIsCUPSFilterModeKey)->toBool());
    // The key must be there even with no cancel on record; the value 0.0 then stands for none.
    ASSERT_TRUE(p.find(kTLCSLastCanceledJobTimestampKey));
    EXPECT_EQ(p.find(kTLCSLastCanceledJobTimestampKey)->toDouble(), 0.0);
}

TEST_F(ARDFilterContextTest, APPDWithoutProductNameGivesNoPrinterInformation) {
    const fs::path ppd = root_ / "noname.ppd";
    std::ifstream in(kPPD);
    std::ofstream out(ppd);
    // rfind with position 0 tests for a prefix, so just the lines that begin with this keyword are
    // left out of the copy.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("*OVNProductName", 0) != 0) out << line << "\n";
    // Closing flushes the copy before the context reads it; otherwise a buffered tail could be
    // absent from the file.
    out.close();
    auto ctx = context("PageSize=4x6", ppd.string());
    EXPECT_FALSE(productName(*ctx->environment()));
    EXPECT_FALSE(ctx->printerInfo());
    // Settings and renderer fall away together with the printer information, but the context
    // itself still exists and still gives a command arbitrator.
    EXPECT_FALSE(ctx->jobSettings());
    EXPECT_FALSE(ctx->renderer());
    EXPECT_TRUE(ctx->commandArbitrator());  // no printer information names another class
}

TEST_F(ARDFilterContextTest, ProgressMarksGiveAPageLineOnlyWhenThePageIsDone) {
    auto ctx = context("PageSize=4x6");
    auto arbitrator = ctx->commandArbitrator();
    ASSERT_TRUE(arbitrator && arbitrator->progressHandlingBlock());
    // The block takes page number and percentage: (3, 100) gives the line "PAGE: 3 1" ahead of the
    // INFO line, while (3, 40) gives no PAGE line at all.
    const std::string done = captureStandardError([&] { arbitrator->progressHandlingBlock()(3, 100); });
    const auto page = done.find("PAGE: 3 1\n");
    ASSERT_NE(page, std::string::npos) << done;
    EXPECT_LT(page, done.find("INFO: "));
    EXPECT_NE(done.find("ATTR: job-media-progress=100\n"), std::string::npos) << done;
    const std::string partial = captureStandardError([&] { arbitrator->progressHandlingBlock()(3, 40); });
    EXPECT_EQ(partial.find("PAGE: "), std::string::npos) << partial;
    EXPECT_NE(partial.find("ATTR: job-media-progress=40\n"), std::string::npos) << partial;
}

TEST_F(ARDFilterContextTest, SpoolingCopiesTheInputOnceIntoAPrivateFileRemovedAtTheEnd) {
    setenv("TMPDIR", root_.c_str(), 1);
    struct Case {
        std::string input;
    } cases[] = {{""}, {std::string(10000, 'x') + "%%EOF"}};
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // The pipe is filled before anything reads it, so the input must fit in its buffer: the
        // longer case has 10005 bytes, against the usual 64 KiB on Linux.
        ASSERT_EQ(write(fds[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
        // Without this close the copy would wait for more input and never end.
        close(fds[1]);
        std::optional<std::string> path = temporaryFilePathSavedFromHandle(fds[0]);
        close(fds[0]);
        ASSERT_TRUE(path);
        struct stat st {};
        ASSERT_EQ(stat(path->c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(static_cast<std::size_t>(st.st_size), c.input.size());
        RDRemoveSpooledJobFiles();
        EXPECT_FALSE(fs::exists(*path));
    }
    EXPECT_FALSE(temporaryFilePathSavedFromHandle(-1));
    unsetenv("TMPDIR");
}

TEST_F(ARDFilterContextTest, AJobFileAlreadySetIsNotSpooledAgain) {
    auto ctx = context("PageSize=4x6");
    setJobFilePath(*ctx->environment(), std::string("/already/there.pdf"));
    saveJobFileFromStandardInputToTemporaryFileIfNeeded(*ctx->environment());  // would read stdin otherwise
    EXPECT_EQ(jobFilePath(*ctx->environment()), std::optional<std::string>("/already/there.pdf"));
    setJobFilePath(*ctx->environment(), std::nullopt);
}

}  // namespace
