// labels: e2e
// Rastrel as CUPS runs it, without a daemon: a PDF in, QX90 printer data out.
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "outside/driver-core/ATLCSDeviceInfoStorage.h"
#include "qx90reader/DeviceReader.h"
#include "qx90reader/RasterFile.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kSource = ORVANE_SOURCE_DIR;
const std::string kData = std::string(TEST_DATA_DIR) + "/e2e";
const std::string kPPD = kSource + "/data/ppd/QX90.ppd";
const char* kRasterizer = "/usr/lib/cups/filter/pdftoraster";
const std::string kOptions = "PageSize=4x6 MediaType=Matte";
// The keep-alive command the session start sends before any job data.
const std::string kKeepAlive = "\x1b%-12345X@PJL ECHO KEEPALIVE\r\n";

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The job's born-on date is the time the job was made; two runs differ there only.
std::string withoutBornOnDate(const std::string& data) {
    return std::regex_replace(data, std::regex("BORNONDATE=[0-9]{14}"), "BORNONDATE=X");
}

struct Child {
    pid_t pid = -1;
    int stdoutFd = -1;  // read end when the output is a pipe
};

struct JobRun {
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;
    std::string stdinPath = "/dev/null";
    std::string stdoutPath;  // empty: a pipe
    std::string stderrPath;
    bool closedStdout = false;  // the filter starts without descriptor 1
    rlim_t fileSizeLimit = 0;   // RLIMIT_FSIZE of the filter (0: none), as a full disk would stop writes
};

Child spawn(const JobRun& run) {
    int out[2] = {-1, -1};
    if (run.stdoutPath.empty() && pipe(out) != 0) return {};
    std::vector<std::string> envStrings;
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string s(*e);
        auto eq = s.find('=');
        if (eq != std::string::npos) merged[s.substr(0, eq)] = s.substr(eq + 1);
    }
    for (const auto& [k, v] : run.env) merged[k] = v;
    for (const auto& [k, v] : merged) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv = run.argv;
    for (auto& s : argv) args.push_back(s.data());
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        int in = open(run.stdinPath.c_str(), O_RDONLY);
        dup2(in, 0);
        if (run.stdoutPath.empty()) {
            dup2(out[1], 1);
        } else {
            int o = open(run.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
        }
        int e = open(run.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(e, 2);
        closefrom(3);
        if (run.closedStdout) close(1);
        if (run.fileSizeLimit) {
            signal(SIGXFSZ, SIG_IGN);  // writes past the limit then fail with EFBIG
            const rlimit limit{run.fileSizeLimit, run.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    if (out[1] >= 0) close(out[1]);
    return {pid, out[0]};
}

// Kills and collects a filter that a failed assertion left running.
struct Reaper {
    pid_t pid;
    ~Reaper() {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

int waitFor(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The exit status once the child ends, or -1 when it is still running at the deadline.
int waitFor(pid_t pid, std::chrono::seconds bound) {
    const auto deadline = Clock::now() + bound;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    while (Clock::now() < deadline) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (pidfd >= 0) close(pidfd);
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (r < 0) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{pidfd, POLLIN, 0};
        poll(&p, pidfd >= 0 ? 1 : 0, static_cast<int>(std::max<long long>(1, left.count())));
    }
    if (pidfd >= 0) close(pidfd);
    return -1;
}

// Appends what fd delivers, waiting for it until the deadline: the bytes read, 0 at
// the end of the data, -1 when the deadline passed first.
ssize_t readUntil(int fd, std::string& data, std::size_t atMost, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return -1;
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, atMost));
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) data.append(buffer, static_cast<std::size_t>(n));
        return n < 0 ? 0 : n;
    }
}

// Waits until an entry whose name starts with prefix exists in dir (inotify, so no
// polling); its name, or empty at the deadline.
std::string waitForEntry(const fs::path& dir, const std::string& prefix, std::chrono::seconds bound) {
    const int in = inotify_init1(IN_CLOEXEC);
    if (in < 0) return {};
    inotify_add_watch(in, dir.c_str(), IN_CREATE | IN_MOVED_TO);
    const auto deadline = Clock::now() + bound;
    std::string found;
    while (found.empty()) {
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename().string().rfind(prefix, 0) == 0) found = entry.path().filename().string();
        if (!found.empty()) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{in, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) > 0) {
            char events[4096];
            [[maybe_unused]] ssize_t n = read(in, events, sizeof events);
        }
    }
    close(in);
    return found;
}

