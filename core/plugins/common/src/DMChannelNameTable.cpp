#include "core/plugins/common/DMChannelNameTable.h"

#include <charconv>

int DMPortParameter(const platform::Dictionary& params, std::string_view key, int fallback) {
    const platform::Value* value = params.find(key);
    if (!value) return fallback;
    long long port = -1;
    if (value->isNumber()) {
        port = value->toInt();
    } else if (const std::string* text = value->string()) {
        const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), port);
        if (ec != std::errc() || end != text->data() + text->size()) return fallback;
    }
    return port >= 1 && port <= 65535 ? static_cast<int>(port) : fallback;
}

std::optional<DMChannelEndpoint> DMChannelEndpointFor(std::string_view channelName, const platform::Dictionary& params) {
    struct Entry {
        std::string_view name, protocol, portKey;
        int port;
    };
    static constexpr Entry kTable[] = {
        {"Print", "raw", "IPPort", 9100},
        {"IPP", "ipp", "", 631},
        {"Embedded Web Server", "http", "HTTPPort", 80},
    };
    for (const auto& e : kTable) {
        if (e.name != channelName) continue;
        const int port = e.portKey.empty() ? e.port : DMPortParameter(params, e.portKey, e.port);
        return DMChannelEndpoint{std::string(e.protocol), port};
    }
    return std::nullopt;
}
