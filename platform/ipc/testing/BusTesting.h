// platform::ipc_testing: private buses and peer processes for the bus test suites.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::ipc_testing {

// Contract of the suites' main (BusTestMain.cpp), which every "dbus" test program links:
// - The program re-runs itself under dbus-run-session with a generated configuration,
//   so it has a session bus of its own whose activation folder is serviceDir().
// - Inside, it starts a private system bus (dbus-daemon with tests/data/system-bus.conf),
//   puts its address in DBUS_SYSTEM_BUS_ADDRESS and stops it by pid when the tests end.
// Nothing touches the machine's own buses.

// Folder of .service files the private session bus activates from.
std::string serviceDir();
// Asks the session bus to re-read its activation folder.
void reloadBusConfig();

// Runs the main run loop (main thread only) until pred() holds or seconds pass;
// answers pred().
bool runMainLoopUntil(const std::function<bool()>& pred, double seconds = 20.0);

// A child process with its stdin and stdout on pipes.
class PeerProcess {
public:
    PeerProcess() = default;
    PeerProcess(PeerProcess&& other) noexcept;
    PeerProcess& operator=(PeerProcess&& other) noexcept;
    PeerProcess(const PeerProcess&) = delete;
    ~PeerProcess();  // kills a peer still running and reaps it

    // Starts argv; with asUser set, through setpriv as that uid and gid (no groups).
    // extraEnv entries ("K=V") are added to ours.
    static PeerProcess start(const std::vector<std::string>& argv, std::optional<uid_t> asUser = std::nullopt,
                             const std::vector<std::string>& extraEnv = {});

    pid_t pid() const { return pid_; }
    bool valid() const { return pid_ > 0; }
    // One line of output without its newline, or nullopt at end of output or after seconds.
    std::optional<std::string> readLine(double seconds = 20.0);
    void writeLine(const std::string& line);
    void closeInput();
    void kill(int signo);
    // Waits for the end: exit status, 128 + signal; nullopt when it did not end in time.
    std::optional<int> wait(double seconds = 20.0);

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buffer_;
};

// The test peer program (ipc-test-peer) built beside the suites.
std::string peerProgram();

// The peer and its libraries copied into a folder every user can read (the build
// tree may sit in a home only its owner enters). Returns the program's path and the
// environment entry that finds the libraries; empty on failure. Removed at exit.
struct PortablePeer {
    std::string program;
    std::string libraryPathEntry;  // "LD_LIBRARY_PATH=..."
};
PortablePeer portablePeer();

}  // namespace platform::ipc_testing
