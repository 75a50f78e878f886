/*
 * Describes a discovered printer, found either as a wireless network or as a service, and decides
 * which discoveries are the same device. The service-backed kind starts from one service and can
 * absorb the services of equal entries; its first service settles identity and URI, while a
 * scoring step picks the preferred one for Rendezvous devices. Icon and driver type come from
 * matching the model name against PPD files, which are read once per process and shared by every
 * lookup. Icon and driver type are then kept in the object, so later changes to its services do
 * not alter a stored result.
 */
#include "WZTDeviceDiscoveryInfo.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <typeinfo>

#include <fmt/format.h>

#include "common-lib/WZTConnectionName.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTLocalization.h"
#include "common-lib/WZTPPDReader.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"
#include "platform/foundation/Paths.h"

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char is required: std::tolower is undefined for negative values, which
    // plain char can hold for non-ASCII bytes.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool containsNoCase(std::string_view haystack, std::string_view needle) {
    return lower(haystack).find(lower(needle)) != std::string::npos;
}

// Lower case without the maker words a product string or a model name may carry.
std::string productKey(std::string_view s) {
    // Lowering comes first because the prefix test is case-sensitive, and the prefixes go in a
    // fixed order: "Orvane QZ 500" becomes "500", but "QZ Orvane 500" only becomes "orvane 500".
    return WZTDeviceServicesInfo::stringWithoutPrefix(WZTDeviceServicesInfo::stringWithoutPrefix(lower(s), "orvane "),
                                                      "qz ");
}

// The host of a URI read as a URL, percent-decoded; empty when it has none.
std::string uriHost(std::string_view uri) {
    const auto scheme = uri.find("://");
    if (scheme == std::string_view::npos) return {};
    std::string_view rest = uri.substr(scheme + 3);
    // The path, query and fragment are cut off before the searches below, so an '@' or ':' in them
    // cannot be taken for user info or a port.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    if (!rest.empty() && rest.front() == '[') {
        // A bracketed IPv6 host has colons of its own, so it ends at the bracket and not at the
        // last colon: in "[::1]:631" the bracket closes at index 4, and 3 characters from index 1
        // give "::1". Without a closing bracket the rest of the text is taken.
        rest = rest.substr(1, rest.find(']') == std::string_view::npos ? rest.size() : rest.find(']') - 1);
    } else if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
        rest = rest.substr(0, colon);
    }
    std::string host;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // Both digits are checked before std::stoi, which would throw on text that is not a
        // number. "Lab%20One" decodes to "Lab One", while a '%' without two hex digits after it is
        // copied as it stands.
        if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
            host.push_back(static_cast<char>(std::stoi(std::string(rest.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            host.push_back(rest[i]);
        }
    }
    return host;
}

bool sameService(const std::shared_ptr<ADMServiceInfo>& a, const std::shared_ptr<ADMServiceInfo>& b) {
    // Two null pointers count as the same service; a null and a real one do not.
    return a == b || (a && b && a->isEqual(b));
}

std::mutex& ppdFolderLock() {
    // A function-local static is built on first use, so callers do not depend on the order in
    // which globals are initialised.
    static std::mutex lock;
    return lock;
}
std::string& ppdFolderForTesting() {  // guarded by ppdFolderLock
    static std::string folder;
    return folder;
}

}  // namespace

// ---- WZTDeviceDiscoveryInfo ----

std::shared_ptr<WZTDeviceDiscoveryInfo> WZTDeviceDiscoveryInfo::discoveryInfoWithSHCNetwork(const CWNetwork& network,
                                                                                         const std::string& modelName) {
    return WZTDeviceSHCNetworkInfo::initWithSHCNetwork(network, modelName);
}

std::shared_ptr<WZTDeviceDiscoveryInfo> WZTDeviceDiscoveryInfo::discoveryInfoWithServiceInfo(
    const std::shared_ptr<ADMServiceInfo>& service) {
    return WZTDeviceServicesInfo::initWithServiceInfo(service);
}

std::shared_ptr<WZTPPDReader> WZTDeviceDiscoveryInfo::ppdReaderForModel(std::string_view model) {
    return ppdReaderForModel(model, WZTDeviceServicesInfo::ppdReaders());
}

