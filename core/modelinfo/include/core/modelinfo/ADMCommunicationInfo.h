// ADMCommunicationInfo: one "Service" of a functional interface.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <map>
#include <memory>
#include <mutex>

#include "core/modelinfo/ADMInfo.h"

class ADMProtocolInfo;

class ADMCommunicationInfo {
public:
    [[nodiscard]] static std::shared_ptr<ADMCommunicationInfo> create(std::shared_ptr<ADMInfo> info);

    std::shared_ptr<ADMInfo> specificInfo() const;
    // SpecificInfo/ProtocolsList/Protocol[name]; cached once found. Thread-safe.
    std::shared_ptr<ADMProtocolInfo> protocolInfoNamed(const std::string& protocolName);
    // Text of "ClassName".
    std::optional<std::string> implementorClassName() const;
    // The service's "name".
    std::optional<std::string> serviceName() const { return info_->property("name"); }
    // The "name" of every protocol of the service, in document order.
    std::vector<std::string> protocolNames() const;

    const std::shared_ptr<ADMInfo>& info() const { return info_; }

private:
    explicit ADMCommunicationInfo(std::shared_ptr<ADMInfo> info) : info_(std::move(info)) {}

    std::shared_ptr<ADMInfo> info_;
    std::mutex protocolsLock_;  // guards protocolsCache_
    std::map<std::string, std::shared_ptr<ADMProtocolInfo>> protocolsCache_;
};

DM_EXPORT_END
