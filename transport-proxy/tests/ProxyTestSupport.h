// Shared pieces of the transport-proxy tests: a private runtime folder, a recording
// delegate, a run-loop pump and socket-pair records the in-process service finds.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/channels/ADMDuplexDataChannel.h"
#include "platform/foundation/RunLoop.h"

namespace proxytest {

// The Relaybox processes serving folder as their runtime folder, found by their environment.
inline std::vector<pid_t> relayboxesServing(const std::string& folder) {
    std::vector<pid_t> found;
    // Compared with a whole environment entry below, so a folder whose name merely begins with
    // this one does not match.
    const std::string wanted = "XDG_RUNTIME_DIR=" + folder;
    // With an error code the iterator does not throw on failure to open /proc; it is simply at its
    // end and the result is empty.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename();
        // Only the entries of /proc whose names are all digits are processes.
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        // A process that ended since the listing has no readable comm and is skipped here.
        if (!std::getline(comm, name) || name != "Relaybox") continue;
        std::ifstream environ(entry.path() / "environ");
        std::stringstream all;
        all << environ.rdbuf();
        std::string item;
        // Entries in environ are separated by zero bytes, not newlines. A process whose
        // environment cannot be read yields no entries and so is not found.
        while (std::getline(all, item, '\0'))
            if (item == wanted) found.push_back(static_cast<pid_t>(std::stol(pid)));
    }
    return found;
}

// A runtime folder of the test's own, set as XDG_RUNTIME_DIR for the whole program, and
// removed when the program ends (after the Relaybox serving it, which would otherwise
// linger for its idle time).
inline std::string privateRuntimeDir() {
    struct Folder {
        std::string path;
        Folder() {
            char pattern[] = "/tmp/orvane proxy XXXXXX";
            const char* made = ::mkdtemp(pattern);
            // If mkdtemp fails the path stays empty, and callers are expected to check for that.
            path = made ? made : "";
            ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
        }
        ~Folder() {
            if (path.empty()) return;
            // The processes are found by this folder's path, so a Relaybox serving another runtime
            // folder is left running.
            for (const pid_t pid : relayboxesServing(path)) ::kill(pid, SIGTERM);
            std::error_code ec;
            // The error code form is used because an exception leaving a destructor would end the
            // program.
            std::filesystem::remove_all(path, ec);
        }
    };
    // Made on the first call and shared by all later ones; being static, it is destroyed at normal
    // program exit.
    static const Folder folder;
    return folder.path;
}

// Returns true as soon as done holds and false once the time is up. The condition is tested before
// the deadline, so even with 0 seconds it is checked once.
inline bool runUntil(const std::function<bool()>& done, double seconds = 20.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    auto loop = platform::RunLoop::current();
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Runs the calling thread's loop in slices of at most 10 ms, so a condition made true by
        // another thread is noticed soon.
        loop->runMode(platform::kDefaultRunLoopMode, 0.01);
    }
    return true;
}

inline void sendAll(int fd, const platform::Data& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        // Gives up silently on an error, so a caller learns of a short send only from what the
        // other end receives.
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

inline platform::Data bytes(std::size_t count, std::uint8_t seed = 1) {
    platform::Data data(count);
    // Values wrap at 256. With seed 1 they run 1, 8, 15, and byte 37 is 260 - 256 = 4. Another
    // seed changes every byte.
    for (std::size_t i = 0; i < count; ++i) data[i] = static_cast<std::uint8_t>(seed + i * 7);
    return data;
}

inline std::size_t threadCount() {
    std::size_t n = 0;
    // Linux lists each thread of the process as a folder here, the calling thread included.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.is_directory() ? 1 : 0;
    return n;
}

inline long long code(const platform::Dictionary& record, std::string_view key = "DMErrorCode") {
    const platform::Value* v = record.find(key);
    // A missing key gives -1, the same value handed to toInt as its fallback.
    return v ? v->toInt(-1) : -1;
}

// Records every delegate call in order; thread-safe.
class RecordingDelegate : public ADMDuplexDataChannelDelegate {
public:
    void dataChannelDidReadDataBlock(const std::shared_ptr<ADMDuplexDataChannel>&,
                                     const std::shared_ptr<const platform::Data>& block) override {
        std::lock_guard guard(lock);
        events.push_back("block");
        // Blocks are appended in the order they arrive, so received can be compared with the whole
        // sent stream however it was split.
        received.insert(received.end(), block->begin(), block->end());
    }
    void dataChannelDidWriteDataBlockOfLength(const std::shared_ptr<ADMDuplexDataChannel>&, std::uint64_t n) override {
        std::lock_guard guard(lock);
        events.push_back("wrote");
        written += n;
    }
    void dataChannelDidFinishReadData(const std::shared_ptr<ADMDuplexDataChannel>&) override { note("finishRead"); }
    void dataChannelDidFinishWriteData(const std::shared_ptr<ADMDuplexDataChannel>&) override { note("finishWrite"); }
    void dataChannelDidFailWithError(const std::shared_ptr<ADMDuplexDataChannel>&,
                                     const platform::Dictionary& error) override {
        std::lock_guard guard(lock);
        events.push_back("fail");
        failures.push_back(error);
    }
    // Takes the lock itself, as note does. The mutex is not recursive, so neither may be called by
    // code that already holds it.
    std::size_t count(const std::string& event) {
        std::lock_guard guard(lock);
        std::size_t n = 0;
        for (const auto& e : events) n += e == event ? 1 : 0;
        return n;
    }
    void note(const char* event) {
        std::lock_guard guard(lock);
        events.push_back(event);
    }

    // Guards all the fields below. Tests that read them directly while callbacks may still come
    // must hold it.
    std::mutex lock;
    std::vector<std::string> events;
    std::vector<platform::Dictionary> failures;
    platform::Data received;
    std::uint64_t written = 0;
};

}  // namespace proxytest