class RastrelJob : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One folder per test program run: ctest runs the cases side by side.
        dir_ = fs::path(ORVANE_BINARY_DIR) / "e2e" / ("rastrel-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "prefix/share/orvane");
        // The installed data folder, made of the source tree's data.
        fs::create_directory_symlink(kSource + "/data/printer-info", dir_ / "prefix/share/orvane/printer-info");
        fs::create_directory_symlink(kSource + "/data/device-status", dir_ / "prefix/share/orvane/device-status");
        ghostscript(kData + "/labels.ps", dir_ / "labels.pdf");
        // Twelve full-colour labels: enough data to be interrupted mid-job.
        std::ofstream big(dir_ / "big.ps");
        big << "%!PS\n";
        for (int page = 0; page < 12; ++page)
            big << "<< /PageSize [288 432] >> setpagedevice\n0 1 431 { /i exch def i 432 div " << page % 3
                << " 3 div 1 i 432 div sub setrgbcolor 0 i 288 1 rectfill } for\n0 0 0 setrgbcolor 0 1 143 { 2 mul 0 1 432 rectfill } for\nshowpage\n";
        big.close();
        ghostscript((dir_ / "big.ps").string(), dir_ / "big.pdf");
        ghostscript(kData + "/labels.ps", dir_ / "one.pdf", "-dLastPage=1");
    }
    static void TearDownTestSuite() {
        // Kept after a failure, for its logs.
        if (!::testing::UnitTest::GetInstance()->current_test_suite()->Failed()) fs::remove_all(dir_);
    }
    static void ghostscript(const std::string& ps, const fs::path& pdf, const char* extra = nullptr) {
        std::string cmd = "gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite " + std::string(extra ? extra : "") + " -o '" +
                          pdf.string() + "' '" + ps + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    void SetUp() override {
        if (access(kRasterizer, X_OK) != 0 || access("/usr/bin/gs", X_OK) != 0) GTEST_SKIP() << "no rasterizer";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        work_ = dir_ / info->name();
        fs::remove_all(work_);
        fs::create_directories(work_ / "tmp");
    }
    JobRun job(std::vector<std::string> args, const std::string& options = kOptions) {
        JobRun run;
        run.argv = {RASTREL_PATH, "1", "user", "title", "1", options};
        for (auto& a : args) run.argv.push_back(a);
        run.env = {{"ORVANE_PREFIX", (dir_ / "prefix").string()},
                   {"ORVANE_ROOT", (work_ / "root").string()},
                   {"ORVANE_RASTREL_BODY", RASTREL_BODY},
                   {"PPD", kPPD},
                   {"PRINTER", "QX90-e2e"},
                   {"DEVICE_URI", "file:///dev/null"},
                   {"TMPDIR", (work_ / "tmp").string()},
                   {"CUPS_SERVERROOT", (work_ / "cups").string()}};
        run.stdoutPath = (work_ / "out.prn").string();
        run.stderrPath = (work_ / "err.txt").string();
        return run;
    }
    int runToEnd(const JobRun& run) { return waitFor(spawn(run).pid); }
    std::string out() { return readFile(work_ / "out.prn"); }
    std::string err() { return readFile(work_ / "err.txt"); }

    static fs::path dir_;
    fs::path work_;
};
fs::path RastrelJob::dir_;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// The job's printer data read as the device reads it, each page compared with the raster the
// filter's rasterizer made for it.
void expectDeviceReadsTheRaster(const std::string& data, const fs::path& rasterCopy, std::size_t pages) {
    qx90reader::Job job;
    std::string error;
    ASSERT_TRUE(qx90reader::ReadJob(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), &job, &error))
        << error;
    EXPECT_EQ(job.language, "TESSEL");
    const std::vector<RasterFilePage> raster = ReadRasterFile(rasterCopy.string());
    ASSERT_EQ(raster.size(), pages);
    ASSERT_EQ(job.pages.size(), pages);
    for (std::size_t n = 0; n < pages; ++n) {
        const auto& h = raster[n].header;
        const qx90reader::Comparison c = qx90reader::ComparePage(
            job.pages[n], {h.cupsWidth, h.cupsHeight, h.cupsBitsPerPixel, h.cupsBytesPerLine, raster[n].pixels.data()},
            16);
        EXPECT_TRUE(c.aligned) << "page " << n + 1 << ": " << c.differing << " of " << c.compared << " differ";
        EXPECT_EQ(c.compared, std::size_t{h.cupsWidth} * h.cupsHeight) << "page " << n + 1;
        EXPECT_EQ(job.pages[n].rasterEnds, 1u) << "page " << n + 1;
    }
    // The device goes back to PJL after the job.
    EXPECT_TRUE(job.closedWithUniversalExit);
}

