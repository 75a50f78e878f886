// The filter's entry point and its two modes.
#include "raster-filter/process/ARDFilterModes.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <thread>

#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "raster-filter/process/ARDDiagnostics.h"

// Picks one of two modes from the argument count and, in the shorter form, runs the auto-setup
// tool as a child process. The main thread turns a run loop that wakes for SIGTERM or for the end
// of the child, and the child's status becomes the exit code. A helper thread waits for that end
// and signals the loop, but leaves collecting the child to the main thread.
extern char** environ;

namespace {
double gGracePeriod = kRDAutoSetupGracePeriod;
}

int RDFilterMain(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    switch (argc) {
        case 6:
        case 7: return ARDRasterFilterMode::run(arguments);
        case 3:
        case 4: return ARDAutoSetupToolMode::run(arguments);
        default: {
            // As CUPS filters do: say what is wrong, show the usage, fail.
            std::string name = argc > 0 && argv[0] ? argv[0] : "Rastrel";
            if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
            LogFormat("ERROR: ", "%s: wrong number of arguments (%d); expected 5 or 6", name.c_str(),
                      argc > 0 ? argc - 1 : 0);
            LogFormat("", "Usage: %s job-id user title copies options [file]", name.c_str());
            return 1;
        }
    }
}

// ---- auto-setup mode ----

void ARDAutoSetupToolMode::setGracePeriod(double seconds) { gGracePeriod = seconds; }

std::string ARDAutoSetupToolMode::autoSetupToolPath() {
    if (const char* p = getenv(kRDAutoSetupToolEnvironment); p && *p) return p;
    return platform::paths::libexec() + "/autosetup.tool/Contents/Linux/autosetup";
}

std::shared_ptr<ARDFilterTask> ARDAutoSetupToolMode::autosetupToolTaskWithArguments(
    const std::vector<std::string>& arguments) {
    if (arguments.size() != 3 && arguments.size() != 4) return nullptr;
    const std::string path = autoSetupToolPath();
    if (path.empty()) return nullptr;
    // The child's argv[0] becomes the tool's path and the rest passes through: {"x", "a", "b"}
    // turns into {path, "a", "b"}.
    std::vector<std::string> toolArguments{path};
    toolArguments.insert(toolArguments.end(), arguments.begin() + 1, arguments.end());
    ARDFilterTask::Environment env;
    for (char** e = environ; e && *e; ++e) {
        // Only the first '=' splits an entry, so "A=b=c" gives A and "b=c"; an entry without '='
        // is dropped.
        const char* eq = std::strchr(*e, '=');
        if (eq) env.emplace_back(std::string(*e, static_cast<size_t>(eq - *e)), std::string(eq + 1));
    }
    // The standard descriptors are lent with false, so closing these handles leaves this process's
    // own 0, 1 and 2 open.
    return ARDFilterTask::taskWithPath(path, std::move(toolArguments), std::move(env),
                                       ARDTaskHandle{nullptr, ARDFileHandle::handleWithDescriptor(0, false)},
                                       ARDTaskHandle{nullptr, ARDFileHandle::handleWithDescriptor(1, false)},
                                       ARDTaskHandle{nullptr, ARDFileHandle::handleWithDescriptor(2, false)});
}

void ARDAutoSetupToolMode::signalObserver(ARDSignalObserver& observer, int) {
    if (observer.autoSetupToolTask) observer.autoSetupToolTask->terminate();
    observer.signalObservedFlag = true;
}

int ARDAutoSetupToolMode::run(const std::vector<std::string>& arguments) {
    auto task = autosetupToolTaskWithArguments(arguments);
    if (!task) return 1;
    auto loop = platform::RunLoop::current();
    ARDAutoSetupToolMode delegate;
    auto observer = ARDSignalObserver::signalObserver();
    observer->setDelegate(&delegate);
    observer->scheduleInRunLoop(loop, kRDAutoSetupToolMode);
    observer->autoSetupToolTask = task;
    // Exists only to wake the run loop when the tool ends.
    auto termination = platform::CustomSource::create([] {});
    loop->addSource(termination, kRDAutoSetupToolMode);

    auto cleanup = [&] {
        // The delegate lives on run()'s stack, so the observer has to let go of it before run()
        // returns.
        observer->setDelegate(nullptr);
        observer->stopObservingSignal(SIGTERM);
        observer->removeFromRunLoop(loop, kRDAutoSetupToolMode);
        observer->invalidate();
        termination->invalidate();
    };
    // Observing starts before the launch, so a SIGTERM arriving just after the child starts is not
    // missed; if observing fails, nothing is launched.
    if (!observer->startObservingSignal(SIGTERM) || !task->launch()) {
        cleanup();
        return 1;
    }
    // Wait for the exit without collecting it, so the main thread alone owns the status.
    const pid_t pid = task->processIdentifier();
    std::thread([pid, termination] {
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        termination->signal();
    }).detach();

    auto running = [&] {
        // Despite its name, waitUntilExit() makes one non-blocking attempt to collect the child,
        // so each loop turn can afford it.
        task->waitUntilExit();
        return !task->hasExited();
    };
    while (running() && !observer->signalObservedFlag)
        loop->runMode(kRDAutoSetupToolMode, platform::kDistantFuture, true);
    if (observer->signalObservedFlag && running()) {
        task->terminate();
        // After SIGTERM the tool has the grace period to end by itself. The deadline also bounds
        // each run loop turn, so a silent child cannot hold the loop past it.
        const auto deadline = platform::Clock::now() + platform::secondsToDuration(gGracePeriod);
        while (running() && platform::Clock::now() < deadline)
            loop->runMode(kRDAutoSetupToolMode, deadline, true);
        if (running()) {
            task->kill(SIGKILL);
            task->waitForExit(std::chrono::seconds(5));
        }
    }
    // An observed SIGTERM gives 1 even if the tool then ended with 0, and so does a child that was
    // never collected.
    const int result = (observer->signalObservedFlag || !task->hasExited()) ? 1 : task->terminationStatus();
    cleanup();
    return result;
}
