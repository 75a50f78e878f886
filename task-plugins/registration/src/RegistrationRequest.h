// WZTRegistrationRequest: one HTTPS POST of the registration form, driven by the main run loop.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace platform {
class FdSource;
class Timer;
}

// Contract:
// - Made, started, cancelled and destroyed on the main thread. libcurl's multi interface does
//   the transfer; its sockets and its timer are sources of RunLoop::main() in the common modes,
//   so the request moves on while Qt (or any main-loop runner) serves that loop. No thread.
// - Only https:// addresses are fetched, with peer and host verification on; the optional CA
//   file replaces the system's trust store for a private CA.
// - The answer's body is kept up to kWZTRegistrationMaxAnswer bytes; the rest is read and dropped.
// - completion runs once, from the main loop, after the transfer ends, unless cancel() (or the
//   destructor) came first: after cancel nothing is called, not even for a transfer that had
//   already finished inside libcurl.
class WZTRegistrationRequest : public std::enable_shared_from_this<WZTRegistrationRequest> {
public:
    struct Result {
        long status = 0;     // the HTTP status; 0 when no answer arrived
        std::string error;   // empty on an answer; else why the transfer failed
        std::string body;    // the answer, at most kWZTRegistrationMaxAnswer bytes
    };
    using Completion = std::function<void(const Result& result)>;

    static constexpr std::size_t kWZTRegistrationMaxAnswer = 64 * 1024;

    // A request that posts body with the form content type to url. Nothing is sent until start.
    [[nodiscard]] static std::shared_ptr<WZTRegistrationRequest> create(std::string url, std::string body,
                                                                        std::string caFile);
    ~WZTRegistrationRequest();
    WZTRegistrationRequest(const WZTRegistrationRequest&) = delete;
    WZTRegistrationRequest& operator=(const WZTRegistrationRequest&) = delete;

    // Starts the transfer; false (and no completion) when libcurl refuses it at once, with the
    // reason in *error.
    [[nodiscard]] bool start(Completion completion, std::string* error = nullptr);
    // Stops the transfer and drops the completion. Idempotent.
    void cancel();
    bool isRunning() const { return running_; }

private:
    WZTRegistrationRequest(std::string url, std::string body, std::string caFile);
    static int socketCallback(void* easy, int fd, int what, void* user, void* socketData);
    static int timerCallback(void* multi, long timeoutMs, void* user);
    static std::size_t writeCallback(char* data, std::size_t size, std::size_t count, void* user);
    void onSocket(int fd, int what);
    void onTimeout(long timeoutMs);
    void drive(int fd, int eventMask);
    void finishIfDone();
    void teardown();

    std::string url_, body_, caFile_;
    void* multi_ = nullptr;  // CURLM*
    void* easy_ = nullptr;   // CURL*
    void* headers_ = nullptr;  // curl_slist*
    char errorBuffer_[256] = {};
    std::string answer_;
    bool running_ = false;
    Completion completion_;
    std::map<int, std::shared_ptr<platform::FdSource>> sockets_;  // libcurl's sockets, by descriptor
    std::shared_ptr<platform::Timer> timer_;                      // libcurl's time-out
};
