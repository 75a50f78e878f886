#include "core/services/ADMServiceURI.h"

#include "core/foundation/ADMPlugInManager.h"
#include "core/foundation/DMStringExtension.h"
#include "core/foundation/KPWLog.h"
#include "core/services/DMServiceConstants.h"
#include "core/services/IDMDevice.h"
#include "DMServiceText.h"

using platform::Dictionary;

namespace {

std::string encoded(std::string_view text) { return com_qz_kpw_stringByEncodingToURLNotation(text); }

// The result stops right after the version, with no separator, because each pair() appended to it
// brings its own leading "&".
std::string universalPrefix(std::string_view scheme) {
    return std::string(scheme) + "://" + std::string(kDMUniversalURIToken) + "/v=" + std::string(kDMUniversalURIVersion);
}

// Key and value are inserted as given, so a value that needs URL encoding must be encoded by the
// caller.
std::string pair(std::string_view key, std::string_view value) {
    return "&" + std::string(key) + "=" + std::string(value);
}

}  // namespace

// The other initializers return through here, so text that DMURIReference cannot parse becomes a
// null result for them too.
std::shared_ptr<ADMServiceURIImp> ADMServiceURIImp::initWithString(std::string_view text) {
    if (text.empty()) return nullptr;
    auto url = DMURIReference::parse(text);
    if (!url) return nullptr;
    return std::shared_ptr<ADMServiceURIImp>(new ADMServiceURIImp(std::move(*url)));
}

std::shared_ptr<ADMServiceURIImp> ADMServiceURIImp::initWithUSBProductName(std::string_view product,
                                                                          std::string_view vendor,
                                                                          std::string_view serialNumber,
                                                                          std::string_view scheme) {
    if (scheme.empty()) {
        return initWithString("usb://" + std::string(vendor) + "/" + encoded(product) + "?serial=" + encoded(serialNumber));
    }
    return initWithString(universalPrefix(scheme) + pair(kConnectionTypeProp, kUSBConnectionType) +
                          pair(kVendorNameProp, vendor) + pair(kModelNameProp, encoded(product)) +
                          pair(kSerialNumberParam, encoded(serialNumber)));
}

std::shared_ptr<ADMServiceURIImp> ADMServiceURIImp::initWithBonjourServiceURIWithServiceName(
    std::string_view name, std::string_view type, std::string_view domain, std::string_view scheme) {
    const std::string t = type.empty() ? std::string("_pdl-datastream._tcp.") : std::string(type);
    const std::string d = domain.empty() ? std::string("local.") : std::string(domain);
    if (scheme.empty()) return initWithString("dnssd://" + encoded(name) + "." + t + d + std::string(kDMBiDi));
    return initWithString(universalPrefix(scheme) + pair(kConnectionTypeProp, kRendezvousConnectionType) +
                          pair(kBonjourServiceNameParam, encoded(name)) + pair(kBonjourServiceTypeParam, t) +
                          pair(kBonjourServiceDomainParam, d));
}

std::shared_ptr<ADMServiceURIImp> ADMServiceURIImp::initWithNetworkHostName(std::string_view host,
                                                                           std::string_view scheme) {
    if (scheme.empty()) return initWithString("socket://" + std::string(host) + std::string(kDMBiDi));
    return initWithString(universalPrefix(scheme) + pair(kConnectionTypeProp, kSocketConnectionType) +
                          pair(kHostNameParam, host));
}

std::shared_ptr<ADMServiceURIImp> ADMServiceURIImp::initWithNetworkIPAddress(std::string_view address,
                                                                            std::string_view scheme) {
    std::string text(address);
    // A colon anywhere is what marks the address as IPv6; dotted IPv4 text has none. Only then is
    // the zone escaped, so an ending of "%en0" becomes "%25en0".
    const bool ipv6 = text.find(':') != std::string::npos;
    // The zone's "%" must be written as an escape to survive URI reading.
    if (ipv6) {
        if (const auto at = text.find('%'); at != std::string::npos) text.replace(at, 1, "%25");
    }
    if (!scheme.empty()) {
        return initWithString(universalPrefix(scheme) + pair(kConnectionTypeProp, kSocketConnectionType) +
                              pair(kIPAddressParam, text));
    }
    // A URI needs brackets around an IPv6 host so that its colons are not read as the start of a
    // port. The universal form above carries the address as a pair value and leaves them out.
    if (ipv6) return initWithString("socket://[" + text + "]" + std::string(kDMBiDi));
    return initWithString("socket://" + text + std::string(kDMBiDi));
}

