// simprinter as a program for the event plug-ins' device tests: ports it picks, a folder of
// its own, driven through simprinterctl.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/Process.h"
#include "platform/foundation/PropertyList.h"

namespace plugin_test {

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// simprinter on ports it picks, in a folder of its own.
class SimPrinter {
public:
    // Returns once the program reports ready or startup has failed. After a failure uri() is
    // empty, so check it before using the printer.
    explicit SimPrinter(const std::string& root) : root_(root) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        platform::process::SpawnOptions options;
        options.stdoutFd = fds[1];
        std::vector<std::string> env;
        // The inherited bus address is left out so that the list holds that variable once, with
        // the value added below. 24 is the length of the compared prefix, "=" included.
        for (char** p = environ; *p; ++p)
            if (std::strncmp(*p, "DBUS_SYSTEM_BUS_ADDRESS=", 24) != 0) env.emplace_back(*p);
        env.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + root_ + "/no-bus");  // never the machine's avahi
        options.environment = env;
        // A failed spawn leaves -1, which the destructor must not pass to kill: there it would
        // signal every process this user may signal.
        pid_ = platform::process::spawn(SIMPRINTER_PROGRAM,
                                        {"simprinter", "--scenario", ORVANE_SOURCE_DIR "/data/simprinter/QX90.plist",
                                         "--state", state(), "--ports", "auto"},
                                        options)
                   .value_or(-1);
        ::close(fds[1]);
        std::string out;
        // A pipe may deliver the line in pieces, such as "simpr" and then "inter: ready\n", so
        // reading goes on until a newline arrives. With the write end closed here, a program that
        // exits early ends the loop.
        while (out.find('\n') == std::string::npos) {
            pollfd p{fds[0], POLLIN, 0};
            // The 30 seconds apply to each wait, not to the whole start.
            if (::poll(&p, 1, 30000) <= 0) break;
            char buffer[512];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        // rfind at position 0 tests only for a prefix.
        if (out.rfind("simprinter: ready", 0) != 0) return;
        // The program picks its own ports, so its address is known only from this file.
        auto endpoints = platform::PropertyList::readFile(state() + "/endpoints.plist");
        if (endpoints && endpoints->dictionary())
            if (const platform::Value* u = endpoints->dictionary()->find("DeviceURI")) uri_ = u->stringOr();
    }
    ~SimPrinter() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // Reaps the process, so none outlives its SimPrinter.
            platform::process::wait(pid_);
        }
    }
    std::string state() const { return root_ + "/state"; }
    const std::string& uri() const { return uri_; }
    // True only when simprinterctl started and its wait answered 0.
    bool set(const std::string& path, const std::string& value) const {
        auto pid = platform::process::spawn(SIMPRINTERCTL_PROGRAM, {"simprinterctl", "--state", state(), "set", path, value});
        return pid && platform::process::wait(*pid) == 0;
    }
    std::string actions() const { return readFile(state() + "/actions.log"); }

    // Each word is passed as one argument, so spaces need no quoting; {"set", path, value} runs
    // the same command as set().
    bool ctl(const std::vector<std::string>& words) const {
        std::vector<std::string> argv{"simprinterctl", "--state", state()};
        argv.insert(argv.end(), words.begin(), words.end());
        auto pid = platform::process::spawn(SIMPRINTERCTL_PROGRAM, argv);
        return pid && platform::process::wait(*pid) == 0;
    }

private:
    std::string root_;
    pid_t pid_ = -1;
    std::string uri_;
};


}  // namespace plugin_test
