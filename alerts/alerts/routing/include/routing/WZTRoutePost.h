// WZTRoutePost: one HTTPS exchange (a POST, or a GET) through libcurl's multi interface, its sockets and timer as
// sources of the main run loop.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace platform {
class FdSource;
class Timer;
}

// Largest body read; a longer answer fails the request.
inline constexpr std::size_t kWZTRouteMaxBody = 1u << 20;

// Contract:
// - Main thread; every callback arrives on the main run loop (common modes).
// - TLS verification is always on (peer and host); caFile, when given, replaces the system's
//   trust store. Only https, no redirects.
// - onStatus runs once when the status line and headers have arrived; answering false ends the
//   transfer (no onDone). onDone runs once with the body or an error. cancel() ends everything,
//   calling nothing; so does destruction.
class WZTRoutePost : public std::enable_shared_from_this<WZTRoutePost> {
public:
    struct Result {
        std::string body;
        std::string error;     // empty on success
        long status = 0;       // the final answer's HTTP status
        std::string finalURL;  // after redirects
    };
    using StatusHandler = std::function<bool(long status)>;
    using DoneHandler = std::function<void(const Result& result)>;

    // method "POST" (body sent) or "GET"; followRedirects: up to 5, https only.
    [[nodiscard]] static std::shared_ptr<WZTRoutePost> create(std::string url, std::string body, std::string contentType,
                                                              std::string caFile, std::string method = "POST",
                                                              bool followRedirects = false);
    ~WZTRoutePost();
    WZTRoutePost(const WZTRoutePost&) = delete;
    WZTRoutePost& operator=(const WZTRoutePost&) = delete;

    bool start(StatusHandler onStatus, DoneHandler onDone, std::string* error = nullptr);
    void cancel();

private:
    WZTRoutePost(std::string url, std::string body, std::string contentType, std::string caFile, std::string method,
                 bool followRedirects);
    void teardown();
    void onSocket(int fd, int what);
    void onTimeout(long ms);
    void drive(int fd, int mask);
    void finishIfDone();
    static std::size_t writeCallback(char* data, std::size_t size, std::size_t count, void* user);
    static std::size_t headerCallback(char* data, std::size_t size, std::size_t count, void* user);
    static int socketCallback(void* easy, int fd, int what, void* user, void* socketp);
    static int timerCallback(void* multi, long ms, void* user);

    std::string url_, body_, contentType_, caFile_, method_;
    bool followRedirects_ = false;
    void* multi_ = nullptr;
    void* easy_ = nullptr;
    void* headers_ = nullptr;
    bool running_ = false;
    bool statusSeen_ = false;
    bool refused_ = false;   // the status handler ended it
    bool tooLong_ = false;
    bool inCallback_ = false;  // inside curl_multi_socket_action
    bool cancelled_ = false;   // cancelled from inside it
    std::string answer_;
    char errorBuffer_[256] = {};
    StatusHandler onStatus_;
    DoneHandler onDone_;
    std::map<int, std::shared_ptr<platform::FdSource>> sockets_;
    std::shared_ptr<platform::Timer> timer_;
};