TEST_F(RastrelJob, TheDeviceReadsBackTheRasterAndEveryPageIsReported) {
    JobRun run = job({(dir_ / "labels.pdf").string()});
    run.env["ORVANE_RASTERIZER"] = kData + "/tee-rasterizer.sh";
    run.env["RASTER_COPY"] = (work_ / "copy.ras").string();
    ASSERT_EQ(runToEnd(run), 0) << err();

    const std::string rasterOptions = readFile(work_ / "copy.ras.options");
    EXPECT_NE(rasterOptions.find("Resolution="), std::string::npos) << rasterOptions;
    const std::string data = out();
    ASSERT_GT(data.size(), kKeepAlive.size());
    EXPECT_EQ(data.substr(0, kKeepAlive.size()), kKeepAlive);
    expectDeviceReadsTheRaster(data, work_ / "copy.ras", 2);

    // Status lines: one page line per page, progress rising to 100 % on each page,
    // reasons cleared at the start and the non-errors at the end.
    std::vector<std::string> pageLines;
    std::vector<std::vector<int>> progress(1);  // per page; a page's 100 % follows its page line
    int clearsBeforeFirstPage = 0, clearsAfterLastPage = 0;
    bool pageLineSeen = false;
    for (const std::string& line : lines(err())) {
        if (line.rfind("PAGE: ", 0) == 0) {
            pageLines.push_back(line);
            pageLineSeen = true;
        } else if (line.rfind("ATTR: job-media-progress=", 0) == 0) {
            progress.back().push_back(std::atoi(line.c_str() + 25));
            if (pageLineSeen) progress.emplace_back();
            pageLineSeen = false;
        } else if (line.rfind("STATE: - ", 0) == 0) {
            (pageLines.empty() ? clearsBeforeFirstPage : clearsAfterLastPage)++;
        }
    }
    progress.pop_back();
    ASSERT_EQ(progress.size(), 2u) << err();
    for (const auto& values : progress) {
        ASSERT_FALSE(values.empty());
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
        EXPECT_EQ(values.back(), 100);
    }
    EXPECT_EQ(pageLines, (std::vector<std::string>{"PAGE: 1 1", "PAGE: 2 1"})) << err();
    EXPECT_GT(clearsBeforeFirstPage, 0) << err();
    EXPECT_GT(clearsAfterLastPage, 0) << err();
    EXPECT_TRUE(fs::is_empty(work_ / "tmp"));
}

