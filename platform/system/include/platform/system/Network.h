// platform::system::Network: the host's own IPv4 address and whether a host can be reached.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace platform::system {

class Network {
public:
    Network() = delete;

    // The first IPv4 address of the host's interfaces, in the order the kernel lists them,
    // that is not a loopback address; nullopt when there is none.
    static std::optional<std::string> primaryIPv4Address();

    // True when host resolves within resolveBound and the kernel has a route to one of its
    // addresses (RTM_GETROUTE: a unicast or local route; unreachable, blackhole and
    // prohibit routes do not count). Sends nothing to the host. Any thread.
    static bool isReachable(const std::string& host,
                            std::chrono::milliseconds resolveBound = std::chrono::milliseconds(5000));
};

}  // namespace platform::system
