/*
 * Connects libmicrohttpd to the router: the library calls handle() several times per request,
 * first to set up a context, then for each piece of body, then once more to answer. That last call
 * logs the request, rebuilds it as an HttpRequest and queues what route() returns; completed()
 * frees the context afterwards. start() opens the request log before the daemon, because
 * connection threads use the log descriptor without a lock. The destructor stops the daemon before
 * closing that descriptor for the same reason.
 */
#include "HttpServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Scenario.h"

namespace simprinter {

namespace {

// Per-request state kept between the library's calls through its context pointer; handle() creates
// it and completed() deletes it.
struct RequestContext {
    std::string body;
    bool tooLarge = false;
};

MHD_Result collectArgument(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* query = static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
    // MHD_NO ends the walk: the 33rd argument is refused but still counted, which is how handle()
    // tells 33 from 32.
    if (query->size() >= 32) return MHD_NO;  // more arguments than any path takes
    query->emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
}

MHD_Result send(MHD_Connection* connection, const HttpResponse& answer) {
    // The library copies the body, since answer may be gone before the connection has sent it.
    MHD_Response* response = MHD_create_response_from_buffer(answer.body.size(), const_cast<char*>(answer.body.data()),
                                                             MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    if (!answer.allow.empty()) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, answer.allow.c_str());
    const MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    return result;
}

MHD_Result handle(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                  const char* uploadData, size_t* uploadSize, void** context) {
    auto& server = *static_cast<HttpServer*>(cls);
    // The first call comes once the headers are read and carries no body, so it just makes the
    // context.
    if (!*context) {
        *context = new RequestContext;
        return MHD_YES;
    }
    auto* request = static_cast<RequestContext*>(*context);
    // Zeroing the size tells the library the piece was taken; otherwise it would be offered again.
    if (*uploadSize > 0) {
        // A body of exactly kMaxRequestBody passes. With 65000 bytes held, a piece of 600 makes
        // 65600, over 65536, and is dropped. The rest is still consumed, so the 413 goes out once
        // the upload has ended.
        if (request->body.size() + *uploadSize > kMaxRequestBody) request->tooLarge = true;
        else request->body.append(uploadData, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    server.logRequest(method ? method : "", url ? url : "");
    if (request->tooLarge) {
        HttpResponse tooLarge;
        tooLarge.status = 413;
        tooLarge.body = "request body too large\n";
        tooLarge.contentType = "text/plain";
        return send(connection, tooLarge);
    }
    HttpRequest r;
    r.method = method;
    r.path = url;
    r.body = std::move(request->body);
    if (const char* type = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE))
        r.contentType = type;
    const int arguments = MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, collectArgument, &r.query);
    if (arguments > 32) {
        HttpResponse tooMany;
        tooMany.status = 400;
        tooMany.contentType = "text/plain";
        tooMany.body = "too many arguments\n";
        return send(connection, tooMany);
    }
    return send(connection, server.router().route(r));
}

void completed(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
    delete static_cast<RequestContext*>(*context);
    *context = nullptr;
}

}  // namespace

HttpServer::~HttpServer() {
    stop();
    if (logFd_ >= 0) ::close(logFd_);
}

void HttpServer::logRequest(std::string_view method, std::string_view path) {
    if (logFd_ < 0) return;
    constexpr std::size_t kMaxField = 512;
    std::string line;
    auto append = [&line](std::string_view field) {
        static const char* hex = "0123456789ABCDEF";
        for (std::size_t i = 0; i < field.size() && i < kMaxField; ++i) {
            const auto c = static_cast<unsigned char>(field[i]);
            // A space becomes %20, which leaves the one between method and path as the only space
            // in the line. A literal % becomes %25, so an escape can be told from text that merely
            // looks like one.
            if (c > 0x20 && c < 0x7f && c != '%') {
                line += static_cast<char>(c);
            } else {
                line += '%';
                line += hex[c >> 4];
                line += hex[c & 15];
            }
        }
    };
    append(method);
    line += ' ';
    append(path);
    line += '\n';
    // One write per line on an O_APPEND descriptor: lines of concurrent connections stay whole.
    if (logged_.fetch_add(line.size()) + line.size() > kMaxRequestLog) return;
    // Bytes are counted before the write and a refused line stays counted, so after the first
    // refusal the log takes nothing more.
    [[maybe_unused]] const ssize_t n = ::write(logFd_, line.data(), line.size());
}

bool HttpServer::start(const std::string& address, std::uint16_t port, platform::Error* error) {
    sockaddr_storage storage{};
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        flags |= MHD_USE_IPv6;
    } else {
        platform::setError(error, simError(4, "http: not a numeric address: " + address));
        return false;
    }
    // A descriptor left from an earlier start() is reused, so a second start() keeps appending to
    // the same log.
    if (!requestLogPath_.empty() && logFd_ < 0) {
        logFd_ = ::open(requestLogPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (logFd_ < 0) {
            platform::setError(error, simError(4, "http: cannot open the request log " + requestLogPath_ + ": " +
                                                      std::strerror(errno)));
            return false;
        }
    }
    // With MHD_OPTION_SOCK_ADDR the library binds to storage and ignores the port argument.
    daemon_ = MHD_start_daemon(flags, port, nullptr, nullptr, handle, this,
                               MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&storage),
                               MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
                               MHD_OPTION_CONNECTION_TIMEOUT, 600u,
                               MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(32 * 1024),
                               MHD_OPTION_STRICT_FOR_CLIENT, 1,
                               MHD_OPTION_NOTIFY_COMPLETED, completed, nullptr,
                               MHD_OPTION_END);
    if (!daemon_) {
        platform::setError(error, simError(4, "http: cannot listen on " + address + " port " + std::to_string(port)));
        return false;
    }
    // Asks for the port really bound, which differs from port when that was 0.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info ? info->port : port;
    return true;
}

void HttpServer::stop() {
    if (daemon_) MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

}  // namespace simprinter