TEST_F(RastrelJob, GrayscaleJobsPrintAndReadBackAsTheirRaster) {
    JobRun run = job({(dir_ / "labels.pdf").string()}, kOptions + " OVNColorMode=grayscale");
    run.env["ORVANE_RASTERIZER"] = kData + "/tee-rasterizer.sh";
    run.env["RASTER_COPY"] = (work_ / "copy.ras").string();
    ASSERT_EQ(runToEnd(run), 0) << err();
    EXPECT_NE(readFile(work_ / "copy.ras.options").find("ColorModel='Gray'"), std::string::npos);
    expectDeviceReadsTheRaster(out(), work_ / "copy.ras", 2);
    EXPECT_NE(err().find("PAGE: 2 1"), std::string::npos) << err();
}

TEST_F(RastrelJob, SixArgumentsReadTheJobFromStandardInput) {
    JobRun seven = job({(dir_ / "labels.pdf").string()});
    ASSERT_EQ(runToEnd(seven), 0) << err();
    const std::string fromFile = out();
    JobRun six = job({});
    six.stdinPath = (dir_ / "labels.pdf").string();
    ASSERT_EQ(runToEnd(six), 0) << err();
    EXPECT_GT(out().size(), 1000u);
    EXPECT_TRUE(withoutBornOnDate(out()) == withoutBornOnDate(fromFile));
    EXPECT_TRUE(fs::is_empty(work_ / "tmp"));
}

TEST_F(RastrelJob, DontSendDataGivesEmptyOutput) {
    JobRun run = job({(dir_ / "labels.pdf").string()}, kOptions + " OVNDontSendPCL=true");
    ASSERT_EQ(runToEnd(run), 0) << err();
    EXPECT_EQ(out().size(), 0u);
    EXPECT_NE(err().find("PAGE: 2 1"), std::string::npos) << err();
}

// Without a device output the session cannot open: the job fails at once instead of
// waiting on (or writing into) whatever descriptor would have taken number 1.
TEST_F(RastrelJob, AClosedDeviceOutputFailsTheJob) {
    JobRun run = job({(dir_ / "labels.pdf").string()});
    run.closedStdout = true;
    EXPECT_EQ(runToEnd(run), 1) << err();
    EXPECT_EQ(err().find("PAGE: "), std::string::npos) << err();
}

TEST_F(RastrelJob, AFailingRasterizerFailsTheJob) {
    struct Case {
        const char* script;
    } cases[] = {{"crash-rasterizer.sh"}, {"one-page-then-fail-rasterizer.sh"}};
    for (const Case& c : cases) {
        JobRun run = job({(dir_ / "labels.pdf").string()});
        run.env["ORVANE_RASTERIZER"] = kData + "/" + c.script;
        run.env["ONE_PAGE_PDF"] = (dir_ / "one.pdf").string();
        EXPECT_EQ(runToEnd(run), 1) << c.script << "\n" << err();
    }
}

// A raster stream that ends inside a page header or inside a page's rows is a failed job with
// a message, never a successful job of fewer pages.
TEST_F(RastrelJob, ARasterStreamCutShortFailsTheJob) {
    const struct {
        const char* cut;
        const char* message;
    } cases[] = {{"header", "ended inside the header of page 2"}, {"rows", "raster data of page 1 ended after"}};
    for (const auto& c : cases) {
        JobRun run = job({(dir_ / "labels.pdf").string()});
        run.env["ORVANE_RASTERIZER"] = kData + "/truncated-rasterizer.sh";
        run.env["RASTER_CUT"] = c.cut;
        run.env["HEADER_BYTES"] = std::to_string(sizeof(cups_page_header2_t));
        run.env["BYTES_PER_LINE_AT"] = std::to_string(offsetof(cups_page_header2_t, cupsBytesPerLine));
        run.env["HEIGHT_AT"] = std::to_string(offsetof(cups_page_header2_t, cupsHeight));
        EXPECT_EQ(runToEnd(run), 1) << c.cut << "\n" << err();
        EXPECT_NE(err().find(c.message), std::string::npos) << c.cut << "\n" << err();
    }
}

