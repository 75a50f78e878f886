/*
 * Turns a device URI into a dictionary of components: vendor, model, device name, connection type
 * and a nested params dictionary with addresses, port or serial number. parse() looks the scheme
 * up in a static table and runs the rule found there; a scheme outside the table is tried as a
 * universal URI, whose path carries the pairs directly. The rules share state: they read uri_ and
 * write components_, so parse() clears components_ first and adds the scheme, the vendor check and
 * the connection type only after a rule has succeeded. parseIPPUSB() and parseSocket() pass
 * service-style host names on to parseMDNS().
 */
#include "core/services/ADMServiceURIParser.h"

#include <map>
#include <mutex>

#include "DMServiceText.h"
#include "core/foundation/DMStringExtension.h"
#include "core/foundation/KPWLog.h"
#include "core/services/DMServiceConstants.h"

using platform::Dictionary;
using platform::Value;
using namespace dmservices;

namespace {

// Pairs a parsing rule with the connection type stored when it succeeds. connectionType is only a
// view, so it must refer to text that lives as long as the static table.
struct SchemeEntry {
    bool (ADMServiceURIParser::*rule)();
    std::string_view connectionType;
};

// Keys are lower case, so callers must fold the scheme before a lookup. Several schemes share a
// rule and differ only in connection type: socket, ipp and lpd all use parseSocket(), while ippusb
// has its own rule but counts as USB.
const std::map<std::string, SchemeEntry, std::less<>>& schemeTable() {
    static const std::map<std::string, SchemeEntry, std::less<>> table{
        {"usb", {&ADMServiceURIParser::parseUSB, kUSBConnectionType}},
        {"ippusb", {&ADMServiceURIParser::parseIPPUSB, kUSBConnectionType}},
        {"mdns", {&ADMServiceURIParser::parseMDNS, kRendezvousConnectionType}},
        {"dnssd", {&ADMServiceURIParser::parseMDNS, kRendezvousConnectionType}},
        {"bluetooth", {&ADMServiceURIParser::parseBluetooth, kBluetoothConnectionType}},
        {"socket", {&ADMServiceURIParser::parseSocket, kSocketConnectionType}},
        {"ipp", {&ADMServiceURIParser::parseSocket, kIPPConnectionType}},
        {"lpd", {&ADMServiceURIParser::parseSocket, kLPDConnectionType}},
    };
    return table;
}

// The text after the first "//", or nullopt.
std::optional<std::string_view> afterDoubleSlash(std::string_view uri) {
    const auto at = uri.find("//");
    if (at == std::string_view::npos) return std::nullopt;
    // The result points into the storage behind uri and must not outlive it.
    return uri.substr(at + 2);
}

bool hasLetter(std::string_view text) {
    for (char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    }
    return false;
}

}  // namespace

// The connection types that isStandardURI() accepts when the scheme alone does not settle the
// question. A new type in schemeTable() belongs here too.
const std::set<std::string, std::less<>>& ADMServiceURIParser::knownConnectionTypes() {
    static const std::set<std::string, std::less<>> types{
        std::string(kUSBConnectionType), std::string(kRendezvousConnectionType), std::string(kSocketConnectionType),
        std::string(kBluetoothConnectionType), std::string(kIPPConnectionType), std::string(kLPDConnectionType)};
    return types;
}

// Returns a reference into components_, so changes through it are stored at once. A missing or
// non-dictionary params entry is first replaced by an empty dictionary.
Dictionary& ADMServiceURIParser::params() {
    Value& value = components_[kParamsProp];
    if (!value.isDictionary()) value = Dictionary{};
    return *value.mutableDictionary();
}

std::optional<Dictionary> ADMServiceURIParser::components() const {
    if (components_.empty()) return std::nullopt;
    return components_;
}

// Keeps its own copy of the text, because the rules work with views into uri_ and isStandardURI()
// reads it again later.
bool ADMServiceURIParser::parseURI(std::string_view uri) {
    uri_ = std::string(uri);
    return parse();
}

