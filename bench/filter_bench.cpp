// The whole print filter on a prepared raster file beside qx90-pipeline on the same
// file: what the process layer (child rasterizer and pipe, operations, run loop,
// arbitrator, status lines) adds to the pipeline's own work. All run as programs,
// output to /dev/null; the filter's rasterizer hands over the prepared raster.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
const std::string kSource = ORVANE_SOURCE_DIR;
const std::string kPPD = kSource + "/data/ppd/QX90.ppd";
const std::string kOptions = "PageSize=4x6 MediaType=Matte";

int run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env(extraEnv);
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> args, envp;
    std::vector<std::string> a(argv);
    for (auto& s : a) args.push_back(s.data());
    args.push_back(nullptr);
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Six full-colour labels rasterised once by the system's rasterizer.
struct PreparedFolder {
    fs::path path;
    ~PreparedFolder() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

const fs::path& preparedRaster() {
    static PreparedFolder folder;
    fs::path& dir = folder.path;
    if (dir.empty()) {
        dir = fs::temp_directory_path() / ("filter-bench-" + std::to_string(getpid()));
        fs::create_directories(dir / "prefix/share/orvane");
        fs::create_directory_symlink(kSource + "/data/printer-info", dir / "prefix/share/orvane/printer-info");
        fs::create_directory_symlink(kSource + "/data/device-status", dir / "prefix/share/orvane/device-status");
        std::ofstream ps(dir / "labels.ps");
        ps << "%!PS\n";
        for (int page = 0; page < 6; ++page)
            ps << "<< /PageSize [288 432] >> setpagedevice 0 1 431 { /i exch def i 432 div 0.4 1 i 432 div sub "
                  "setrgbcolor 0 i 288 1 rectfill } for /Helvetica findfont 30 scalefont setfont 0 setgray 20 380 "
                  "moveto (Label "
               << page << ") show showpage\n";
        ps.close();
        run({"/usr/bin/gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-o", (dir / "labels.pdf").string(),
             (dir / "labels.ps").string()},
            {});
        const std::string cmd = "PPD='" + kPPD + "' /usr/lib/cups/filter/pdftoraster 1 u t 1 'PageSize=4x6 "
                                "Resolution=600x600dpi ColorModel=RGBW' '" +
                                (dir / "labels.pdf").string() + "' > '" + (dir / "labels.ras").string() + "' 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) {
            fs::remove_all(dir);
            dir.clear();
            return dir;
        }
    }
    return dir;
}

void BM_Qx90PipelineOnPreparedRaster(benchmark::State& state) {
    const fs::path& dir = preparedRaster();
    if (dir.empty()) return state.SkipWithError("no rasterizer");
    for (auto _ : state) {
        if (run({QX90_PIPELINE_TOOL, "--repository", kSource + "/data/printer-info/QX90.xml", "--product", "QX90",
                 "--ppd", kPPD, "--options", kOptions, (dir / "labels.ras").string()},
                {}) != 0)
            return state.SkipWithError("qx90-pipeline failed");
    }
}

// The tool reading the raster from a pipe, as the filter reads its rasterizer's output:
// the transport's share of the difference.
void BM_Qx90PipelineThroughPipe(benchmark::State& state) {
    const fs::path& dir = preparedRaster();
    if (dir.empty()) return state.SkipWithError("no rasterizer");
    const std::string cmd = "cat '" + (dir / "labels.ras").string() + "' | '" QX90_PIPELINE_TOOL "' --repository '" +
                            kSource + "/data/printer-info/QX90.xml' --product QX90 --ppd '" + kPPD + "' --options '" +
                            kOptions + "' -";
    for (auto _ : state) {
        if (run({"/bin/sh", "-c", cmd}, {}) != 0) return state.SkipWithError("qx90-pipeline failed");
    }
}

void BM_RastrelOnPreparedRaster(benchmark::State& state) {
    const fs::path& dir = preparedRaster();
    if (dir.empty()) return state.SkipWithError("no rasterizer");
    const std::vector<std::string> env = {"ORVANE_PREFIX=" + (dir / "prefix").string(),
                                          "ORVANE_ROOT=" + (dir / "root").string(),
                                          "ORVANE_RASTREL_BODY=" RASTREL_BODY,
                                          // The rasterizer, standing in: it splices the prepared raster in.
                                          "ORVANE_RASTERIZER=" PREPARED_RASTERIZER,
                                          "PREPARED_RASTER=" + (dir / "labels.ras").string(),
                                          "PPD=" + kPPD,
                                          "PRINTER=QX90-bench",
                                          "DEVICE_URI=file:///dev/null"};
    for (auto _ : state) {
        if (run({RASTREL_PATH, "1", "user", "bench", "1", kOptions, (dir / "labels.pdf").string()}, env) != 0)
            return state.SkipWithError("Rastrel failed");
    }
}

BENCHMARK(BM_Qx90PipelineOnPreparedRaster)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_Qx90PipelineThroughPipe)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_RastrelOnPreparedRaster)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
