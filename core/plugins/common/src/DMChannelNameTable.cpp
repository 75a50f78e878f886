/*
 * Turns a channel name into the protocol and port to connect to, by joining a fixed name table
 * with transport entries read from a model document. The entries come from the named model, else
 * from the "Default" document, else from a built-in list. DMChannelEndpointFor takes the first
 * entry whose protocol fits the name, then lets a port recorded in the parameters replace the
 * entry's port unless the entry rules that out. The default entries are shared between callers
 * under a lock.
 */
#include "core/plugins/common/DMChannelNameTable.h"

#include <charconv>
#include <mutex>

#include "core/modelinfo/ADMModelInfoImp.h"
#include "core/modelinfo/ADMPrivateModelInfoManager.h"
#include "core/modelinfo/ADMTransportInfo.h"
#include "core/services/DMServiceConstants.h"

namespace {

constexpr std::string_view kNetworkIOChannel = "IP";

struct NameRow {
    std::string_view name, protocol, portKey;
};
// An empty portKey means that no recorded port is looked up, so IPP keeps the port of its entry.
constexpr NameRow kNames[] = {
    {"Print", "raw", "IPPort"},
    {"IPP", "ipp", ""},
    {"Embedded Web Server", "http", "HTTPPort"},
};

std::vector<DMNetworkTransportEntry> standardEntries() {
    return {{"raw", 9100, false, "_pdl-datastream._tcp"}, {"ipp", 631, false, "_ipp._tcp"}, {"http", 80, false, "_http._tcp"}};
}

std::vector<DMNetworkTransportEntry> documentEntries(const std::string& modelName) {
    auto manager = ADMModelInfoManager::sharedManager();
    auto info = manager ? manager->modelInfoWithModelName(modelName) : nullptr;
    auto transport = info ? info->transportInfo() : nullptr;
    return transport ? DMNetworkTransportEntriesOf(*transport) : std::vector<DMNetworkTransportEntry>{};
}

}  // namespace

std::optional<std::string_view> DMChannelProtocolFor(std::string_view channelName) {
    for (const auto& row : kNames)
        if (row.name == channelName) return row.protocol;
    return std::nullopt;
}

std::vector<DMNetworkTransportEntry> DMNetworkTransportEntriesOf(const ADMTransportInfo& transport) {
    std::vector<DMNetworkTransportEntry> entries;
    for (const auto& entry : transport.ioChannelInfos(std::string(kNetworkIOChannel))) {
        if (!entry) continue;
        auto protocol = ADMTransportInfo::protocol(*entry);
        const int port = ADMTransportInfo::port(*entry);
        // An entry without a protocol or with port 0 cannot be connected to and is left out. The
        // order of the rest is kept, because the endpoint search takes the first match.
        if (!protocol || protocol->empty() || port == 0) continue;
        entries.push_back({*protocol, port, ADMTransportInfo::portOverride(*entry) == "always",
                           ADMTransportInfo::dnssdService(*entry)});
    }
    return entries;
}

std::vector<DMNetworkTransportEntry> DMNetworkTransportEntries(const std::optional<std::string>& modelName) {
    if (modelName && !modelName->empty()) {
        auto entries = documentEntries(*modelName);
        if (!entries.empty()) return entries;
    }
    // The default document is read once it could be read at all.
    static std::mutex lock;
    static std::vector<DMNetworkTransportEntry> defaults;
    std::lock_guard guard(lock);
    // While the default document yields nothing, each call tries it again and answers with the
    // standard entries without storing them. Once filled, the list is copied out under the lock.
    if (defaults.empty()) defaults = documentEntries("Default");
    return defaults.empty() ? standardEntries() : defaults;
}

std::optional<std::string> DMStoredModelName(const platform::Dictionary& spec) {
    const platform::Value* value = spec.find(kModelNameProp);
    if (!value || !value->string() || value->string()->empty()) return std::nullopt;
    return *value->string();
}

int DMPortParameter(const platform::Dictionary& params, std::string_view key, int fallback) {
    const platform::Value* value = params.find(key);
    if (!value) return fallback;
    long long port = -1;
    if (value->isNumber()) {
        port = value->toInt();
    } else if (const std::string* text = value->string()) {
        // The whole text must be a number: "9100" gives 9100, while "9100x", " 9100" and an empty
        // text give the fallback.
        const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), port);
        if (ec != std::errc() || end != text->data() + text->size()) return fallback;
    }
    // A value that is neither number nor text leaves port at -1 and so ends at the fallback, as 0
    // and 70000 do.
    return port >= 1 && port <= 65535 ? static_cast<int>(port) : fallback;
}

std::optional<DMChannelEndpoint> DMChannelEndpointFor(std::string_view channelName, const platform::Dictionary& params,
                                                      const std::vector<DMNetworkTransportEntry>& entries) {
    for (const auto& row : kNames) {
        if (row.name != channelName) continue;
        for (const auto& entry : entries) {
            if (entry.protocol != row.protocol) continue;
            // With IPPort 9101 and a raw entry of 9100, Print goes to 9101; if the entry has
            // portOverrideAlways set, it goes to 9100.
            const bool recordPort = !row.portKey.empty() && !entry.portOverrideAlways;
            return DMChannelEndpoint{entry.protocol, recordPort ? DMPortParameter(params, row.portKey, entry.port) : entry.port};
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<DMChannelEndpoint> DMChannelEndpointFor(std::string_view channelName, const platform::Dictionary& params) {
    return DMChannelEndpointFor(channelName, params, DMNetworkTransportEntries());
}