// Success is told by the return value alone. The vendor check runs after a rule has stored its
// results, so components_ can hold entries even when this returns false.
bool ADMServiceURIParser::parse() {
    components_.clear();
    if (uri_.empty()) return false;
    const auto url = DMURIReference::parse(uri_);
    if (!url) return false;
    const std::string& scheme = url->scheme;
    if (scheme == kDMIPPUSBScheme && !isIPPOverUSBAvailable()) return false;

    const auto& table = schemeTable();
    const auto entry = table.find(lowercase(scheme));
    if (entry != table.end()) {
        // The rule is a member pointer, hence the call through this. It works on uri_, not on the
        // parsed url.
        if (!(this->*(entry->second.rule))()) {
            if (DMIsLoggingEnabled())
                KPWLog(kKPWLogWarnings, "ServiceInfo: service info has been created with not valid URI '%@'.", uri_);
            return false;
        }
    } else if (!parseUniversalURI(*url)) {
        if (DMIsLoggingEnabled())
            KPWLog(kKPWLogDebug, "ServiceInfo: unknown connection type '%@' of '%@' URI, service info is not created.",
                   scheme, uri_);
        return false;
    }

    // params() also makes sure that a params dictionary exists when the rule stored none, as for a
    // USB URI without a serial number. A scheme already set by parseUniversalURI() is kept.
    Dictionary& p = params();
    if (!p.contains(kURISchemeParam)) p.set(std::string(kURISchemeParam), scheme);

    // A URI that names no vendor passes; only a vendor that is present and differs, ignoring case,
    // is refused.
    if (const std::string* vendor = stringIn(&components_, kVendorNameProp);
        vendor && !equalsIgnoreCase(*vendor, kDMSupportedVendorName)) {
        if (DMIsLoggingEnabled())
            KPWLog(kKPWLogWarnings, "ServiceInfo: vendor '%@' is not supported, service info for uri '%@' was not created.",
                   lowercase(*vendor), uri_);
        return false;
    }
    // Universal URIs are left out here because they bring their own connection type, already
    // stored by parseUniversalURI().
    if (entry != table.end()) components_.set(std::string(kConnectionTypeProp), entry->second.connectionType);
    return true;
}

// True if the scheme is in the table, whether or not the URI parses fully, or if the last parse
// stored a known connection type. The second test covers universal URIs.
bool ADMServiceURIParser::isStandardURI() const {
    if (uri_.empty()) return false;
    if (const auto url = DMURIReference::parse(uri_); url && schemeTable().contains(lowercase(url->scheme)))
        return true;
    const std::string* type = stringIn(&components_, kConnectionTypeProp);
    return type && knownConnectionTypes().contains(*type);
}

bool ADMServiceURIParser::parseUSB() {
    // The decoded text is not used: this only refuses a URI with a part that cannot be decoded.
    // The parts are cut from the raw text, so an escaped slash or question mark stays inside its
    // part.
    if (!DMURIReference::decode(uri_)) return false;
    const auto rest = afterDoubleSlash(uri_);
    if (!rest) return false;
    const auto slash = rest->find('/');
    const auto vendor = DMURIReference::decode(rest->substr(0, slash));
    if (!vendor || vendor->empty() || slash == std::string_view::npos) return false;
    const std::string_view tail = rest->substr(slash + 1);
    const auto question = tail.find('?');
    const auto model = DMURIReference::decode(tail.substr(0, question));
    if (!model || model->empty()) return false;
    components_.set(std::string(kVendorNameProp), *vendor);
    components_.set(std::string(kModelNameProp), *model);
    if (question == std::string_view::npos) return true;
    for (std::string_view item : split(tail.substr(question + 1), '&')) {
        if (!startsWithIgnoreCase(item, "serial=")) continue;
        // A serial number that cannot be decoded is skipped without failing the URI. If several
        // are given, the last one that decodes wins, since each replaces the params dictionary.
        if (auto serial = DMURIReference::decode(item.substr(7))) {
            components_.set(std::string(kParamsProp), Dictionary{{std::string(kSerialNumberParam), *serial}});
        }
    }
    return true;
}

// Requires an IPP service type somewhere in the URI, then reads it as a service name.
bool ADMServiceURIParser::parseIPPUSB() {
    if (uri_.find("._ipp") == std::string::npos) return false;
    return parseMDNS();
}

