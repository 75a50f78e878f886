// simprinter::HttpServer: the device's web server on libmicrohttpd, answering through HttpRouter.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "HttpRouter.h"
#include "platform/foundation/Error.h"

struct MHD_Daemon;

namespace simprinter {

// Contract:
// - start() listens on address:port (port 0: the system picks one) and serves each
//   connection on a thread of its own, so long polls and a stalled device block only
//   their own connection. At most kMaxConnections at a time; headers are capped by
//   the connection's memory, bodies by kMaxRequestBody.
// - stop() (and the destructor) ends listening and waits for every connection thread;
//   call DeviceState::shutdown() first so waiting requests return.
// - With a request log, every request read whole appends one line "METHOD PATH" before it is
//   answered or waits on a stalled device (bytes outside printable ASCII as %XX, so a request
//   cannot forge lines), up to kMaxRequestLog bytes; tests read it to see what reached the device.
class HttpServer {
public:
    static constexpr unsigned kMaxConnections = 64;
    static constexpr std::size_t kMaxRequestLog = 16 * 1024 * 1024;

    explicit HttpServer(const HttpRouter& router, std::string requestLogPath = {})
        : router_(router), requestLogPath_(std::move(requestLogPath)) {}
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    ~HttpServer();

    [[nodiscard]] bool start(const std::string& address, std::uint16_t port, platform::Error* error);
    void stop();
    std::uint16_t port() const { return port_; }
    const HttpRouter& router() const { return router_; }
    // Appends the request's line to the request log (from any connection thread).
    void logRequest(std::string_view method, std::string_view path);

private:
    const HttpRouter& router_;
    std::string requestLogPath_;
    int logFd_ = -1;
    std::atomic<std::size_t> logged_{0};
    MHD_Daemon* daemon_ = nullptr;
    std::uint16_t port_ = 0;
};

}  // namespace simprinter
