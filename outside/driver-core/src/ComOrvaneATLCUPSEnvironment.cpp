/*
 * Turns the command line and environment variables of a CUPS filter into one object holding the
 * job's id, user, title, copies, options and paths. The factories all end in the one that takes
 * explicit arguments and variables, which validates them and fills the fields. The input file and
 * the PPD are opened later, on first request, and then kept.
 */
#include "outside/driver-core/ComOrvaneATLCUPSEnvironment.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>

#include "outside/driver-core/ComOrvaneATLPPDFile.h"

extern char** environ;

namespace {

platform::Error envError(long long code, std::string text) {
    return platform::Error::withDescription(std::string(kTLCUPSEnvironmentErrorDomain), code, std::move(text));
}

// Accepts nothing but a complete decimal number: "12a", " 12" and "+12" fail. On failure the
// target keeps its old value.
bool parseInt(const std::string& s, int* out) {
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return false;
    *out = v;
    return true;
}

}  // namespace

ComOrvaneATLCUPSEnvironment::~ComOrvaneATLCUPSEnvironment() {
    // Descriptors 0 to 2 belong to the process, and negative values mean that nothing was opened.
    if (inputFD_ > 2) ::close(inputFD_);
}

std::shared_ptr<ComOrvaneATLCUPSEnvironment> ComOrvaneATLCUPSEnvironment::environmentWithArguments(
    std::vector<std::string> arguments, Environment environment, platform::Error* error) {
    // The program name counts as the first argument, so five or six real ones are expected.
    if (arguments.size() != 6 && arguments.size() != 7) {
        platform::setError(error, envError(1, "usage: filter job-id user title copies options [file]"));
        return nullptr;
    }
    std::shared_ptr<ComOrvaneATLCUPSEnvironment> env(new ComOrvaneATLCUPSEnvironment());
    if (!parseInt(arguments[1], &env->jobID_) || env->jobID_ < 0) {
        platform::setError(error, envError(2, "job id is not a number: " + arguments[1]));
        return nullptr;
    }
    env->user_ = arguments[2];
    env->title_ = arguments[3];
    // Unlike a bad job id, a bad copy count is no error and falls back to one copy.
    if (!parseInt(arguments[4], &env->copies_) || env->copies_ < 1) env->copies_ = 1;
    env->options_ = std::make_shared<outside::CUPSOptions>(outside::CUPSOptions::parse(arguments[5]));
    if (arguments.size() == 7) env->inputFile_ = arguments[6];
    // The vector is moved only after its entries have been read above.
    env->arguments_ = std::move(arguments);
    // Must precede the lookups below, since environmentValue searches environment_.
    env->environment_ = std::move(environment);
    env->ppdPath_ = env->environmentValue("PPD");
    env->queue_ = env->environmentValue("PRINTER");
    env->deviceURI_ = env->environmentValue("DEVICE_URI");
    env->time_ = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return env;
}

std::shared_ptr<ComOrvaneATLCUPSEnvironment> ComOrvaneATLCUPSEnvironment::environmentWithArguments(
    std::vector<std::string> arguments, platform::Error* error) {
    Environment vars;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        // Splits at the first equals sign, so A=b=c gives the name A and the value b=c.
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        vars.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    return environmentWithArguments(std::move(arguments), std::move(vars), error);
}

std::shared_ptr<ComOrvaneATLCUPSEnvironment> ComOrvaneATLCUPSEnvironment::environmentWithPPDFile(
    std::string_view ppdPath, int jobID, std::string_view title, std::string_view options, platform::Error* error) {
    Environment vars{{"PPD", std::string(ppdPath)}, {"PRINTER", "QX90"}};
    // Six entries without a file name, so the resulting job reads from standard input.
    return environmentWithArguments({"Rastrel", std::to_string(jobID), "user", std::string(title), "1",
                                     std::string(options)},
                                    std::move(vars), error);
}

// An unset variable and an empty one look the same to callers.
std::string ComOrvaneATLCUPSEnvironment::environmentValue(std::string_view name) const {
    auto it = environment_.find(name);
    return it == environment_.end() ? std::string() : it->second;
}

int ComOrvaneATLCUPSEnvironment::inputFileDescriptor() {
    // The value -2 means not opened yet. A failed open stores -1, which is returned from then on
    // without another attempt.
    if (inputFD_ != -2) return inputFD_;
    if (inputFile_.empty()) {
        inputFD_ = 0;
    } else {
        // Close-on-exec keeps the descriptor from leaking into programs started later.
        inputFD_ = ::open(inputFile_.c_str(), O_RDONLY | O_CLOEXEC);
    }
    return inputFD_;
}

std::shared_ptr<ComOrvaneATLPPDFile> ComOrvaneATLCUPSEnvironment::ppdFile() {
    // A failed load leaves ppd_ null, so the next call tries again.
    if (!ppd_ && !ppdPath_.empty()) ppd_ = ComOrvaneATLPPDFile::PPDFileWithPath(ppdPath_);
    return ppd_;
}

bool ComOrvaneATLCUPSEnvironment::acceptsStatusReasons() const { return !environmentValue("CUPS_SERVERROOT").empty(); }

std::string ComOrvaneATLCUPSEnvironment::temporaryFilePath() {
    static std::atomic<unsigned> counter{0};
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = (tmp && *tmp) ? tmp : "/tmp";
    while (true) {
        std::string path = dir + "/orvane-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        if (::access(path.c_str(), F_OK) != 0) return path;
    }
}
