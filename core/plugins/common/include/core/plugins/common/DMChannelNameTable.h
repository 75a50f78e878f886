// The channel names a network device serves and where each is reached.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

struct DMChannelEndpoint {
    std::string protocol;  // "raw", "ipp", "http"
    int port = 0;
};

// "Print" (raw), "IPP" (ipp), "Embedded Web Server" (http); nullopt for other names. The
// record's "IPPort" (raw) or "HTTPPort" (http) parameter replaces the standard port.
std::optional<DMChannelEndpoint> DMChannelEndpointFor(std::string_view channelName, const platform::Dictionary& params);

// A port parameter as a number in 1...65535 (number or decimal text), else fallback.
int DMPortParameter(const platform::Dictionary& params, std::string_view key, int fallback);
