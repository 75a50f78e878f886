// ADMServiceURI and ADMServiceURIImp: service URIs built from separate parts.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/services/DMURIReference.h"

class ADMServiceURIImp;

// Class methods only (instances answer nothing). Without a scheme the plain form is built,
// with one the universal form under that scheme. Each answers empty on failure. Any thread.
class ADMServiceURI {
public:
    // Asks the USB device plug-in for the device's vendor, model and serial number.
    [[nodiscard]] static std::shared_ptr<ADMServiceURIImp> USBServiceURIWithPID(std::uint16_t pid, std::uint16_t vid,
                                                                               std::uint32_t lid);
    // Empty unless all three are given.
    [[nodiscard]] static std::shared_ptr<ADMServiceURIImp> USBServiceURIWithProductName(
        std::string_view product, std::string_view vendor, std::string_view serialNumber, std::string_view scheme = {});
    // Type default "_pdl-datastream._tcp.", domain default "local."; empty without a name.
    [[nodiscard]] static std::shared_ptr<ADMServiceURIImp> bonjourServiceURIWithServiceName(
        std::string_view name, std::string_view type = {}, std::string_view domain = {}, std::string_view scheme = {});
    [[nodiscard]] static std::shared_ptr<ADMServiceURIImp> networkServiceURIWithHostName(std::string_view host,
                                                                                       std::string_view scheme = {});
    [[nodiscard]] static std::shared_ptr<ADMServiceURIImp> networkServiceURIWithIPAddress(std::string_view address,
                                                                                        std::string_view scheme = {});
};

// A service URI as a URL object.
class ADMServiceURIImp {
public:
    // Empty for no string or one the URI reader refuses.
    [[nodiscard]] static std::shared_ptr<ADMServiceURIImp> initWithString(std::string_view text);
    [[nodiscard]] static std::shared_ptr<ADMServiceURIImp> initWithUSBPID(std::uint16_t pid, std::uint16_t vid,
                                                                        std::uint32_t lid);
    [[nodiscard]] static std::shared_ptr<ADMServiceURIImp> initWithUSBProductName(std::string_view product,
                                                                                std::string_view vendor,
                                                                                std::string_view serialNumber,
                                                                                std::string_view scheme);
    [[nodiscard]] static std::shared_ptr<ADMServiceURIImp> initWithBonjourServiceURIWithServiceName(
        std::string_view name, std::string_view type, std::string_view domain, std::string_view scheme);
    [[nodiscard]] static std::shared_ptr<ADMServiceURIImp> initWithNetworkHostName(std::string_view host,
                                                                                 std::string_view scheme);
    [[nodiscard]] static std::shared_ptr<ADMServiceURIImp> initWithNetworkIPAddress(std::string_view address,
                                                                                  std::string_view scheme);

    // The absolute string.
    const std::string& stringRepresentation() const { return url_.text; }
    const DMURIReference& URLRepresentation() const { return url_; }

private:
    explicit ADMServiceURIImp(DMURIReference url) : url_(std::move(url)) {}
    DMURIReference url_;
};

DM_EXPORT_END
