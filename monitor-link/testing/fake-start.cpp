// A stand-in for the agent's "start" in the monitor-link suites. Environment:
//   DMM_FAKE_START_LOG   file that gets "start" per run and "host <pid>" per launched host
//   DMM_FAKE_START_MODE  "launch" (default): start DMM_FAKE_HOST for DMM_FAKE_USER, detached,
//                        output to DMM_FAKE_HOST_LOG, wait for its "ready" and exit 0;
//                        "silent": exit 0 and start nothing; "fail": exit 1
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/foundation/Process.h"

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

void appendLine(const std::string& path, const std::string& line) {
    if (path.empty()) return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string s = line + "\n";
    [[maybe_unused]] ssize_t n = ::write(fd, s.data(), s.size());
    ::close(fd);
}

bool logHas(const std::string& path, const std::string& needle, std::size_t from) {
    std::ifstream f(path);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return all.size() > from && all.find(needle, from) != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]) != "start") return 2;
    const std::string log = env("DMM_FAKE_START_LOG");
    appendLine(log, "start");
    const std::string mode = env("DMM_FAKE_START_MODE");
    if (mode == "fail") return 1;
    if (mode == "silent") return 0;

    const std::string hostLog = env("DMM_FAKE_HOST_LOG");
    std::size_t from = 0;
    {
        std::ifstream f(hostLog, std::ios::ate);
        if (f) from = static_cast<std::size_t>(f.tellg());
    }
    const int out = ::open(hostLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    platform::process::SpawnOptions options;
    options.stdoutFd = out;
    options.newProcessGroup = true;
    const std::string host = env("DMM_FAKE_HOST");
    auto pid = platform::process::spawn(host, {host, env("DMM_FAKE_USER")}, options);
    if (out >= 0) ::close(out);
    if (!pid) return 1;
    appendLine(log, "host " + std::to_string(*pid));
    // Like a login item's start job: done once the agent serves or has given up.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (logHas(hostLog, "ready", from)) return 0;
        int status = 0;
        if (::waitpid(*pid, &status, WNOHANG) == *pid) return 0;  // gave up (the name was taken)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}
