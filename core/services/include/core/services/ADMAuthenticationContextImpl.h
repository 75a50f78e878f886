// ADMAuthenticationContextImpl: the authentication records of one service, at most one per
// kind, with the user-name-and-password record restorable from the secret store.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/services/ADMAuthenticationInfo.h"
#include "platform/foundation/Object.h"

class ADMServiceInfo;

class IDMAuthenticationContext {
public:
    virtual ~IDMAuthenticationContext() = default;
    // Replaces an earlier record of the same kind; nothing for none.
    virtual void addAuthenticationInfo(const std::shared_ptr<ADMAuthenticationInfo>& info) = 0;
    virtual void removeAuthenticationInfoWithType(std::int32_t type) = 0;
    virtual void removeAllAuthenticationInfos() = 0;
    // In no particular order.
    virtual std::vector<std::shared_ptr<ADMAuthenticationInfo>> allAuthenticationInfos() = 0;
    // The stored record or none; the secret store is not searched.
    virtual std::shared_ptr<ADMAuthenticationInfo> authenticationInfoWithType(std::int32_t type) = 0;
};

// Contract: the map is guarded by the context's own lock; any thread.
class ADMAuthenticationContextImpl final : public platform::Object, public IDMAuthenticationContext {
public:
    // initWithServiceInfo:
    explicit ADMAuthenticationContextImpl(std::shared_ptr<ADMServiceInfo> record) : serviceInfo_(std::move(record)) {}

    std::shared_ptr<ADMServiceInfo> serviceInfo() const { return serviceInfo_; }

    void addAuthenticationInfo(const std::shared_ptr<ADMAuthenticationInfo>& info) override;
    void removeAuthenticationInfoWithType(std::int32_t type) override;
    void removeAllAuthenticationInfos() override;
    std::vector<std::shared_ptr<ADMAuthenticationInfo>> allAuthenticationInfos() override;
    std::shared_ptr<ADMAuthenticationInfo> authenticationInfoWithType(std::int32_t type) override;
    // authenticationInfoWithType:searchKeychain: - the stored record; without one and when
    // asked, restoreAuthenticationInfoWithType first.
    std::shared_ptr<ADMAuthenticationInfo> authenticationInfoWithTypeSearchKeychain(std::int32_t type, bool search);
    // Kind 3: the record kept in the secret store for the service, added when found. Other
    // kinds are logged as not restorable.
    void restoreAuthenticationInfoWithType(std::int32_t type);
    // This context's records become a copy of other's, when other has a map. The other's map
    // is read before this lock is taken, so two contexts may copy each other at once.
    void setAuthenticationContext(const std::shared_ptr<ADMAuthenticationContextImpl>& other);

private:
    using Map = std::map<std::int32_t, std::shared_ptr<ADMAuthenticationInfo>>;
    std::optional<Map> snapshot();

    const std::shared_ptr<ADMServiceInfo> serviceInfo_;
    std::mutex mutex_;
    std::optional<Map> authenticationInfos_;  // made by the first add
};

DM_EXPORT_END
