// The echo service of the socket tests: answers requests, sends callbacks, sleeps on demand,
// holds a request for a while, tells the size of a passed descriptor.
//   <program>                  serves the name of its own file (started as <libexec>/<name>)
//   <program> serve <name>     serves name
//   <program> raw <socket>     a bare client: one request frame, then waits for any reply;
//                              exits 0 on a reply, 3 when the service hangs up, 4 on no answer
// The service exits 0 when another instance of the name listens, and after 30 s without a client.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/ipc/SocketService.h"

using namespace platform;
using namespace platform::ipc;

static int rawCall(const char* path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 5;
    SocketMessage m;
    m.serial = 1;
    m.member = "echo";
    m.arguments = {Value("hello")};
    auto frame = encodeSocketMessage(m);
    if (::send(fd, frame->data(), frame->size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame->size())) return 3;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return 4;
    char byte;
    return ::recv(fd, &byte, 1, 0) == 1 ? 0 : 3;
}

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "raw") return rawCall(argv[2]);
    std::string name = std::strrchr(argv[0], '/') ? std::strrchr(argv[0], '/') + 1 : argv[0];
    if (argc > 2 && std::string(argv[1]) == "serve") name = argv[2];
    Error error;
    auto service = SocketService::listen(name, &error);
    if (!service) {
        if (error.code() == kSocketAlreadyRunningError) return 0;
        std::fprintf(stderr, "echo service: %s\n", error.localizedDescription().c_str());
        return 2;
    }
    std::atomic<int> peers{0};
    std::atomic<long long> lastSeen{std::chrono::steady_clock::now().time_since_epoch().count()};
    // Requests in progress per peer, and the most ever seen at once on one peer.
    std::mutex statsLock;
    std::map<SocketPeer*, int> inFlight;
    int mostAtOnce = 0;
    SocketService::Handlers handlers;
    handlers.peerAccepted = [&](const std::shared_ptr<SocketPeer>&) { ++peers; };
    handlers.peerClosed = [&](const std::shared_ptr<SocketPeer>&) {
        --peers;
        lastSeen = std::chrono::steady_clock::now().time_since_epoch().count();
    };
    handlers.message = [&](const std::shared_ptr<SocketPeer>& peer, const SocketMessage& m) -> Array {
        if (m.member == "pid") return {Value(static_cast<long long>(::getpid())), Value(service->isSocketActivated())};
        if (m.member == "sleep") {
            {
                std::lock_guard lock(statsLock);
                mostAtOnce = std::max(mostAtOnce, ++inFlight[peer.get()]);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(m.arguments.empty() ? 0 : m.arguments[0].toInt()));
            std::lock_guard lock(statsLock);
            --inFlight[peer.get()];
            return {};
        }
        if (m.member == "hold") {
            // {ms, tag}: tells the client it holds the request, sleeps, answers the tag.
            peer->sendCallback("holding", {m.arguments.size() > 1 ? m.arguments[1] : Value()});
            std::this_thread::sleep_for(std::chrono::milliseconds(m.arguments.empty() ? 0 : m.arguments[0].toInt()));
            return {m.arguments.size() > 1 ? m.arguments[1] : Value()};
        }
        if (m.member == "stats") {
            std::lock_guard lock(statsLock);
            return {Value(mostAtOnce)};
        }
        if (m.member == "callbacks") {
            // Callbacks first, then the reply: the client must see them in this order.
            const auto n = m.arguments.empty() ? 0 : m.arguments[0].toInt();
            for (long long i = 0; i < n; ++i) peer->sendCallback("tick", {Value(i)});
            return {Value(n)};
        }
        if (m.member == "descriptor") {
            // What came with the frame: the size of the passed file, or -1 for none.
            struct stat st {};
            if (!m.descriptor) return {Value(-1)};
            if (::fstat(m.descriptor->fd(), &st) != 0) return {Value(-2)};
            return {Value(static_cast<long long>(st.st_size))};
        }
        return m.arguments;  // "echo" and anything else
    };
    service->resume(std::move(handlers));
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto idle = std::chrono::steady_clock::now().time_since_epoch().count() - lastSeen.load();
        if (peers.load() == 0 && idle > std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                            std::chrono::seconds(30)).count()) {
            break;
        }
    }
    service->invalidate();
    return 0;
}
