// SystemConfigurationUtils: the computer's host names and whether a host can be reached.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Reachability flags of a host name (a bit set).
inline constexpr std::uint32_t kQzReachabilityFlagTransientConnection = 1u << 0;  // e.g. a dial-up link
inline constexpr std::uint32_t kQzReachabilityFlagReachable = 1u << 1;            // a route exists now
inline constexpr std::uint32_t kQzReachabilityFlagConnectionRequired = 1u << 2;   // a link must come up first
inline constexpr std::uint32_t kQzReachabilityFlagInterventionRequired = 1u << 4; // the user must act
inline constexpr std::uint32_t kQzReachabilityFlagIsLocalAddress = 1u << 16;      // the name is this host

// Contract: class operations, any thread; each asks the system anew (bounded waits of the
// platform layer: 2 s per bus service for names, 5 s for resolving a host).
class SystemConfigurationUtils {
public:
    // The local (mDNS) host name, or none.
    static std::optional<std::string> localHostName();
    // The computer's name, or none.
    static std::optional<std::string> computerName();
    // YES when the flags for host can be read and are exactly "reachable"; NO without a name.
    static bool isUserConnectedToNetWithHost(const std::optional<std::string>& host);

    // The flags of a host name, or none when they cannot be read. The default asks the
    // platform's network layer (reachable or nothing); tests replace it (empty: default).
    using ReachabilityFlagsReader = std::function<std::optional<std::uint32_t>(const std::string& host)>;
    static void setReachabilityFlagsReader(ReachabilityFlagsReader reader);
    static std::optional<std::uint32_t> reachabilityFlagsForHost(const std::string& host);
};