// What the device reports of the queue's PPD options is kept with its information after the job.
TEST_F(RastrelJob, TheDevicesInstalledOptionsAreKeptForThePPD) {
    JobRun run = job({(dir_ / "one.pdf").string()});
    run.env["ORVANE_DEVICE_STATUS_SCENARIO"] = kData + "/device-reports-options.plist";
    ASSERT_EQ(runToEnd(run), 0) << err();
    auto storage = ATLCSDeviceInfoStorage::storageWithQueueName("QX90-e2e", (work_ / "root/var/lib/orvane/DeviceInfo").string());
    ASSERT_TRUE(storage);
    EXPECT_EQ(storage->stringForKey("PPDUpdating.OVNPenConfiguration").value_or(""), "black-only");
}

TEST_F(RastrelJob, DeviceEventsDecideTheEndOfTheJob) {
    struct Case {
        const char* scenario;
        int status;
    } cases[] = {{"device-completes.plist", 0}, {"device-cancel.plist", 0}, {"device-abort.plist", 1}};
    for (const Case& c : cases) {
        JobRun run = job({(dir_ / "labels.pdf").string()});
        run.env["ORVANE_DEVICE_STATUS_SCENARIO"] = kData + "/" + c.scenario;
        const auto start = Clock::now();
        EXPECT_EQ(runToEnd(run), c.status) << c.scenario << "\n" << err();
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(25)) << c.scenario;  // not the 30 s completion tick
    }
}

