// One service of a functional interface.
#include "core/modelinfo/ADMCommunicationInfo.h"

#include "core/modelinfo/ADMProtocolInfo.h"
#include "core/modelinfo/DMModelInfoConstants.h"

// Reads one service element through info_, which create() guarantees is set, so the other methods
// use it unchecked. Protocols lie under SpecificInfo, then ProtocolsList; a missing level gives
// null or an empty list instead of an error. Protocol objects are built on first request and kept
// in a cache guarded by protocolsLock_.
std::shared_ptr<ADMCommunicationInfo> ADMCommunicationInfo::create(std::shared_ptr<ADMInfo> info) {
    if (!info) return nullptr;
    return std::shared_ptr<ADMCommunicationInfo>(new ADMCommunicationInfo(std::move(info)));
}

std::shared_ptr<ADMInfo> ADMCommunicationInfo::specificInfo() const {
    return info_->infoNamed(std::string(kDMSpecificInfoKey));
}

std::optional<std::string> ADMCommunicationInfo::implementorClassName() const {
    auto element = info_->infoNamed("ClassName");
    const platform::Value text = element ? element->stringValue() : platform::Value();
    if (const std::string* s = text.string()) return *s;
    return std::nullopt;
}

// The lock covers only the cache, not the document lookup, so two threads may both build an object
// for one name; emplace() keeps the first. A protocol that isn't found is not cached and is looked
// up again next time.
std::shared_ptr<ADMProtocolInfo> ADMCommunicationInfo::protocolInfoNamed(const std::string& protocolName) {
    {
        std::lock_guard<std::mutex> guard(protocolsLock_);
        auto cached = protocolsCache_.find(protocolName);
        if (cached != protocolsCache_.end()) return cached->second;
    }
    auto specific = specificInfo();
    auto protocols = specific ? specific->infoNamed(std::string(kDMProtocolsListKey)) : nullptr;
    auto protocol =
        protocols ? protocols->infoNamedWithPropertyValue(std::string(kDMProtocolKey), protocolName, "name") : nullptr;
    auto info = ADMProtocolInfo::create(protocol);
    if (info) {
        std::lock_guard<std::mutex> guard(protocolsLock_);
        protocolsCache_.emplace(protocolName, info);
    }
    return info;
}

std::vector<std::string> ADMCommunicationInfo::protocolNames() const {
    std::vector<std::string> names;
    auto specific = specificInfo();
    auto protocols = specific ? specific->infoNamed(std::string(kDMProtocolsListKey)) : nullptr;
    if (!protocols) return names;
    // Stops at the first index without an element. An element lacking "name" is skipped, so
    // positions in the result can differ from document indexes.
    for (std::uint64_t i = 0;; ++i) {
        auto protocol = protocols->infoNamedAtIndex(std::string(kDMProtocolKey), i);
        if (!protocol) break;
        if (auto name = protocol->property("name")) names.push_back(*name);
    }
    return names;
}
