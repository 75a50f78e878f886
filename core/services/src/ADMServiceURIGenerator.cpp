/*
 * Derives URI text from a service record, picking a generator by the record's connection type.
 * Both public entry points go through generate(), whose universal flag changes what a generator
 * returns: a complete URI when false, only the key and value pairs when true.
 * generateUniversalURIForServiceInfo then puts the scheme and version prefix in front of those
 * pairs. A record that lacks a required value gives nullopt, with a debug message when logging is
 * enabled. The results are plain strings and are not parsed here.
 */
#include "core/services/ADMServiceURIGenerator.h"

#include "DMServiceText.h"
#include "core/foundation/DMStringExtension.h"
#include "core/foundation/KPWLog.h"
#include "core/services/ADMServiceInfo.h"

using platform::Dictionary;
using namespace dmservices;

namespace {

std::string encoded(std::string_view text) { return com_qz_kpw_stringByEncodingToURLNotation(text); }

std::string pair(std::string_view key, std::string_view value) {
    return "&" + std::string(key) + "=" + std::string(value);
}

std::string describe(const std::optional<Dictionary>& params) {
    return params ? platform::Value(*params).description() : std::string("(null)");
}

void logDebug(std::string_view text) {
    if (DMIsLoggingEnabled()) KPWLog(kKPWLogDebug, text);
}
void logDebug(std::string_view format, const std::optional<Dictionary>& params) {
    // describe() runs only after the logging check, so the dictionary is not turned into text when
    // logging is off.
    if (DMIsLoggingEnabled()) KPWLog(kKPWLogDebug, format, describe(params));
}

// An IPv6 address's first "%" written as "%25", so the zone survives URI reading.
std::string escapedZone(std::string address) {
    // The parameter is a copy, so the record's own address stays unchanged. The input must be
    // unescaped: "%en0" becomes "%25en0", but "%25en0" would become "%2525en0".
    if (const auto at = address.find('%'); at != std::string::npos) address.replace(at, 1, "%25");
    return address;
}

}  // namespace

std::optional<std::string> ADMServiceURIGenerator::generate(ADMServiceInfo& record, bool universal) {
    const auto type = record.connectionType();
    if (!type) return std::nullopt;
    if (*type == kUSBConnectionType) return generateUSBURIforServiceInfo(record, universal);
    if (*type == kRendezvousConnectionType) return generateMDNSURIforServiceInfo(record, universal);
    if (*type == kSocketConnectionType) return generateSocketURIforServiceInfo(record, universal);
    if (*type == kBluetoothConnectionType) return generateBluetoothURIforServiceInfo(record, universal);
    // A connection type not listed above gives nullopt without a log message, so a new transport
    // needs its own branch here.
    return std::nullopt;
}

std::optional<std::string> ADMServiceURIGenerator::generateURIForServiceInfo(
    const std::shared_ptr<ADMServiceInfo>& record) {
    if (!record) return std::nullopt;
    return generate(*record, false);
}

std::optional<std::string> ADMServiceURIGenerator::generateUniversalURIForServiceInfo(
    const std::shared_ptr<ADMServiceInfo>& record, std::string_view scheme) {
    if (!record) return std::nullopt;
    const auto pairs = generate(*record, true);
    // Stopping on missing or empty pairs keeps a bare prefix that identifies no service from being
    // returned as a URI.
    if (!pairs || pairs->empty()) return std::nullopt;
    return std::string(scheme) + "://" + std::string(kDMUniversalURIToken) + "/v=" +
           std::string(kDMUniversalURIVersion) + *pairs;
}

std::optional<std::string> ADMServiceURIGenerator::generateUSBURIforServiceInfo(ADMServiceInfo& record,
                                                                               bool universal) {
    // The scheme and serial pointers below refer to strings inside this local dictionary, so it
    // has to outlive their last use.
    const auto params = record.connectionParams();
    const std::string* scheme = params ? stringIn(&*params, kURISchemeParam) : nullptr;
    // This test comes before the vendor and model checks because the IPP over USB form is built
    // from a Bonjour name and needs neither of them.
    if (scheme && *scheme == kDMIPPUSBScheme) return generateIPPUSBURIforServiceInfo(record, universal);
    const auto vendor = record.vendorName();
    const auto model = record.modelName();
    if (!vendor || !model) {
        logDebug("ServiceInfo: cannot generate an USB URI with unknown vendor or model.");
        return std::nullopt;
    }
    const std::string* serial = params ? stringIn(&*params, kSerialNumberParam) : nullptr;
    if (!serial) {
        logDebug("ServiceInfo: cannot generate an USB URI with unknown serial number (connection parameters %@).",
                 params);
        return std::nullopt;
    }
    if (universal) {
        return pair(kConnectionTypeProp, kUSBConnectionType) + pair(kVendorNameProp, encoded(*vendor)) +
               pair(kModelNameProp, encoded(*model)) + pair(kSerialNumberParam, encoded(*serial));
    }
    return "usb://" + encoded(*vendor) + "/" + encoded(*model) + "?serial=" + encoded(*serial);
}

