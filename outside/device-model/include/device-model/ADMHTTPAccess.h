// ADMHTTPAccess: HTTP requests to one device (its base URL from the service record).
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <memory>
#include <string>
#include <string_view>

#include "device-model/ADMHTTPRequest.h"
#include "platform/foundation/Value.h"

class ADMServiceInfo;

class ADMHTTPAccess {
public:
    [[nodiscard]] static std::shared_ptr<ADMHTTPAccess> accessWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record,
                                                                            std::string channelName,
                                                                            const platform::Dictionary& parameters = {});
    // A request for a path on the device ("/xdm/discovery"); empty for a path that leaves it.
    [[nodiscard]] std::shared_ptr<ADMHTTPRequest> requestWithPath(std::string_view path, std::string_view method = "GET") const;
    const std::string& channelName() const { return channelName_; }

private:
    ADMHTTPAccess() = default;
    std::string baseURL_;
    std::string channelName_;
    double timeout_ = 60.0;
};

class ADMHTTPServiceFactory {
public:
    [[nodiscard]] std::shared_ptr<ADMHTTPAccess> HTTPAccessProviderWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record,
                                                                                 std::string channelName,
                                                                                 const platform::Dictionary& parameters = {}) {
        return ADMHTTPAccess::accessWithServiceInfo(record, std::move(channelName), parameters);
    }
};

DM_EXPORT_END
