// The main of the bus suites: a private session bus around the program, a private
// system bus inside it (see BusTesting.h).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/Process.h"

namespace {

// Runs a test program against D-Bus buses of its own. The first run starts the same program again
// under dbus-run-session, with a variable set that tells the inner run its session bus is there.
// The inner run starts a system bus before the tests and stops it after them. The outer one waits,
// removes the temporary folder and passes on the exit status.
std::string makeTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvane-bus-XXXXXX";
    // mkdtemp() writes the final name over the X's, so it needs a writable, null-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) return "";
    return buf.data();
}

// Enough for text between tags; quotes are left alone, so the result does not suit an attribute
// value.
std::string xmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// A path as a D-Bus address value: bytes outside the optionally-escaped set become %XX.
std::string addressEscape(const std::string& s) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    // Unsigned, as isalnum() needs a non-negative value and c >> 4 must stay within the 16 digits.
    // A space becomes %20.
    for (unsigned char c : s) {
        if (std::isalnum(c) || std::strchr("-_/.\\*", c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

// Runs this program again under dbus-run-session with a session bus of its own.
int runUnderPrivateSessionBus(int argc, char** argv) {
    const std::string dir = makeTempDir();
    if (dir.empty()) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string services = dir + "/services";
    ::mkdir(services.c_str(), 0755);
    // Peers running as another user must reach the bus socket and the services.
    ::chmod(dir.c_str(), 0755);
    const std::string config = dir + "/session.conf";
    {
        // The block's end closes the stream, so the file is complete before dbus-run-session reads
        // it. The escaped address contains no &, < or > and needs no XML escaping on top.
        std::ofstream f(config);
        f << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig>\n  <type>session</type>\n  <listen>unix:dir="
          << addressEscape(dir) << "</listen>\n  <auth>EXTERNAL</auth>\n  <servicedir>" << xmlEscape(services)
          << "</servicedir>\n  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
             "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
    }
    std::vector<std::string> args = {"dbus-run-session", "--config-file=" + config, "--"};
    // argv[0] goes along too, so the inner run is this program with the same flags.
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    ::setenv("ORVANE_TEST_PRIVATE_SESSION_BUS", "1", 1);
    ::setenv("ORVANE_TEST_SERVICE_DIR", services.c_str(), 1);
    // Stays 1 when the inner run cannot be started, so that counts as a failure.
    int status = 1;
    if (auto pid = platform::process::spawn("dbus-run-session", args)) {
        status = platform::process::wait(*pid).value_or(1);
    } else {
        std::fprintf(stderr, "cannot run dbus-run-session\n");
    }
    std::error_code ec;
    // The error_code form does not throw: a folder that cannot be removed does not change the
    // result.
    std::filesystem::remove_all(dir, ec);
    return status;
}

// A private system bus for the program's lifetime.
class SystemBus : public ::testing::Environment {
public:
    // A bus that does not start is not reported here; the address variable is then left as it was.
    void SetUp() override {
        int out[2];
        if (::pipe(out) != 0) return;
        platform::process::SpawnOptions options;
        options.stdoutFd = out[1];
        const std::string config = std::string(TEST_DATA_DIR) + "/system-bus.conf";
        auto pid = platform::process::spawn(
            "dbus-daemon", {"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address"}, options);
        ::close(out[1]);
        if (!pid) {
            ::close(out[0]);
            return;
        }
        pid_ = *pid;
        // Reading up to the newline also waits until the daemon has an address to print. The write
        // end is closed on this side, so a daemon that dies ends the read instead of leaving it
        // hanging.
        std::string address;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') address += c;
        ::close(out[0]);
        if (!address.empty()) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    }
    void TearDown() override {
        // Needed because kill() with -1 would signal every process this user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
    bool listing = false;
    // Looked for before InitGoogleTest(), which takes its own flags out of argv. Listing runs no
    // tests, so it needs neither bus.
    for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    if (!listing && !std::getenv("ORVANE_TEST_PRIVATE_SESSION_BUS")) return runUnderPrivateSessionBus(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The framework takes ownership of the environment and deletes it.
    if (!listing) ::testing::AddGlobalTestEnvironment(new SystemBus);
    return RUN_ALL_TESTS();
}
