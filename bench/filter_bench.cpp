// The whole print filter on a prepared raster file beside qx90-pipeline on the same
// file: what the process layer (child rasterizer and pipe, operations, run loop,
// arbitrator, status lines) adds to the pipeline's own work. All run as programs,
// output to /dev/null; the filter's rasterizer hands over the prepared raster, except in the
// whole-job case, where the filter runs its real pdftoraster child beside pdftoraster alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

// CPU time (user and system, the program and the children it waited for) and the
// largest resident size of one run, so time won on a second core shows as such.
struct Usage {
    double cpuMs = 0;
    double peakMB = 0;
};

int run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, Usage* usage = nullptr) {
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
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    if (usage) {
        auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
        usage->cpuMs += ms(ru.ru_utime) + ms(ru.ru_stime);
        usage->peakMB = std::max(usage->peakMB, ru.ru_maxrss / 1024.0);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string loadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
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

void report(benchmark::State& state, const Usage& usage) {
    const double runs = static_cast<double>(state.iterations());
    if (runs == 0) return;
    state.counters["cpu_ms"] = usage.cpuMs / runs;
    state.counters["peak_MB"] = usage.peakMB;
}

std::vector<std::string> toolOnFile(const fs::path& dir) {
    return {QX90_PIPELINE_TOOL, "--repository", kSource + "/data/printer-info/QX90.xml", "--product", "QX90",
            "--ppd", kPPD, "--options", kOptions, (dir / "labels.ras").string()};
}

std::vector<std::string> filterOnJob(const fs::path& dir) {
    return {RASTREL_PATH, "1", "user", "bench", "1", kOptions, (dir / "labels.pdf").string()};
}

// The options the filter gives its rasterizer for this job.
const std::string kRasterizerOptions = kOptions + " Resolution=600x600dpi ColorModel=RGBW";

std::vector<std::string> realChildEnvironment(const fs::path& dir) {
    return {"ORVANE_PREFIX=" + (dir / "prefix").string(),
            "ORVANE_ROOT=" + (dir / "root").string(),
            "ORVANE_RASTREL_BODY=" RASTREL_BODY,
            "PPD=" + kPPD,
            "PRINTER=QX90-bench",
            "DEVICE_URI=file:///dev/null"};
}

std::vector<std::string> filterEnvironment(const fs::path& dir) {
    return {"ORVANE_PREFIX=" + (dir / "prefix").string(),
            "ORVANE_ROOT=" + (dir / "root").string(),
            "ORVANE_RASTREL_BODY=" RASTREL_BODY,
            // The rasterizer, standing in: it splices the prepared raster in.
            "ORVANE_RASTERIZER=" PREPARED_RASTERIZER,
            "PREPARED_RASTER=" + (dir / "labels.ras").string(),
            "PPD=" + kPPD,
            "PRINTER=QX90-bench",
            "DEVICE_URI=file:///dev/null"};
}

void BM_Qx90PipelineOnPreparedRaster(benchmark::State& state) {
    const fs::path& dir = preparedRaster();
    if (dir.empty()) return state.SkipWithError("no rasterizer");
    Usage usage;
    for (auto _ : state)
        if (run(toolOnFile(dir), {}, &usage) != 0) return state.SkipWithError("qx90-pipeline failed");
    report(state, usage);
}

// The tool reading the raster from a pipe, as the filter reads its rasterizer's output:
// the transport's share of the difference.
void BM_Qx90PipelineThroughPipe(benchmark::State& state) {
    const fs::path& dir = preparedRaster();
    if (dir.empty()) return state.SkipWithError("no rasterizer");
    const std::string cmd = "cat '" + (dir / "labels.ras").string() + "' | '" QX90_PIPELINE_TOOL "' --repository '" +
                            kSource + "/data/printer-info/QX90.xml' --product QX90 --ppd '" + kPPD + "' --options '" +
                            kOptions + "' -";
    Usage usage;
    for (auto _ : state)
        if (run({"/bin/sh", "-c", cmd}, {}, &usage) != 0) return state.SkipWithError("qx90-pipeline failed");
    report(state, usage);
}

void BM_RastrelOnPreparedRaster(benchmark::State& state) {
    const fs::path& dir = preparedRaster();
    if (dir.empty()) return state.SkipWithError("no rasterizer");
    Usage usage;
    for (auto _ : state)
        if (run(filterOnJob(dir), filterEnvironment(dir), &usage) != 0) return state.SkipWithError("Rastrel failed");
    report(state, usage);
}

// The tool and the filter in turns, so drift in the machine's speed hits both alike:
// the medians of each and what the filter adds to the tool, in per cent.
void BM_FilterAgainstToolInTurns(benchmark::State& state) {
    const fs::path& dir = preparedRaster();
    if (dir.empty()) return state.SkipWithError("no rasterizer");
    std::vector<double> tool, filter;
    auto timed = [](const std::vector<std::string>& argv, const std::vector<std::string>& env, std::vector<double>& into) {
        const auto start = std::chrono::steady_clock::now();
        const int rc = run(argv, env);
        into.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        return rc == 0;
    };
    for (auto _ : state) {
        if (!timed(toolOnFile(dir), {}, tool)) return state.SkipWithError("qx90-pipeline failed");
        if (!timed(filterOnJob(dir), filterEnvironment(dir), filter)) return state.SkipWithError("Rastrel failed");
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double t = median(tool), f = median(filter);
    state.counters["tool_ms"] = t;
    state.counters["filter_ms"] = f;
    state.counters["added_pct"] = t > 0 ? (f / t - 1) * 100 : 0;
    state.SetLabel("load average " + loadAverage());
}

// The whole job as a user's queue runs it: the filter with its real pdftoraster child, beside
// pdftoraster alone with the filter's options (output to /dev/null) and pdftoraster piped
// into cat, in rotating turns. Counters: each median and the medians of the per-round ratios.
void BM_WholeJobWithRealRasterizerInTurns(benchmark::State& state) {
    const fs::path& dir = preparedRaster();
    if (dir.empty()) return state.SkipWithError("no rasterizer");
    const std::string pdf = (dir / "labels.pdf").string();
    const std::string alone = "PPD='" + kPPD + "' exec /usr/lib/cups/filter/pdftoraster 1 u t 1 '" + kRasterizerOptions +
                              "' '" + pdf + "' 2>/dev/null";
    const std::string piped = "PPD='" + kPPD + "' /usr/lib/cups/filter/pdftoraster 1 u t 1 '" + kRasterizerOptions +
                              "' '" + pdf + "' 2>/dev/null | cat";
    std::vector<double> times[3], vsAlone, vsPipe;
    auto timed = [](const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        const auto start = std::chrono::steady_clock::now();
        const int rc = run(argv, env);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return rc == 0 ? ms : -1.0;
    };
    int round = 0;
    for (auto _ : state) {
        double t[3];
        for (int k = 0; k < 3; ++k) {
            const int which = (round + k) % 3;
            if (which == 0) t[0] = timed({"/bin/sh", "-c", alone}, {});
            else if (which == 1) t[1] = timed({"/bin/sh", "-c", piped}, {});
            else t[2] = timed(filterOnJob(dir), realChildEnvironment(dir));
        }
        if (t[0] < 0 || t[1] < 0 || t[2] < 0) return state.SkipWithError("a run failed");
        for (int k = 0; k < 3; ++k) times[k].push_back(t[k]);
        vsAlone.push_back(t[2] / t[0]);
        vsPipe.push_back(t[2] / t[1]);
        ++round;
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    state.counters["rasterizer_ms"] = median(times[0]);
    state.counters["rasterizer_cat_ms"] = median(times[1]);
    state.counters["filter_ms"] = median(times[2]);
    state.counters["vs_rasterizer"] = median(vsAlone);
    state.counters["vs_rasterizer_cat"] = median(vsPipe);
    state.SetLabel("load average " + loadAverage());
}

BENCHMARK(BM_Qx90PipelineOnPreparedRaster)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_Qx90PipelineThroughPipe)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_RastrelOnPreparedRaster)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_FilterAgainstToolInTurns)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);
BENCHMARK(BM_WholeJobWithRealRasterizerInTurns)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);

}  // namespace

BENCHMARK_MAIN();
