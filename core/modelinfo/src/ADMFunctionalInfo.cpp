// Services of one functional interface per connection type.
#include "core/modelinfo/ADMFunctionalInfo.h"

#include "DMInfoValueParsing.h"
#include "core/modelinfo/ADMCommunicationInfo.h"
#include "core/modelinfo/DMModelInfoConstants.h"

// Finds the services that one functional interface offers over one connection type. Connection
// entries only name services; communicationInfoNamed() resolves each name against ServiceList and
// caches the object, so the general and the protocol-specific lists share the same instances. The
// connection type is lower-cased here and looked up in that form in the "type" property. One
// recursive lock guards both the list and the cache, because the list methods call the caching
// ones while holding it.
std::shared_ptr<ADMFunctionalInfo> ADMFunctionalInfo::create(std::shared_ptr<ADMInfo> info,
                                                             const std::string& connectionType) {
    if (!info || connectionType.empty()) return nullptr;
    return std::shared_ptr<ADMFunctionalInfo>(new ADMFunctionalInfo(std::move(info), dminfo::lowercase(connectionType)));
}

std::shared_ptr<ADMInfo> ADMFunctionalInfo::specificInfo() const {
    return info_->infoNamed(std::string(kDMSpecificInfoKey));
}

ADMCommunicationInfoList ADMFunctionalInfo::communicationInfoList() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // An empty list doubles as "not computed yet", so a connection without usable services is
    // searched again on each call.
    if (!communicationInfoList_.empty()) return communicationInfoList_;
    auto connections = info_->infoNamed("ConnectionList");
    auto connection = connections ? connections->infoNamedWithPropertyValue("Connection", connectionType_, "type") : nullptr;
    ADMCommunicationInfoList list = communicationInfoListForInterfacesList(connection);
    if (!list.empty()) communicationInfoList_ = list;
    return list;
}

ADMCommunicationInfoList ADMFunctionalInfo::communicationInfoListForInterfacesList(const std::shared_ptr<ADMInfo>& list) {
    ADMCommunicationInfoList out;
    if (!list) return out;
    // Keeps document order. Entries without a name, and names that ServiceList does not resolve,
    // are left out, so the result may be shorter than count().
    for (std::uint64_t i = 0; i < list->count(); ++i) {
        auto service = list->infoNamedAtIndex("Service", i);
        auto name = service ? service->property("name") : std::nullopt;
        if (!name) continue;
        if (auto info = communicationInfoNamed(*name)) out.push_back(std::move(info));
    }
    return out;
}

ADMCommunicationInfoList ADMFunctionalInfo::prefferedCommunicationInfosForProtocolName(const std::string& protocolName) {
    if (protocolName.empty()) return {};
    ADMCommunicationInfoList list;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // Lists and single services share one map. The suffix separates them: protocol "p" is
        // stored under "p_PreferredInfos", service "p" under "p". The variant check below also
        // keeps an entry of the other kind from being returned.
        const std::string key = protocolName + "_PreferredInfos";
        const std::optional<CachedObject> cached = cachedObjectForKey(key);
        if (cached && std::holds_alternative<ADMCommunicationInfoList>(*cached)) {
            list = std::get<ADMCommunicationInfoList>(*cached);
        } else {
            auto connections = info_->infoNamed("ProtocolSpecificConnectionList");
            auto connection =
                connections ? connections->infoNamedWithPropertyValue("Connection", connectionType_, "type") : nullptr;
            auto protocol =
                connection ? connection->infoNamedWithPropertyValue(std::string(kDMProtocolKey), protocolName, "name")
                           : nullptr;
            list = communicationInfoListForInterfacesList(protocol);
            // An empty result is cached too, so a protocol without its own connection entry is
            // searched once and afterwards goes straight to the fallback.
            cacheObject(list, key);
        }
    }
    // With no protocol-specific services, the general list for the connection type applies.
    return list.empty() ? communicationInfoList() : list;
}

std::shared_ptr<ADMCommunicationInfo> ADMFunctionalInfo::communicationInfoNamed(const std::string& serviceName) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const std::optional<CachedObject> cached = cachedObjectForKey(serviceName);
    if (cached && std::holds_alternative<std::shared_ptr<ADMCommunicationInfo>>(*cached))
        return std::get<std::shared_ptr<ADMCommunicationInfo>>(*cached);
    auto services = info_->infoNamed(std::string(kDMServiceListKey));
    auto service = services ? services->infoNamedWithPropertyValue("Service", serviceName, "name") : nullptr;
    auto info = ADMCommunicationInfo::create(service);
    // Only services that were found are stored; a null entry would otherwise be returned as a hit.
    if (info) cacheObject(info, serviceName);
    return info;
}

void ADMFunctionalInfo::cacheObject(CachedObject object, const std::string& key) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    communicationInfoCache_[key] = std::move(object);
}

std::optional<ADMFunctionalInfo::CachedObject> ADMFunctionalInfo::cachedObjectForKey(const std::string& key) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto cached = communicationInfoCache_.find(key);
    if (cached == communicationInfoCache_.end()) return std::nullopt;
    return cached->second;
}
