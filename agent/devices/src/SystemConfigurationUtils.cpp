/*
 * Answers what this machine is called and whether a host can be reached, turning an empty name
 * into no value. Reachability comes from an installed reader if there is one, otherwise from the
 * platform's own check, and the connection test builds on that answer and logs its result. The
 * reader is the one piece of shared state.
 */
#include "agent/devices/SystemConfigurationUtils.h"

#include <mutex>

#include "monitoring-common/QzDeviceMonitor_ActivityLogger.h"
#include "platform/system/HostNames.h"
#include "platform/system/Network.h"

using Log = QzDeviceMonitor_ActivityLogger;

namespace {

std::mutex gReaderLock;  // guards gReader
SystemConfigurationUtils::ReachabilityFlagsReader gReader;

std::optional<std::string> nonEmpty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

std::optional<std::string> SystemConfigurationUtils::localHostName() {
    return nonEmpty(platform::system::HostNames::localHostName());
}

std::optional<std::string> SystemConfigurationUtils::computerName() {
    return nonEmpty(platform::system::HostNames::computerName());
}

void SystemConfigurationUtils::setReachabilityFlagsReader(ReachabilityFlagsReader reader) {
    std::lock_guard lock(gReaderLock);
    gReader = std::move(reader);
}

std::optional<std::uint32_t> SystemConfigurationUtils::reachabilityFlagsForHost(const std::string& host) {
    ReachabilityFlagsReader reader;
    {
        std::lock_guard lock(gReaderLock);
        // Copied under the lock and called after it is released, so a slow reader does not hold up
        // the setter.
        reader = gReader;
    }
    if (reader) return reader(host);
    if (host.empty()) return std::nullopt;
    return platform::system::Network::isReachable(host) ? kQzReachabilityFlagReachable : 0u;
}

bool SystemConfigurationUtils::isUserConnectedToNetWithHost(const std::optional<std::string>& host) {
    bool connected = false;
    if (host && !host->empty()) {
        auto flags = reachabilityFlagsForHost(*host);
        // The flags must equal the reachable value exactly; a further bit beside it counts as not
        // connected.
        connected = flags && *flags == kQzReachabilityFlagReachable;
    }
    Log::WriteNSStringToLog("Is User Connected to Internet??[%d]", {connected ? 1 : 0});
    return connected;
}
