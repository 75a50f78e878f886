// Device-relative HTTP requests.
#include "device-model/ADMHTTPAccess.h"

#include "DMDeviceRefresher.h"
#include "device-model/DMConstants.h"

// Builds requests bound to one device: the base URL comes from the service record, and only a
// plain absolute path can be added to it. Each request made here takes over the time-out, which a
// positive parameter can replace. No base URL means no access object.
std::shared_ptr<ADMHTTPAccess> ADMHTTPAccess::accessWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& record,
                                                                  std::string channelName, const platform::Dictionary& parameters) {
    const std::string base = DMBaseURLForServiceInfo(record);
    if (base.empty()) return nullptr;
    std::shared_ptr<ADMHTTPAccess> access(new ADMHTTPAccess);
    access->baseURL_ = base;
    access->channelName_ = std::move(channelName);
    if (const platform::Value* t = parameters.find(kDMParameterOperationTimeoutKey); t && t->toDouble() > 0)
        access->timeout_ = t->toDouble();
    return access;
}

std::shared_ptr<ADMHTTPRequest> ADMHTTPAccess::requestWithPath(std::string_view path, std::string_view method) const {
    // Only paths on this device: no scheme, host, or climbing out.
    if (path.empty() || path[0] != '/' || path.find("//") != std::string_view::npos ||
        path.find("..") != std::string_view::npos || path.find_first_of(" \\#\r\n") != std::string_view::npos)
        return nullptr;
    // A query passes the check above, but "/a/../b" does not. An empty method also ends in null,
    // hence the test before the time-out is set.
    auto request = ADMHTTPRequest::requestWithURL(baseURL_ + std::string(path), method);
    if (request) request->setTimeout(timeout_);
    return request;
}
