// The alerts program from its activation for a launch URL of an unknown event to its exit,
// beside a bare Qt program that serves OpenURL on the same launch-request layer and quits.
// Re-runs itself under dbus-run-session with both programs as activatable services.
// usage: alerts_start ALERTS_PROGRAM [benchmark options]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>

#include "InterleavedMain.h"
#include "platform/gui/Application.h"
#include "platform/ipc/LaunchRequest.h"

namespace fs = std::filesystem;

namespace {

// Opens a URL on a bus name, which makes the bus start the program, and times it until the
// program's wrapper script has noted its exit. The executable plays three roles: started by hand
// it writes the service files and runs itself again under a private session bus; with
// ALERTS_BENCH_WORK set it runs the benchmarks; with --bare it is the baseline the bus starts. The
// scripts report back through one .exits file per name in the work folder, with one line for each
// finished process.
constexpr const char* kAlertsName = "com.orvane.events.orvanealerts";
constexpr const char* kBareName = "com.orvane.bench.bareqt";
constexpr const char* kURL = "vyevent://localhost/com.orvane.devicemonitor.action.alert.popup?event-id=no-such-event";

// Needs ALERTS_BENCH_WORK to be set, since a string cannot be built from null; main sets it before
// the first writeService.
std::string work() { return std::getenv("ALERTS_BENCH_WORK"); }

// A file that does not exist yet has no lines, so the count before the first launch is 0.
std::size_t exits(const std::string& name) {
    std::ifstream in(work() + "/" + name + ".exits");
    std::size_t n = 0;
    std::string line;
    while (std::getline(in, line)) ++n;
    return n;
}

void activateAndWait(benchmark::State& state, const char* busName) {
    for (auto _ : state) {
        // Read before the launch, because the program may already have ended by the time openURL
        // returns.
        std::size_t before = exits(busName);
        platform::Error error;
        if (!platform::LaunchRequestClient::openURL(busName, kURL, &error)) {
            state.SkipWithError(error.localizedDescription().c_str());
            return;
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (exits(busName) == before) {
            if (std::chrono::steady_clock::now() > deadline) {
                state.SkipWithError("the program did not end");
                return;
            }
            // The polling step adds at least 0.5 ms to the resolution of each launch, for both
            // programs alike.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
}

void BM_AlertsProgram(benchmark::State& state) { activateAndWait(state, kAlertsName); }
void BM_BareQtProgram(benchmark::State& state) { activateAndWait(state, kBareName); }
// Real time is used because the work happens in other processes, whose CPU time this one would not
// show.
BENCHMARK(BM_AlertsProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(7);
BENCHMARK(BM_BareQtProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(7);

// The baseline: the same launch-request server in a Qt program that quits on the first URL.
int bare(int argc, char** argv) {
    platform::gui::Application app(argc, argv);
    platform::LaunchRequestServer::Handlers handlers;
    // Declared ahead of the handler, which captures it by reference and runs only after it has
    // been filled and started.
    std::unique_ptr<platform::LaunchRequestServer> server;
    // As the alerts program does: answer the call, then release the name and quit.
    handlers.openURL = [&](const std::string&) {
        QMetaObject::invokeMethod(
            app.qtApplication(),
            [&] {
                // Runs from the event loop, when the handler has returned, so the server is not
                // stopped from inside its own call.
                server->stop();
                QCoreApplication::quit();
            },
            Qt::QueuedConnection);
    };
    server = std::make_unique<platform::LaunchRequestServer>(kBareName, handlers);
    if (!server->start()) return 1;
    return app.exec();
}

void writeService(const std::string& dir, const std::string& name, const std::string& command) {
    std::string script = work() + "/" + name + ".sh";
    // The shell stays as the parent of the command, so the echo runs only after it has ended and
    // adds one line with its exit status.
    std::ofstream(script) << "#!/bin/sh\nexport QT_QPA_PLATFORM=offscreen\nunset DISPLAY\n" << command
                          << "\necho $? >>\"" << work() << "/" << name << ".exits\"\n";
    // The script's path is quoted because the work folder's name has blanks.
    std::ofstream(dir + "/" + name + ".service") << "[D-BUS Service]\nName=" << name << "\nExec=/bin/sh \"" << script
                                                 << "\"\n";
}

// A quote inside the text closes the string, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
std::string shellQuoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
    // Tested first, because the baseline may inherit ALERTS_BENCH_WORK from the bus and would
    // otherwise run the benchmarks.
    if (argc >= 2 && std::string(argv[1]) == "--bare") return bare(argc, argv);
    if (!std::getenv("ALERTS_BENCH_WORK")) {
        if (argc < 2) {
            std::fprintf(stderr, "usage: alerts_start ALERTS_PROGRAM [benchmark options]\n");
            return 2;
        }
        char tmpl[] = "/tmp/alerts start XXXXXX";
        if (!::mkdtemp(tmpl)) return 1;
        std::string dir = tmpl;
        fs::create_directories(dir + "/share/dbus-1/services");
        fs::create_directories(dir + "/run");
        fs::permissions(dir + "/run", fs::perms::owner_all);
        ::setenv("ALERTS_BENCH_WORK", dir.c_str(), 1);
        // Resolved here because in the service's shell /proc/self/exe would name another program.
        std::string self = fs::canonical("/proc/self/exe").string();
        std::string services = dir + "/share/dbus-1/services";
        writeService(services, kAlertsName, shellQuoted(fs::absolute(argv[1]).string()));
        writeService(services, kBareName, shellQuoted(self) + " --bare");
        // The bus looks for services in these folders; the new one goes first and the usual ones
        // stay.
        std::string dataDirs = dir + "/share:" + (std::getenv("XDG_DATA_DIRS") ? std::getenv("XDG_DATA_DIRS") : "/usr/share");
        ::setenv("XDG_DATA_DIRS", dataDirs.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
        std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--"), self.data()};
        // Starts at 2: the alerts program's path is already in its service script, and the rest
        // are benchmark options.
        for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execvp("dbus-run-session", args.data());
        // Reached only if execvp failed, as success replaces this process.
        std::perror("dbus-run-session");
        return 1;
    }
    return runInterleavedBenchmarks(argc, argv);
}