bool ADMServiceURIParser::parseMDNS() {
    const auto at = uri_.find("//");
    // Position 0 would mean that no scheme stands before the slashes.
    if (at == std::string::npos || at == 0) return false;
    const std::string_view rest = std::string_view(uri_).substr(at + 2);
    const std::string_view hostRaw = rest.substr(0, rest.find('/'));
    if (hostRaw.empty()) return false;
    const auto host = DMURIReference::decode(hostRaw);
    if (!host) return false;
    const auto pieces = split(*host, '.');
    const std::size_t n = pieces.size();
    // The closing dot yields an empty last piece, so instance, two type labels, domain and that
    // empty piece make five at least.
    if (n < 5) return false;
    std::string instance;
    // Puts the instance back together from all pieces but the last four, restoring the dots that
    // split() removed.
    for (std::size_t i = 0; i + 4 < n; ++i) {
        if (i) instance += '.';
        instance += pieces[i];
    }
    const std::string type = std::string(pieces[n - 4]) + "." + std::string(pieces[n - 3]) + ".";
    const std::string domain = std::string(pieces[n - 2]) + ".";
    components_.set(std::string(kParamsProp),
                    Dictionary{{std::string(kRendezvousAddressParam),
                                com_qz_kpw_stringByEncodingToURLNotation(instance + "." + domain)},
                               {std::string(kBonjourServiceNameParam), instance},
                               {std::string(kBonjourServiceTypeParam), type},
                               {std::string(kBonjourServiceDomainParam), domain}});
    components_.set(std::string(kDeviceNameProp), instance);
    const std::string_view service = pieces[n - 4];
    if (service == "_pdl-datastream" || service == "_printer" || service == "_ipp")
        components_.set(std::string(kServiceNameProp), "PRINT");
    return true;
}

// Takes everything between the slashes and the question mark as the MAC address, then lets
// parseQuery() add vendor and model from the query. An empty address fails.
bool ADMServiceURIParser::parseBluetooth() {
    if (!DMURIReference::decode(uri_)) return false;
    const auto rest = afterDoubleSlash(uri_);
    if (!rest) return false;
    const auto question = rest->find('?');
    const auto mac = DMURIReference::decode(rest->substr(0, question));
    if (!mac || mac->empty()) return false;
    components_.set(std::string(kParamsProp), Dictionary{{std::string(kMACAddressParam), *mac}});
    if (question != std::string_view::npos) parseQuery(rest->substr(question + 1), components_);
    return true;
}

bool ADMServiceURIParser::parseSocket() {
    // A service name needs the parseMDNS() split. parse() still stores the connection type of the
    // original scheme afterwards.
    if (uri_.find("._tcp.local.") != std::string::npos) return parseMDNS();
    if (!DMURIReference::decode(uri_)) return false;
    const auto at = uri_.find("://");
    if (at == std::string::npos) return false;
    const std::string_view rest = std::string_view(uri_).substr(at + 3);
    const std::size_t end = rest.find_first_of("/?");
    const auto authority = DMURIReference::decode(rest.substr(0, end));
    if (!authority || authority->empty()) return false;

    Dictionary p;
    const auto pieces = split(*authority, ':');
    // Fewer than three pieces means at most one colon, so this is a host or IPv4 address with or
    // without a port. An IPv6 address has at least two colons and goes to the other branch.
    if (pieces.size() < 3) {
        const std::string first(pieces[0]);
        if (hasLetter(first)) {
            p.set(std::string(kHostNameParam), first);
            components_.set(std::string(kDeviceNameProp), first);
        } else {
            p.set(std::string(kIPAddressParam), first);
            p.set(std::string(kAllIPAddressesParam), platform::Array{first});
        }
        if (pieces.size() == 2) p.set(std::string(kIPPortParam), std::string(pieces[1]));
    } else {
        std::string address;
        const auto close = authority->find(']');
        if (close != std::string::npos) {
            // The opening bracket must come first and enclose at least one character, so "[]" is
            // refused.
            if (close < 2 || authority->find('[') != 0) return false;
            // Splitting from the closing bracket keeps the colons of the address out of the port:
            // "[::1]:631" leaves "]:631", whose second piece is "631".
            const auto tail = split(std::string_view(*authority).substr(close), ':');
            if (tail.size() == 2) p.set(std::string(kIPPortParam), std::string(tail[1]));
            address = authority->substr(1, close - 1);
        } else {
            if (authority->find('[') != std::string::npos) return false;
            address = *authority;
        }
        // Drops the version prefix of the bracketed form: "v1.fe80::1+en0" becomes "fe80::1+en0",
        // and the plus is turned into a percent sign below.
        if (const auto v1 = address.find("v1."); v1 != std::string::npos) address = address.substr(v1 + 3);
        if (const auto zone = address.find("%25"); zone != std::string::npos) {
            address.replace(zone, 3, "%");
        } else if (const auto plus = address.find('+'); plus != std::string::npos) {
            address[plus] = '%';
        }
        p.set(std::string(kIPAddressParam), address);
        p.set(std::string(kAllIPAddressesParam), platform::Array{address});
    }
    components_.set(std::string(kParamsProp), std::move(p));

    // Without a path or query, end is npos and must not reach substr(), which would throw.
    std::string_view remaining = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    while (!remaining.empty() && (remaining.front() == '/' || remaining.front() == '?')) remaining.remove_prefix(1);
    if (!remaining.empty()) parseQuery(remaining, components_);
    return true;
}