TEST_F(RastrelJob, SigtermWithASlowReaderEndsThePageAndTheJob) {
    JobRun run = job({(dir_ / "big.pdf").string()});
    run.stdoutPath.clear();
    Child child = spawn(run);
    ASSERT_GT(child.pid, 0);
    Reaper reaper{child.pid};
    std::string data;
    // Waits on the data itself: a loaded machine may take long to start the rasterizer.
    const auto start = Clock::now();
    while (data.size() < 200000 && readUntil(child.stdoutFd, data, 4096, start + std::chrono::seconds(120)) > 0) {
    }
    ASSERT_GE(data.size(), 200000u) << err();
    kill(child.pid, SIGTERM);
    const auto cancelled = Clock::now();
    // Slowly now: 4 KiB every 2 ms, until the filter closes its output.
    while (readUntil(child.stdoutFd, data, 4096, cancelled + std::chrono::seconds(60)) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const int status = waitFor(child.pid);
    close(child.stdoutFd);
    EXPECT_EQ(status, 0) << err();
    EXPECT_LT(Clock::now() - cancelled, std::chrono::seconds(30));
    // The page ends (form feed) and the job ends (reset, universal exit) after the cancel.
    const std::string pageEnd = "\x1b*rC\x0c";
    const std::string jobEnd = "\x1b" "E" "\x1b%-12345X";
    ASSERT_GE(data.size(), jobEnd.size());
    EXPECT_EQ(data.substr(data.size() - jobEnd.size()), jobEnd);
    EXPECT_NE(data.rfind(pageEnd), std::string::npos);
    // Not every page was printed.
    std::size_t pages = 0;
    for (std::size_t at = data.find(pageEnd); at != std::string::npos; at = data.find(pageEnd, at + 1)) ++pages;
    EXPECT_LT(pages, 12u);
    EXPECT_NE(err().find("PAGE: 1 1"), std::string::npos);
}

// The device takes nothing more after the cancel: the job has its 30 s, then fails.
TEST_F(RastrelJob, SigtermWithADeviceThatTakesNothingFailsAfterTheGracePeriod) {
    JobRun run = job({(dir_ / "big.pdf").string()});
    run.stdoutPath.clear();
    Child child = spawn(run);
    ASSERT_GT(child.pid, 0);
    Reaper reaper{child.pid};
    std::size_t received = 0;
    char buffer[4096];
    // Wait for the data itself (a loaded machine starts the rasterizer late), bounded.
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (received < 200000 && Clock::now() < deadline) {
        pollfd p{child.stdoutFd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (poll(&p, 1, static_cast<int>(std::max<long long>(1, left.count()))) <= 0) break;
        const ssize_t n = read(child.stdoutFd, buffer, sizeof buffer);
        if (n <= 0) break;
        received += static_cast<std::size_t>(n);
    }
    ASSERT_GE(received, 200000u);
    // Let the pipe fill up, so the data still buffered cannot be written.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    kill(child.pid, SIGTERM);
    const auto cancelled = Clock::now();
    const int status = waitFor(child.pid);
    const auto took = Clock::now() - cancelled;
    close(child.stdoutFd);
    EXPECT_EQ(status, 1) << err();
    EXPECT_GE(took, std::chrono::seconds(29));
    EXPECT_LT(took, std::chrono::seconds(45));
}

// Outside input that cannot be printed: every case fails the job with one "ERROR:"
// line saying why, quickly, and leaves nothing in TMPDIR.
TEST_F(RastrelJob, JobsThatCannotBePrintedFailWithTheReason) {
    const fs::path fifo = work_ / "no-writer.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path zeroHeader = work_ / "zero-header.sh", garbage = work_ / "garbage.sh";
    std::ofstream(zeroHeader) << "#!/bin/sh\ncat >/dev/null\nprintf 'RaS2'\nhead -c 1796 /dev/zero\n";
    std::ofstream(garbage) << "#!/bin/sh\ncat >/dev/null\nprintf 'not a raster stream'\n";
    for (const auto& script : {zeroHeader, garbage}) fs::permissions(script, fs::perms::owner_all);
    // One option just under the kernel's limit for one argument: the filter starts,
    // the rasterizer's longer option string cannot.
    const std::string longOptions = kOptions + " Note=" + std::string(131071 - kOptions.size() - 6, 'x');
    struct Case {
        const char* name;
        std::vector<std::string> file;
        std::string rasterizer, options, reason;
    } cases[] = {
        {"a FIFO without a writer", {fifo.string()}, "", kOptions, "is not a regular file"},
        {"a device", {"/dev/zero"}, "", kOptions, "is not a regular file"},
        {"a missing file", {(work_ / "gone.pdf").string()}, "", kOptions, "is missing"},
        {"a raster header of zeros", {(dir_ / "one.pdf").string()}, zeroHeader.string(), kOptions, "malformed raster page header"},
        {"no raster at all", {(dir_ / "one.pdf").string()}, garbage.string(), kOptions, "raster stream"},
        {"options too long for the rasterizer", {(dir_ / "one.pdf").string()}, "", longOptions, "over the limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobRun run = job(c.file, c.options);
        if (!c.rasterizer.empty()) run.env["ORVANE_RASTERIZER"] = c.rasterizer;
        run.fileSizeLimit = 64 << 20;  // a filter copying the device would fill the disk otherwise
        const Child child = spawn(run);
        Reaper reaper{child.pid};
        EXPECT_EQ(waitFor(child.pid, std::chrono::seconds(120)), 1) << err();
        std::size_t errors = 0;
        for (const std::string& line : lines(err())) errors += line.rfind("ERROR: ", 0) == 0;
        EXPECT_GE(errors, 1u) << err();
        EXPECT_NE(err().find(c.reason), std::string::npos) << err();
        EXPECT_EQ(err().find("PAGE: "), std::string::npos) << err();
        EXPECT_TRUE(fs::is_empty(work_ / "tmp"));
    }
}

// The job on standard input behind the PDF pre-filter is spooled first; a spool
// write that fails (a full disk) fails the job instead of printing part of it.
TEST_F(RastrelJob, AFailedSpoolWriteFailsTheJob) {
    JobRun run = job({});
    run.stdinPath = (dir_ / "big.pdf").string();
    run.env["ORVANE_PDF_PREFILTER"] = std::string(TEST_DATA_DIR) + "/fake-filter.sh";
    run.fileSizeLimit = 16 * 1024;
    ASSERT_GT(fs::file_size(dir_ / "big.pdf"), run.fileSizeLimit);
    const Child child = spawn(run);
    Reaper reaper{child.pid};
    EXPECT_EQ(waitFor(child.pid, std::chrono::seconds(120)), 1) << err();
    EXPECT_NE(err().find("ERROR: Cannot spool the job: cannot write"), std::string::npos) << err();
    EXPECT_EQ(err().find("(null)"), std::string::npos) << err();
    EXPECT_EQ(err().find("PAGE: "), std::string::npos) << err();
    EXPECT_TRUE(fs::is_empty(work_ / "tmp"));
}

// A cancel while a stalled input is spooled ends the spooling and the job at once
// (a software cancel: the job ends as a success) and removes the spool file.
TEST_F(RastrelJob, SignalsWhileSpoolingEndTheJobAtOnce) {
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signalNumber));
        const fs::path fifo = work_ / "stalled.fifo";
        fs::remove(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        JobRun run = job({});
        run.stdinPath = fifo.string();
        run.env["ORVANE_PDF_PREFILTER"] = std::string(TEST_DATA_DIR) + "/fake-filter.sh";
        const Child child = spawn(run);
        Reaper reaper{child.pid};
        const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // the filter's input, held open
        ASSERT_GE(writer, 0);
        ASSERT_EQ(write(writer, "%PDF-1.4\n", 9), 9);
        ASSERT_NE(waitForEntry(work_ / "tmp", "orvane-spool-", std::chrono::seconds(120)), "") << err();
        kill(child.pid, signalNumber);
        const int status = waitFor(child.pid, std::chrono::seconds(60));
        close(writer);
        EXPECT_EQ(status, 0) << err();
        EXPECT_TRUE(fs::is_empty(work_ / "tmp"));
    }
}

// SIGINT (a person at a terminal) and SIGHUP cancel as SIGTERM does: the rasterizer
// is stopped with the filter, and neither leaves files in TMPDIR.
TEST_F(RastrelJob, InterruptAndHangUpStopTheRasterizerAndLeaveNoTemporaryFiles) {
    const fs::path rasterizer = work_ / "pid-rasterizer.sh";
    std::ofstream(rasterizer) << "#!/bin/sh\necho $$ > \"$PID_FILE\"\n: > \"${TMPDIR:-/tmp}/left-by-rasterizer\"\n"
                              << "exec " << kRasterizer << " \"$@\"\n";
    fs::permissions(rasterizer, fs::perms::owner_all);
    for (int signalNumber : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signalNumber));
        JobRun run = job({(dir_ / "big.pdf").string()});
        run.stdoutPath.clear();
        run.env["ORVANE_RASTERIZER"] = rasterizer.string();
        run.env["PID_FILE"] = (work_ / "rasterizer.pid").string();
        Child child = spawn(run);
        ASSERT_GT(child.pid, 0);
        Reaper reaper{child.pid};
        std::string data;
        // A reader that takes nothing more: the job is mid-page when the signal comes.
        while (data.size() < 100000 &&
               readUntil(child.stdoutFd, data, 4096, Clock::now() + std::chrono::seconds(120)) > 0) {
        }
        ASSERT_GE(data.size(), 100000u) << err();
        const pid_t rasterizerPid = std::atoi(readFile(work_ / "rasterizer.pid").c_str());
        ASSERT_GT(rasterizerPid, 0);
        kill(child.pid, signalNumber);
        while (readUntil(child.stdoutFd, data, 4096, Clock::now() + std::chrono::seconds(60)) > 0) {
        }
        EXPECT_NE(waitFor(child.pid, std::chrono::seconds(60)), -1) << err();
        close(child.stdoutFd);
        // The rasterizer was ours: once the filter is gone it must be gone too (not
        // even a zombie, as the filter collected it).
        EXPECT_TRUE(kill(rasterizerPid, 0) != 0 && errno == ESRCH) << rasterizerPid;
        EXPECT_TRUE(fs::is_empty(work_ / "tmp"));
    }
}

}  // namespace