// Finds a device class for USB connections, initializes an instance with the three IDs, and builds
// the URI from the parameters the device reports. Each step can fail, and each failure gives null;
// only a failed parameter retrieval is logged.
std::shared_ptr<ADMServiceURIImp> ADMServiceURIImp::initWithUSBPID(std::uint16_t pid, std::uint16_t vid,
                                                                  std::uint32_t lid) {
    auto cls = ADMPlugInManager::sharedManager()->implementorForProtocol(
        kDMDeviceInterface, Dictionary{{std::string(kDMServiceConnectionType), kUSBConnectionType}});
    if (!cls) return nullptr;
    auto device = std::dynamic_pointer_cast<IDMDevice>(cls->make());
    // The IDs sit in a nested dictionary under kParamsProp, the same key under which the serial
    // number is looked up in the answer below.
    const Dictionary info{{std::string(kParamsProp), Dictionary{{std::string(kUSBProductIDParam), pid},
                                                                {std::string(kUSBVendorIDParam), vid},
                                                                {std::string(kUSBLocationIDParam), lid}}}};
    if (!device || !device->initFromInfo(info, nullptr)) return nullptr;
    const auto answer = device->retrieveParameters(std::nullopt, nullptr);
    if (!answer) {
        if (DMIsLoggingEnabled())
            KPWLog(kKPWLogErrors, "Could not retrieve parameters to create serviceURI fordevice with pid:%hu vid:%hu lid:%u",
                   static_cast<unsigned>(pid), static_cast<unsigned>(vid), static_cast<unsigned>(lid));
        return nullptr;
    }
    // Model and vendor are read from the top level of the answer, the serial number from its
    // nested parameters. These are pointers rather than copies, so answer must stay alive until
    // the strings have been used.
    const std::string* model = dmservices::stringIn(&*answer, kModelNameProp);
    const std::string* vendor = dmservices::stringIn(&*answer, kVendorNameProp);
    const platform::Value& params = dmservices::valueIn((*answer), kParamsProp);
    const std::string* serial = dmservices::stringIn(params.dictionary(), kSerialNumberParam);
    if (!model || !vendor || !serial) return nullptr;
    return initWithUSBProductName(*model, *vendor, *serial, {});
}

std::shared_ptr<ADMServiceURIImp> ADMServiceURI::USBServiceURIWithPID(std::uint16_t pid, std::uint16_t vid,
                                                                      std::uint32_t lid) {
    return ADMServiceURIImp::initWithUSBPID(pid, vid, lid);
}

std::shared_ptr<ADMServiceURIImp> ADMServiceURI::USBServiceURIWithProductName(std::string_view product,
                                                                              std::string_view vendor,
                                                                              std::string_view serialNumber,
                                                                              std::string_view scheme) {
    if (product.empty() || vendor.empty() || serialNumber.empty()) return nullptr;
    return ADMServiceURIImp::initWithUSBProductName(product, vendor, serialNumber, scheme);
}

std::shared_ptr<ADMServiceURIImp> ADMServiceURI::bonjourServiceURIWithServiceName(std::string_view name,
                                                                                  std::string_view type,
                                                                                  std::string_view domain,
                                                                                  std::string_view scheme) {
    // Only the name is required, since an empty type or domain is replaced by a default in the
    // initializer.
    if (name.empty()) return nullptr;
    return ADMServiceURIImp::initWithBonjourServiceURIWithServiceName(name, type, domain, scheme);
}

std::shared_ptr<ADMServiceURIImp> ADMServiceURI::networkServiceURIWithHostName(std::string_view host,
                                                                               std::string_view scheme) {
    if (host.empty()) return nullptr;
    return ADMServiceURIImp::initWithNetworkHostName(host, scheme);
}

std::shared_ptr<ADMServiceURIImp> ADMServiceURI::networkServiceURIWithIPAddress(std::string_view address,
                                                                                std::string_view scheme) {
    // Only emptiness is checked here; whether the finished text is acceptable is left to the parse
    // in initWithString.
    if (address.empty()) return nullptr;
    return ADMServiceURIImp::initWithNetworkIPAddress(address, scheme);
}
