/*
 * Turns a resolved DNS-SD service into a device record. The service's name, type and domain first
 * go through the URI generator, and the record is read back from the URI that comes out; the
 * connection parameters, maker, model and device name are set on it afterwards. Maker and model
 * come from the TXT record, whose values are trimmed, sanitized and capped before they are
 * compared or stored. No state is kept between calls, and a service that cannot be named
 * faithfully gives a null pointer instead of a record.
 */
#include "DMRendezvousRecord.h"

#include <cctype>

#include "core/plugins/common/DMSNMPIdentity.h"
#include "core/services/ADMServiceInfoImp.h"
#include "core/services/ADMServiceURIGenerator.h"
#include "core/services/DMServiceConstants.h"

using platform::Dictionary;

namespace {

// Also the limit for a service's name, type and domain in DMRecordOfService, where a longer text
// refuses the record instead of being cut.
constexpr std::size_t kNameCap = 255;  // longest maker or model kept from a TXT record

// The size check lets the loop index b by a's length. std::tolower is undefined for negative
// values other than EOF, which a plain char holding a UTF-8 byte can be, hence the casts.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

// Folds a missing value, an empty one and one of blanks into nullopt, so callers need to test for
// presence alone: "usb_MFG=  " counts as no maker. Trimming comes before the cap, so outer blanks
// do not use up its 255 bytes.
std::optional<std::string> nonEmpty(std::optional<std::string> text) {
    if (!text) return std::nullopt;
    std::string t = DMSanitizedText(trimmed(*text), kNameCap);
    return t.empty() ? std::nullopt : std::optional<std::string>(std::move(t));
}

}  // namespace

// Empty text gives ".", not an empty string.
std::string DMWithFinalPoint(std::string_view text) {
    std::string t(text);
    if (t.empty() || t.back() != '.') t.push_back('.');
    return t;
}

// Takes off a single point, so "a.." becomes "a.".
std::string DMWithoutFinalPoint(std::string_view text) {
    if (!text.empty() && text.back() == '.') text.remove_suffix(1);
    return std::string(text);
}

DMTXTIdentity DMIdentityFromTXT(const DMTXTRecord& txt) {
    DMTXTIdentity id{nonEmpty(txt.value("usb_MFG")), nonEmpty(txt.value("usb_MDL"))};
    // "ty" is a fallback that fills gaps: a maker or model found under the "usb_" keys is not
    // replaced by it.
    if (id.vendor && id.model) return id;
    if (auto ty = nonEmpty(txt.value("ty"))) {
        // The text is already trimmed, so a blank found here has a word on both sides. A single
        // word such as "QX90" has none, gives no maker and becomes the model below.
        const auto blank = ty->find(' ');
        if (!id.vendor && blank != std::string::npos) id.vendor = nonEmpty(ty->substr(0, blank));
        if (!id.model) {
            // "ty" names the maker first; what follows it is the model.
            std::string_view rest = *ty;
            // With maker "Orvane" and "ty=Orvane QX90", rest becomes " QX90" and nonEmpty trims it
            // to "QX90". The strict size comparison keeps at least one character after the maker.
            // When "ty" does not start with the maker, the whole text is taken as the model.
            if (id.vendor && rest.size() > id.vendor->size() && equalsIgnoringCase(rest.substr(0, id.vendor->size()), *id.vendor))
                rest.remove_prefix(id.vendor->size());
            id.model = nonEmpty(std::string(rest));
        }
    }
    return id;
}

bool DMIsSupportedVendor(const std::optional<std::string>& vendor) {
    return vendor && equalsIgnoringCase(*vendor, kDMSupportedVendorName);
}

bool DMIsIPPOverUSB(const DMDNSSDService& service, int loopbackInterface) {
    // The first test keeps an unknown loopback index (if_nametoindex gives 0 on failure) from
    // matching a service whose own interface is 0.
    return loopbackInterface > 0 && service.interface == loopbackInterface &&
           DMWithoutFinalPoint(service.type) == "_ipp._tcp";
}

Dictionary DMParamsOfService(const DMDNSSDService& service) {
    Dictionary params{{std::string(kBonjourServiceNameParam), service.name},
                      {std::string(kBonjourServiceTypeParam), DMWithFinalPoint(service.type)},
                      {std::string(kBonjourServiceDomainParam), DMWithFinalPoint(service.domain)}};
    // Host, address and port are added when known, so a reader finds a missing key instead of an
    // empty text or port 0.
    if (!service.hostName.empty()) {
        params.set(std::string(kHostNameParam), service.hostName);
        params.set(std::string(kBonjourDomainNameParam), service.hostName);
    }
    if (!service.addresses.empty()) {
        // "IPAddress" can be missing while "AllIPAddresses" is filled: a lone "fe80::7" without a
        // zone is listed but not chosen.
        if (auto reachable = DMReachableAddress(service.addresses))
            params.set(std::string(kIPAddressParam), std::move(*reachable));
        platform::Array all;
        for (const auto& a : service.addresses) all.emplace_back(a);
        params.set(std::string(kAllIPAddressesParam), std::move(all));
    }
    if (service.port > 0) params.set(std::string(kIPPortParam), std::to_string(service.port));
    Dictionary txt;
    // A flag is stored as empty text, so "key" and "key=" look the same in this dictionary.
    for (const auto& entry : service.txt.entries()) txt.set(entry.key, entry.hasValue ? entry.value : std::string());
    params.set(std::string(kBonjourServiceTXTRecordParam), std::move(txt));
    return params;
}

std::shared_ptr<ADMServiceInfo> DMRecordOfService(const DMDNSSDService& service, bool ippOverUSB) {
    if (service.name.empty() || service.type.empty()) return nullptr;
    // A name that is not valid UTF-8 (or is longer than DNS allows) cannot stand in a record as
    // it is, and a changed one would name another service.
    for (const std::string* text : {&service.name, &service.type, &service.domain})
        if (DMSanitizedText(*text, kNameCap) != *text) return nullptr;
    Dictionary names{{std::string(kBonjourServiceNameParam), service.name},
                     {std::string(kBonjourServiceTypeParam), DMWithFinalPoint(service.type)},
                     {std::string(kBonjourServiceDomainParam), DMWithFinalPoint(service.domain.empty() ? "local" : service.domain)}};
    if (ippOverUSB) names.set(std::string(kURISchemeParam), std::string(kDMIPPUSBScheme));
    const std::string_view type = ippOverUSB ? kUSBConnectionType : kRendezvousConnectionType;
    auto draft = ADMServiceInfo::serviceInfoWithSpec(
        Dictionary{{std::string(kConnectionTypeProp), std::string(type)}, {std::string(kParamsProp), names}});
    const auto uri = draft ? ADMServiceURIGenerator().generateURIForServiceInfo(draft) : std::nullopt;
    // The record is built from the URI, not from the draft, so it starts with what the URI alone
    // can give back. A missing draft, a missing URI or a record of another class all end in the
    // null return below.
    auto record = uri ? std::dynamic_pointer_cast<ADMServiceInfoImp>(ADMServiceInfo::serviceInfoWithURI(*uri)) : nullptr;
    if (!record) return nullptr;
    record->setConnectionParams(DMParamsOfService(service));
    const auto identity = DMIdentityFromTXT(service.txt);
    record->setVendorName(identity.vendor);
    if (identity.model) record->setModelName(identity.model);
    // The check above has refused names that sanitizing would change, so this equals service.name.
    record->setDeviceName(DMSanitizedText(service.name, kNameCap));
    return record;
}