std::optional<std::string> ADMServiceURIGenerator::generateIPPUSBURIforServiceInfo(ADMServiceInfo& record,
                                                                                  bool universal) {
    const auto params = record.connectionParams();
    const Dictionary* p = params ? &*params : nullptr;
    const std::string* name = stringIn(p, kBonjourServiceNameParam);
    if (!name) {
        logDebug("ServiceInfo: cannot generate an IPPUSB URI with unknown Bonjour service name");
        return std::nullopt;
    }
    const std::string* typeValue = stringIn(p, kBonjourServiceTypeParam);
    const std::string* domainValue = stringIn(p, kBonjourServiceDomainParam);
    // Type and domain default independently here. With only the name "Lab" set, the part after
    // "://" is Lab._ipp._tcp.local. and the dot between type and domain comes from the type
    // itself.
    const std::string type = typeValue ? *typeValue : "_ipp._tcp.";
    const std::string domain = domainValue ? *domainValue : "local.";
    if (universal) {
        std::string out = pair(kConnectionTypeProp, kUSBConnectionType) + pair(kBonjourServiceNameParam, encoded(*name)) +
                          pair(kBonjourServiceTypeParam, type) + pair(kBonjourServiceDomainParam, domain);
        // The serial number is optional for this form: it is added to the pairs when present, and
        // its absence does not stop generation. The non-universal URI never carries it.
        if (const std::string* serial = stringIn(p, kSerialNumberParam)) out += pair(kSerialNumberParam, encoded(*serial));
        return out;
    }
    return std::string(kDMIPPUSBScheme) + "://" + encoded(*name) + "." + type + domain;
}

std::optional<std::string> ADMServiceURIGenerator::generateMDNSURIforServiceInfo(ADMServiceInfo& record,
                                                                                bool universal) {
    const auto params = record.connectionParams();
    const Dictionary* p = params ? &*params : nullptr;
    std::optional<std::string> name;
    // A Bonjour name in the connection parameters wins; the record's device name is consulted only
    // when that is missing. Generation fails only if neither exists.
    if (const std::string* bonjourName = stringIn(p, kBonjourServiceNameParam)) name = *bonjourName;
    else name = record.deviceName();
    if (!name) {
        logDebug("ServiceInfo: cannot generate an MDNS URI with unknown Bonjour name");
        return std::nullopt;
    }
    const std::string* domain = stringIn(p, kBonjourServiceDomainParam);
    const std::string* type = stringIn(p, kBonjourServiceTypeParam);
    if (universal) {
        return pair(kConnectionTypeProp, kRendezvousConnectionType) + pair(kBonjourServiceNameParam, encoded(*name)) +
               pair(kBonjourServiceDomainParam, (domain && type) ? *domain : std::string("local."));
    }
    // Type and domain are used only as a pair. If either is missing, the other is ignored and the
    // line below supplies both defaults, unlike the IPP over USB form, which fills each gap
    // separately.
    if (type && domain) return "dnssd://" + encoded(*name) + "." + *type + *domain + std::string(kDMBiDi);
    return "dnssd://" + encoded(*name) + "._pdl-datastream._tcp.local." + std::string(kDMBiDi);
}

std::optional<std::string> ADMServiceURIGenerator::generateSocketURIforServiceInfo(ADMServiceInfo& record,
                                                                                  bool universal) {
    const auto params = record.connectionParams();
    const Dictionary* p = params ? &*params : nullptr;
    const std::string* host = stringIn(p, kHostNameParam);
    const std::string* address = stringIn(p, kIPAddressParam);
    // One of the two is enough. The later lines rely on this check, because they dereference
    // address whenever host is null.
    if (!host && !address) {
        logDebug("ServiceInfo: cannot generate an Socket URI with unknown IP address (connection parameters %@).",
                 params);
        return std::nullopt;
    }
    // Testing host first keeps a null address from being dereferenced. It also means that a host
    // name takes priority, and the address is not examined when both are present.
    const bool ipv6 = !host && address->find(':') != std::string::npos;
    if (universal) {
        std::string out = pair(kConnectionTypeProp, kSocketConnectionType);
        if (host) return out + pair(kHostNameParam, *host);
        return out + pair(kIPAddressParam, ipv6 ? escapedZone(*address) : *address);
    }
    if (host) return "socket://" + *host + std::string(kDMBiDi);
    // Brackets separate the colons of the IPv6 address from a port separator. The pair returned
    // above needs the zone escape but no brackets.
    if (ipv6) return "socket://[" + escapedZone(*address) + "]" + std::string(kDMBiDi);
    return "socket://" + *address + std::string(kDMBiDi);
}

// The MAC address is the only value needed from the parameters, and it is inserted as stored,
// without encoding, in both forms.
std::optional<std::string> ADMServiceURIGenerator::generateBluetoothURIforServiceInfo(ADMServiceInfo& record,
                                                                                     bool universal) {
    const auto params = record.connectionParams();
    const std::string* mac = params ? stringIn(&*params, kMACAddressParam) : nullptr;
    if (!mac) {
        logDebug("ServiceInfo: cannot generate an Bluetooth URI with unknown MAC address (connection parameters %@).",
                 params);
        return std::nullopt;
    }
    if (universal) return pair(kConnectionTypeProp, kBluetoothConnectionType) + pair(kMACAddressParam, *mac);
    return "bluetooth://" + *mac;
}
