// SimPrinter: the simulated printer as a child process for the network bundle's tests, from
// the scenario SIMPRINTER_SCENARIO with its maker replaced, run by SIMPRINTER_PROGRAM.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Process.h"
#include "platform/foundation/PropertyList.h"

namespace network_test {

constexpr auto kSimPrinterBound = std::chrono::seconds(60);

// The simulator in a folder of its own (with a blank in its name), on free ports.
class SimPrinter {
public:
    // Blocks until the child reports its ports. An early return leaves ready_ false, so callers
    // check ready() before using a port.
    explicit SimPrinter(const std::string& manufacturer = "Orvane") {
        std::string pattern = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : "/tmp") + "/net simprinter XXXXXX";
        if (!::mkdtemp(pattern.data())) return;
        // mkdtemp fills in the X's in place. root_ is set after it succeeds, so the destructor has
        // no folder to remove otherwise.
        root_ = pattern;
        std::ifstream in(SIMPRINTER_SCENARIO);
        std::stringstream text;
        text << in.rdbuf();
        std::string scenario = text.str();
        // Moving on by the new name's length skips the text just inserted. Without that, a maker
        // such as "Orvane Labs" would be found again inside its own replacement, without end.
        for (std::size_t at = 0; (at = scenario.find("Orvane", at)) != std::string::npos; at += manufacturer.size())
            scenario.replace(at, 6, manufacturer);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the child opens it.
        std::ofstream(root_ + "/scenario.plist") << scenario;

        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        platform::process::SpawnOptions options;
        options.stdoutFd = fds[1];
        std::vector<std::string> env;
        // The inherited entry is dropped before the new one is added, since with two entries of
        // one name the child might use the first. 24 is the length of the name with its "=".
        for (char** p = environ; *p; ++p)
            if (std::strncmp(*p, "DBUS_SYSTEM_BUS_ADDRESS=", 24) != 0) env.emplace_back(*p);
        env.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + root_ + "/no-bus");  // never the machine's daemon
        options.environment = env;
        pid_ = platform::process::spawn(SIMPRINTER_PROGRAM,
                                        {"simprinter", "--scenario", root_ + "/scenario.plist", "--state",
                                         root_ + "/state", "--ports", "auto"},
                                        options)
                   .value_or(-1);
        ::close(fds[1]);
        // With the parent's write end closed, a child that exits early gives end of file, which
        // ends the loop long before the deadline.
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + kSimPrinterBound;
        while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            // Waits of one second at most, so the deadline is checked even when the child prints
            // nothing.
            if (::poll(&p, 1, 1000) <= 0) continue;
            char buffer[512];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (out.rfind("simprinter: ready", 0) != 0) return;
        const auto endpoints = platform::PropertyList::readFile(root_ + "/state/endpoints.plist");
        if (!endpoints || !endpoints->dictionary()) return;
        for (const char* key : {"IPPort", "SNMPPort"}) {
            const platform::Value* v = endpoints->dictionary()->find(key);
            ports_[key] = v ? static_cast<int>(v->toInt()) : 0;
        }
        // A missing key was stored as 0, so this needs a real SNMP port; IPPort is not checked.
        ready_ = ports_["SNMPPort"] > 0;
    }
    ~SimPrinter() {
        // The child goes first, or it could still write into the folder while it is being removed.
        stop();
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        platform::process::wait(pid_);
        pid_ = -1;
    }
    bool ready() const { return ready_; }
    int port(const char* key) { return ports_[key]; }
    // The captured job n once the device has taken it all (size bytes), or empty.
    std::string capture(int n, std::size_t size) const {
        char name[32];
        // Job 7 becomes "/job-0007.prn".
        std::snprintf(name, sizeof name, "/job-%04d.prn", n);
        const auto deadline = std::chrono::steady_clock::now() + kSimPrinterBound;
        while (std::chrono::steady_clock::now() < deadline) {
            // Opened anew each round, as the file may not exist yet or may still be growing. A
            // size of 0 returns at once, even without a file.
            std::ifstream in(root_ + "/state/captures" + name, std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            if (bytes.str().size() >= size) return bytes.str();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }

private:
    std::string root_;
    pid_t pid_ = -1;
    bool ready_ = false;
    std::map<std::string, int> ports_;
};

}  // namespace network_test

using network_test::SimPrinter;
