// simprinter::HttpRouter: the device's HTTP answers (trees, feeds, acks, commands), free of any server library.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "DeviceState.h"

namespace simprinter {

inline constexpr std::size_t kMaxRequestBody = 64 * 1024;  // bytes; larger bodies get 413

struct HttpRequest {
    std::string method;                                      // as received
    std::string path;                                        // decoded, without the query
    std::vector<std::pair<std::string, std::string>> query;  // decoded arguments in order
    std::string contentType;                                 // the Content-Type header, or empty
    std::string body;                                        // at most kMaxRequestBody bytes
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "application/xml; charset=utf-8";
    std::string body;
    std::string allow;  // for 405: the methods the path takes
};

// Contract:
// - route() answers one request against the device; it may block (long polls, a stalled
//   device) but never longer than the feed wait cap plus the stall cap, and returns early
//   when the device shuts down. Thread-safe: the HTTP server calls it from its connection threads.
// - Everything the request carries is checked: unknown paths 404, wrong methods 405,
//   unknown, repeated or malformed arguments 400, bodies of the wrong type 415, bad command
//   documents 400. An offline device answers 503.
class HttpRouter {
public:
    struct Limits {
        std::chrono::milliseconds maxFeedWait{60000};  // longest long poll a client may ask for
        std::chrono::milliseconds stallWait{300000};   // longest a request waits on a stalled device
    };

    explicit HttpRouter(DeviceState& state) : state_(state) {}
    HttpRouter(DeviceState& state, Limits limits) : state_(state), limits_(limits) {}

    HttpResponse route(const HttpRequest& request) const;

private:
    HttpResponse feed(const HttpRequest& request, bool panel) const;
    HttpResponse acknowledge(const HttpRequest& request) const;
    HttpResponse command(const HttpRequest& request) const;

    DeviceState& state_;
    Limits limits_;
};

// Parses a command document (<command name="..."><target>..</target><param name="..">..</param></command>)
// into one action-log line; false and a reason when it is not one. No network, no entities, no DTD.
bool parseCommandDocument(const std::string& body, std::string& line, std::string& reason);

}  // namespace simprinter