// Stores vendor and model in container and ignores other keys. It returns true even when nothing
// was found, and a value that cannot be decoded is left out.
bool ADMServiceURIParser::parseQuery(std::string_view query, Dictionary& container) {
    for (std::string_view item : split(query, '&')) {
        std::string_view key;
        if (startsWithIgnoreCase(item, "vendor=")) {
            key = kVendorNameProp;
            item.remove_prefix(7);
        } else if (startsWithIgnoreCase(item, "product=")) {
            key = kModelNameProp;
            item.remove_prefix(8);
        } else {
            continue;
        }
        if (auto value = DMURIReference::decode(item)) container.set(std::string(key), *value);
    }
    return true;
}

// Reads key=value pairs joined by '&' from the path. A connection type among them is required; the
// other pairs are stored both at the top level and under params.
bool ADMServiceURIParser::parseUniversalURI(const DMURIReference& url) {
    if (url.host != kDMUniversalURIToken) return false;
    const auto decodedPath = DMURIReference::decode(url.path);
    if (!decodedPath || decodedPath->empty()) return false;

    Dictionary pairs;
    // Splits the raw path and decodes each half afterwards, so an escaped '&' or '=' cannot break
    // a pair apart.
    for (std::string_view item : split(url.path, '&')) {
        const auto kv = split(item, '=');
        if (kv.size() < 2) continue;
        auto key = DMURIReference::decode(kv[0]);
        auto value = DMURIReference::decode(kv[1]);
        if (key && value) pairs.set(std::move(*key), std::move(*value));
    }
    const std::string* type = stringIn(&pairs, kConnectionTypeProp);
    if (!type) return false;
    // Copied because type points into pairs, which may change just below.
    const std::string connectionType = *type;
    if (connectionType == kUSBConnectionType) {
        const std::string* serviceType = stringIn(&pairs, kBonjourServiceTypeParam);
        // IPP over USB has the plain USB connection type, so the scheme is recorded here to tell
        // them apart. parse() leaves this value in place.
        if (serviceType && *serviceType == "_ipp._tcp.") pairs.set(std::string(kURISchemeParam), kDMIPPUSBScheme);
    }
    components_.set(std::string(kConnectionTypeProp), connectionType);
    Dictionary p;
    for (const auto& [key, value] : pairs) {
        // The connection type is already stored on its own. A path beginning "/v=1&" gives the key
        // "/v", slash included, which is not passed on.
        if (key == kConnectionTypeProp || key == "/v") continue;
        p.set(key, value);
    }
    for (const auto& [key, value] : p) components_.set(key, value);
    // Set last, so a pair that happens to use the params key cannot take the place of the
    // dictionary.
    components_.set(std::string(kParamsProp), std::move(p));
    return true;
}
