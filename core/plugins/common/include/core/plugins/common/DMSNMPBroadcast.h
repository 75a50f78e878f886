// DMSNMPBroadcast: one identity request to a broadcast address and every answer to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugins/common/DMSNMPIdentity.h"

struct DMSNMPAnswer {
    std::string address;  // the answering device's IPv4 address
    DMSNMPIdentity identity;
};

inline constexpr std::size_t kDMSNMPAnswerCap = 256;  // answers kept from one broadcast

// The broadcast addresses of every up, non-loopback IPv4 link, each once.
std::vector<std::string> DMIPv4BroadcastAddresses();

// Sends one v2c GET of the device ID, serial number and sysName to address:port (an IPv4
// address; broadcast allowed) and collects every answer for timeout seconds, one per answering
// address (the first), at most kDMSNMPAnswerCap. Answers that are not a response to this
// request, or hold no identity value, are ignored. Any thread; blocking.
std::vector<DMSNMPAnswer> DMBroadcastSNMPIdentity(const std::string& address, int port, double timeout);

// The request datagram of DMBroadcastSNMPIdentity (BER, SNMP v2c).
std::string DMSNMPIdentityRequest(std::string_view community, std::int32_t requestID);
// One answer datagram read as a v2c response to requestID without error; outside input,
// never throws.
std::optional<DMSNMPIdentity> DMSNMPIdentityFromAnswer(std::string_view datagram, std::int32_t requestID);
