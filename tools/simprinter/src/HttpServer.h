// simprinter::HttpServer: the device's web server on libmicrohttpd, answering through HttpRouter.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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
class HttpServer {
public:
    static constexpr unsigned kMaxConnections = 64;

    explicit HttpServer(const HttpRouter& router) : router_(router) {}
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    ~HttpServer();

    [[nodiscard]] bool start(const std::string& address, std::uint16_t port, platform::Error* error);
    void stop();
    std::uint16_t port() const { return port_; }

private:
    const HttpRouter& router_;
    MHD_Daemon* daemon_ = nullptr;
    std::uint16_t port_ = 0;
};

}  // namespace simprinter