// Returns the first match in list order. Within one reader the Product values are tried before the
// nickname, but a nickname match in an earlier reader still wins over a Product match in a later
// one.
std::shared_ptr<WZTPPDReader> WZTDeviceDiscoveryInfo::ppdReaderForModel(std::string_view model,
                                                                        const WZTPPDReaders& readers) {
    const std::string wanted = productKey(model);
    for (const auto& reader : readers) {
        if (!reader) continue;
        for (const auto& product : reader->attributesForName("Product")) {
            // Product strings are parenthesised; a shorter value says nothing about the model.
            // (an empty one names no model either).
            if (product.size() <= 2) continue;
            if (lower(productKey(product.substr(1, product.size() - 2))) == lower(wanted)) return reader;
        }
        const auto nick = reader->attributesForName("NickName");
        // The test runs from nickname to model: the PPD's nickname must occur inside the model
        // name, not the other way round.
        if (!nick.empty() && containsNoCase(model, nick.front())) return reader;
    }
    return nullptr;
}

bool WZTDeviceDiscoveryInfo::isEqualToDeviceDiscoveryInfo(const std::shared_ptr<WZTDeviceDiscoveryInfo>&) {
    return true;
}

bool WZTDeviceDiscoveryInfo::isEqual(const std::shared_ptr<WZTDeviceDiscoveryInfo>& other) {
    if (other.get() == this) return true;
    if (!other) return false;
    // Only the base has strict subclasses: let the subclass answer for it.
    if (typeid(*this) == typeid(WZTDeviceDiscoveryInfo) && typeid(*other) != typeid(WZTDeviceDiscoveryInfo))
        return other->isEqual(shared_from_this());
    return isEqualToDeviceDiscoveryInfo(other);
}

std::size_t WZTDeviceDiscoveryInfo::hash() const {
    // A device without a name hashes like one with an empty name.
    return std::hash<std::string>{}(deviceName().value_or(std::string()));
}

std::string WZTDeviceDiscoveryInfo::description() const {
    return fmt::format("<WZTDeviceDiscoveryInfo: {}>", static_cast<const void*>(this));
}

// ---- WZTDeviceSHCNetworkInfo ----

std::shared_ptr<WZTDeviceSHCNetworkInfo> WZTDeviceSHCNetworkInfo::initWithSHCNetwork(const CWNetwork& network,
                                                                                   const std::string& modelName) {
    if (modelName.empty()) return nullptr;
    return std::shared_ptr<WZTDeviceSHCNetworkInfo>(new WZTDeviceSHCNetworkInfo(network, modelName));
}

std::optional<std::string> WZTDeviceSHCNetworkInfo::connectionName() const {
    return com_orvane_ch_localizedStringForKey(kWZTQzWirelessConnectConnectionName, "");
}

bool WZTDeviceSHCNetworkInfo::isEqualToDeviceDiscoveryInfo(const std::shared_ptr<WZTDeviceDiscoveryInfo>& other) {
    if (other.get() == this) return true;
    const auto* net = dynamic_cast<const WZTDeviceSHCNetworkInfo*>(other.get());
    if (!net) return false;
    // Network name and access point must both agree, so two access points sharing an SSID stay
    // separate entries. The model name plays no part.
    return net->network_.ssid == network_.ssid && net->network_.bssid == network_.bssid;
}

std::string WZTDeviceSHCNetworkInfo::description() const {
    return fmt::format("<WZTDeviceSHCNetworkInfo: {}>: {} (model: {}) via {}", static_cast<const void*>(this),
                       network_.ssid, modelName_, connectionName().value_or(""));
}

// ---- WZTDeviceServicesInfo ----

