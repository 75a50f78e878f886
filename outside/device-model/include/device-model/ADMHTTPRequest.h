// ADMHTTPRequest: one HTTP exchange with a device on libcurl, synchronous or answered on a run loop.
//
// Contract:
// - perform() runs the exchange on the calling thread and returns when it ends, fails, is
//   cancelled or reaches the time-out. Answers are capped at kXDMMaxDocument bytes.
// - scheduleInRunLoop() runs it on a thread of its own and calls the completion once on
//   that loop in that mode (never on another thread). cancel() from any thread ends the
//   exchange at once (it wakes the transfer's wait); the completion then reports kDMErrorCancelled.
// - An exchange waits for its socket and its time-out only: a long poll does not wake the
//   thread while the device is silent.
// - Redirects are not followed; TLS verification stays on. One exchange per request object.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/foundation/Error.h"

namespace platform {
class RunLoop;
}

// Connections kept open between the exchanges of one caller (HTTP keep-alive), so a caller
// that talks to one device all the time does not connect anew for every exchange. Any thread.
class ADMHTTPConnections {
public:
    [[nodiscard]] static std::shared_ptr<ADMHTTPConnections> create();
    ~ADMHTTPConnections();
    ADMHTTPConnections(const ADMHTTPConnections&) = delete;
    ADMHTTPConnections& operator=(const ADMHTTPConnections&) = delete;
    void* share() const { return share_; }  // the libcurl share handle
    // A libcurl easy handle for one exchange, reset, with the multi handle that runs it (whose
    // wake-up socket pair costs a system call or two to make), kept from an earlier exchange
    // where a pair is idle; give both back when the exchange ended. {nullptr, nullptr} when
    // libcurl cannot make them.
    struct Handles {
        void* easy = nullptr;
        void* multi = nullptr;
    };
    Handles takeHandles();
    void giveBack(Handles handles);

private:
    ADMHTTPConnections() = default;
    void* share_ = nullptr;
    std::mutex locks_[16];  // libcurl's locks of the shared data, one per kind of data
    std::mutex idleLock_;   // guards idle_
    std::vector<Handles> idle_;
    friend struct ADMHTTPConnectionsLocking;
};

class ADMHTTPRequest : public std::enable_shared_from_this<ADMHTTPRequest> {
public:
    using Completion = std::function<void(ADMHTTPRequest& request, const platform::Error& error)>;

    [[nodiscard]] static std::shared_ptr<ADMHTTPRequest> requestWithURL(std::string url,
                                                                      std::string_view method = "GET");
    ~ADMHTTPRequest();
    ADMHTTPRequest(const ADMHTTPRequest&) = delete;
    ADMHTTPRequest& operator=(const ADMHTTPRequest&) = delete;

    void setBody(std::string body, std::string contentType);
    void setTimeout(double seconds) { timeout_ = seconds; }
    // Exchanges through connections kept by connections (none: a connection of its own).
    void setConnections(std::shared_ptr<ADMHTTPConnections> connections) { connections_ = std::move(connections); }
    const std::string& url() const { return url_; }

    // True when the device answered (any status); false and an error otherwise.
    [[nodiscard]] bool perform(platform::Error* error = nullptr);
    void scheduleInRunLoop(const std::shared_ptr<platform::RunLoop>& loop, std::string_view mode, Completion completion);
    void cancel();

    // Valid once the exchange ended.
    long statusCode() const { return status_; }
    const std::string& responseBody() const { return response_; }

private:
    ADMHTTPRequest(std::string url, std::string method) : url_(std::move(url)), method_(std::move(method)) {}

    const std::string url_;
    const std::string method_;
    std::string body_;
    std::string contentType_;
    double timeout_ = 60.0;
    std::atomic<bool> cancelled_{false};
    std::mutex multiLock_;        // guards multi_ against cancel() from other threads
    void* multi_ = nullptr;       // the running exchange's multi handle, to wake on cancel
    long status_ = 0;
    std::string response_;
    std::thread worker_;  // the scheduled exchange; joined by the destructor
    std::shared_ptr<ADMHTTPConnections> connections_;
};

// Convenience for one synchronous exchange; the status code, or 0 and an error.
long DMHTTPExchange(const std::string& url, std::string_view method, const std::string& body,
                    const std::string& contentType, double timeout, std::string* response, platform::Error* error);

DM_EXPORT_END
