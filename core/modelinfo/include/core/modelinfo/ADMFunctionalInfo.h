// ADMFunctionalInfo: one functional interface of a model for one connection type.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/modelinfo/ADMInfo.h"

class ADMCommunicationInfo;
using ADMCommunicationInfoList = std::vector<std::shared_ptr<ADMCommunicationInfo>>;

// Answers are cached once found; thread-safe under one recursive lock.
class ADMFunctionalInfo {
public:
    // Empty unless both are given; the type is lower-cased.
    [[nodiscard]] static std::shared_ptr<ADMFunctionalInfo> create(std::shared_ptr<ADMInfo> info,
                                                                  const std::string& connectionType);

    std::shared_ptr<ADMInfo> specificInfo() const;
    // The services of the connection of this type, in order of preference; empty for none.
    ADMCommunicationInfoList communicationInfoList();
    // The services preferred for a protocol on this connection, else communicationInfoList().
    ADMCommunicationInfoList prefferedCommunicationInfosForProtocolName(const std::string& protocolName);
    std::shared_ptr<ADMCommunicationInfo> communicationInfoNamed(const std::string& serviceName);
    ADMCommunicationInfoList communicationInfoListForInterfacesList(const std::shared_ptr<ADMInfo>& list);

    // The cache of answers: a service's communication information under its name, a
    // protocol's preferred list under "<protocol>_PreferredInfos". Any thread.
    using CachedObject = std::variant<std::shared_ptr<ADMCommunicationInfo>, ADMCommunicationInfoList>;
    void cacheObject(CachedObject object, const std::string& key);
    std::optional<CachedObject> cachedObjectForKey(const std::string& key);

    const std::shared_ptr<ADMInfo>& info() const { return info_; }
    const std::string& connectionType() const { return connectionType_; }

private:
    ADMFunctionalInfo(std::shared_ptr<ADMInfo> info, std::string connectionType)
        : info_(std::move(info)), connectionType_(std::move(connectionType)) {}

    std::shared_ptr<ADMInfo> info_;
    std::string connectionType_;
    std::recursive_mutex lock_;  // guards the list and the cache below
    ADMCommunicationInfoList communicationInfoList_;
    std::map<std::string, CachedObject> communicationInfoCache_;
};

DM_EXPORT_END