std::shared_ptr<WZTDeviceServicesInfo> WZTDeviceServicesInfo::initWithServiceInfo(
    const std::shared_ptr<ADMServiceInfo>& service) {
    // Creation fails with null if the service, its model name or its connection type is missing.
    // Connections other than USB also need a device name; USB devices use the model name instead.
    if (!service) return nullptr;
    auto model = service->modelName();
    if (!model || model->empty()) return nullptr;
    const auto type = service->connectionType();
    if (!type) return nullptr;
    std::shared_ptr<WZTDeviceServicesInfo> info(new WZTDeviceServicesInfo());
    info->modelName_ = *model;
    if (*type == kUSBConnectionType) {
        info->deviceName_ = *model;
    } else {
        auto name = service->deviceName();
        if (!name || name->empty()) return nullptr;
        info->deviceName_ = *name;
    }
    info->connectionName_ = WZTLocalizedConnectionNameForType(*type);
    const auto params = service->connectionParams().value_or(platform::Dictionary{});
    std::vector<std::string> addresses;
    // Details prefer an IP address, then the serial number, then the MAC address. Entries that are
    // not strings are skipped, so a list without a single string falls through to the serial
    // number.
    if (const auto* list = params.find(kAllIPAddressesParam); list && list->array())
        for (const auto& a : *list->array())
            if (const auto* s = a.string()) addresses.push_back(*s);
    if (!addresses.empty()) {
        info->details_ = detailsForAddresses(addresses);
    } else if (const auto* serial = params.find(kSerialNumberParam); serial && serial->string()) {
        info->details_ = *serial->string();
    } else if (const auto* mac = params.find(kMACAddressParam); mac && mac->string()) {
        info->details_ = *mac->string();
    }
    info->services_.push_back(service);
    return info;
}

std::string WZTDeviceServicesInfo::detailsForAddresses(const std::vector<std::string>& addresses) {
    if (addresses.empty()) return {};
    // The first address without a colon, thus IPv4, wins. Failing that comes the first without a
    // '%' zone suffix, and only then the first of the list, whatever its form.
    for (const auto& a : addresses)
        if (a.find(':') == std::string::npos) return a;
    for (const auto& a : addresses)
        if (a.find('%') == std::string::npos) return a;
    return addresses.front();
}

int WZTDeviceServicesInfo::serviceScore(const std::shared_ptr<ADMServiceInfo>& service) {
    if (!service) return 0;
    const std::string host = uriHost(service->uri().value_or(std::string()));
    int score = 1;
    if (host.find("._pdl-datastream.") != std::string::npos) score = 4;
    else if (host.find("._printer.") != std::string::npos) score = 3;
    else if (host.find("._ipp.") != std::string::npos) score = 2;
    // The bonus exceeds the highest protocol score, so state 1 outranks protocol: an unrecognised
    // host in that state gets 1 + 16 = 17, against 4 for a pdl-datastream host in another state.
    if (service->serviceState() == 1) score += 16;
    return score;
}

std::shared_ptr<ADMServiceInfo> WZTDeviceServicesInfo::bestServiceInfo() const {
    if (services_.empty()) return nullptr;
    const auto& first = services_.front();
    // The first service's type speaks for the whole list; unless it is Rendezvous, no scoring
    // takes place.
    if (first->connectionType().value_or("") != kRendezvousConnectionType) return first;
    std::shared_ptr<ADMServiceInfo> best;
    int bestScore = -1;
    for (const auto& s : services_) {
        const int score = serviceScore(s);
        // The strict comparison keeps the earlier service on a tie, and the start value of -1 lets
        // the first one in, as scores are never negative.
        if (score > bestScore) {
            best = s;
            bestScore = score;
        }
    }
    return best;
}

// Only services are taken over; this object's names and details stay as they were. Merging an
// object into itself adds nothing, because each service is already present.
bool WZTDeviceServicesInfo::mergeInDiscoveryInfoIfMatches(const std::shared_ptr<WZTDeviceDiscoveryInfo>& other) {
    if (!other || !isEqualToDeviceDiscoveryInfo(other)) return false;
    for (const auto& s : other->serviceInfos())
        if (std::none_of(services_.begin(), services_.end(), [&](const auto& mine) { return sameService(mine, s); }))
            services_.push_back(s);
    return true;
}

// Returns whether anything was removed. The list may end up empty, after which the object equals
// only itself and has no URI.
bool WZTDeviceServicesInfo::removeServiceInfo(const std::shared_ptr<ADMServiceInfo>& service) {
    const auto before = services_.size();
    std::erase_if(services_, [&](const auto& mine) { return sameService(mine, service); });
    return services_.size() < before;
}

