// The channel names a network device serves and where each is reached: the entries of the
// "IP" channel of the model's transport section.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

class ADMTransportInfo;

struct DMChannelEndpoint {
    std::string protocol;  // "raw", "ipp", "http"
    int port = 0;
};

// One entry of a transport section's "IP" channel.
struct DMNetworkTransportEntry {
    std::string protocol;
    int port = 0;
    bool portOverrideAlways = false;  // the entry's port wins over the record's
    std::optional<std::string> dnssdService;  // e.g. "_pdl-datastream._tcp"
};

// "Print" -> "raw", "IPP" -> "ipp", "Embedded Web Server" -> "http"; nullopt for other names.
std::optional<std::string_view> DMChannelProtocolFor(std::string_view channelName);

// The "IP" channel entries of a transport section (entries without protocol or port skipped).
std::vector<DMNetworkTransportEntry> DMNetworkTransportEntriesOf(const ADMTransportInfo& transport);
// The entries of the model's document, else of the default document; the standard raw (9100),
// ipp (631) and http (80) entries when no document can be read. Any thread.
std::vector<DMNetworkTransportEntry> DMNetworkTransportEntries(const std::optional<std::string>& modelName = std::nullopt);

// Where the channel of that name is reached: the entry of its protocol, whose port the record's
// "IPPort" (raw) or "HTTPPort" (http) parameter replaces unless the entry's port-override is
// "always". nullopt for names not served and protocols without entry.
std::optional<DMChannelEndpoint> DMChannelEndpointFor(std::string_view channelName, const platform::Dictionary& params,
                                                      const std::vector<DMNetworkTransportEntry>& entries);
// The model name a record holds already (no device is asked), for DMNetworkTransportEntries.
std::optional<std::string> DMStoredModelName(const platform::Dictionary& spec);

// The same over DMNetworkTransportEntries() of the default document.
std::optional<DMChannelEndpoint> DMChannelEndpointFor(std::string_view channelName, const platform::Dictionary& params);

// A port parameter as a number in 1...65535 (number or decimal text), else fallback.
int DMPortParameter(const platform::Dictionary& params, std::string_view key, int fallback);