bool WZTDeviceServicesInfo::isEqualToDeviceDiscoveryInfo(const std::shared_ptr<WZTDeviceDiscoveryInfo>& other) {
    if (other.get() == this) return true;
    const auto* theirs = dynamic_cast<const WZTDeviceServicesInfo*>(other.get());
    if (!theirs || services_.empty() || theirs->services_.empty()) return false;
    // Only the first services are compared, so the order of the list matters: removing the front
    // one changes what this object is matched by.
    return services_.front()->isEqualToDeviceInfo(theirs->services_.front());
}

std::optional<std::string> WZTDeviceServicesInfo::deviceURI() const {
    if (services_.empty()) return std::nullopt;
    return services_.front()->uri();
}

QImage WZTDeviceServicesInfo::deviceIcon() {
    if (icon_) return *icon_;
    QImage image;
    if (!services_.empty()) {
        const auto model = services_.front()->modelName();
        if (auto reader = model ? ppdReaderForModel(*model) : nullptr) {
            const auto paths = reader->attributesForName("APPrinterIconPath");
            if (!paths.empty()) image.load(QString::fromStdString(paths.front()));
        }
    }
    // A null image is stored as well, so a failed lookup is not repeated.
    icon_ = image;
    return image;
}

std::string WZTDeviceServicesInfo::driverTypeForReader(const std::shared_ptr<WZTPPDReader>& reader) {
    const auto filter = reader ? reader->cupsFilter() : std::nullopt;
    // A missing reader or filter gives the raster type too; PostScript needs a filter that does
    // not mention raster, in any case.
    if (!filter || containsNoCase(*filter, "raster")) return "PCL3 Raster";
    return "PostScript";
}

std::optional<std::string> WZTDeviceServicesInfo::driverType() {
    if (driverType_) return driverType_;
    // Nothing is stored here, so the type can still be worked out once a service is present.
    if (services_.empty()) return std::nullopt;
    const auto model = services_.front()->modelName();
    driverType_ = driverTypeForReader(model ? ppdReaderForModel(*model) : nullptr);
    return driverType_;
}

std::string WZTDeviceServicesInfo::stringWithoutPrefix(std::string_view string, std::string_view prefix) {
    if (string.starts_with(prefix)) string.remove_prefix(prefix.size());
    return std::string(string);
}

WZTPPDReaders WZTDeviceServicesInfo::ppdReadersInFolder(const std::string& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // The error_code overloads avoid exceptions: a folder that cannot be opened gives an empty
    // list, and a failure midway keeps the files found so far.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) files.push_back(it->path());
    // Directory order is unspecified, and the first matching reader wins a model lookup, so
    // sorting makes that choice repeatable.
    std::sort(files.begin(), files.end());
    WZTPPDReaders readers;
    for (const auto& f : files)
        if (auto reader = WZTPPDReader::initWithPPDFile(f.string())) readers.push_back(std::move(reader));
    return readers;
}

// Has an effect only before the first call to ppdReaders, which reads the folder name once and
// keeps its list from then on.
void WZTDeviceServicesInfo::setPPDFolderForTesting(std::string folder) {
    std::lock_guard guard(ppdFolderLock());
    ppdFolderForTesting() = std::move(folder);
}

const WZTPPDReaders& WZTDeviceServicesInfo::ppdReaders() {
    static std::once_flag once;
    static WZTPPDReaders readers;
    std::call_once(once, [] {
        std::string folder;
        {
            // The name is copied under the lock and the lock released before the files are parsed,
            // so a slow read does not hold up the setter.
            std::lock_guard guard(ppdFolderLock());
            folder = ppdFolderForTesting();
        }
        if (folder.empty()) folder = platform::paths::installPrefix() + "/share/ppd/orvane";
        readers = ppdReadersInFolder(folder);
    });
    return readers;
}

std::string WZTDeviceServicesInfo::description() const {
    return fmt::format("<WZTDeviceServicesInfo: {}>: {} (model: {}) via {}{}", static_cast<const void*>(this),
                       deviceName_, modelName_, connectionName_,
                       details_.empty() ? std::string() : fmt::format(" ({})", details_));
}
