// Device records and their URIs.
#include "common-lib/WZTDeviceInfo.h"

#include <functional>

#include "common-lib/WZTConstants.h"
#include "common-lib/WZTLocalization.h"
#include "common-lib/WZTUniversalURITool.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/DMServiceConstants.h"

namespace {

// Builds device records from a dictionary, a bare URI or a Core service record, and answers their
// fields. The factories meet in deviceInfoWithDictionary, which insists on a non-empty URI, and
// the constructor then stores a normalised form beside the original. The normalised form feeds the
// hash, while the original tells the connection type when the record has no usable type field.
// Getters read the stored fields and have a default answer for a missing key.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Escapes of unreserved characters decoded, the others in upper case; a "%" that starts no
// escape is written as one ("%25"), so normalising a normalised text changes nothing.
std::string normalizeEscapes(std::string_view text, bool lowerCase) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // An escape needs two characters after the percent sign, so "%4" at the end of the text
        // fails the bound and takes the next branch.
        if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            // "%7e" gives 7 * 16 + 14 = 126, "~", which is written plainly. "%2f" gives 47, "/",
            // which is not unreserved and stays as "%2F", because decoding it would add a path
            // separator.
            const char decoded = static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            if (isUnreserved(decoded)) {
                out += lowerCase ? lower(decoded) : decoded;
            } else {
                out += '%';
                out += upper(text[i + 1]);
                out += upper(text[i + 2]);
            }
            i += 2;
        } else if (c == '%') {
            out += "%25";
        } else {
            out += lowerCase ? lower(c) : c;
        }
    }
    return out;
}

std::string stringField(const platform::Dictionary& d, std::string_view key) {
    const platform::Value* v = d.find(key);
    return v ? v->stringOr() : std::string();
}

int connectionTypeOfURI(const std::string& uri) {
    const std::size_t colon = uri.find(':');
    if (colon == std::string::npos) return 0;
    std::string scheme = uri.substr(0, colon);
    for (char& c : scheme) c = lower(c);
    // rfind from position 0 is a prefix test, so a scheme that merely starts with the USB scheme's
    // text counts as USB; the other schemes are compared whole.
    if (scheme.rfind(kWZTUSBScheme, 0) == 0 || scheme == "ippusb") return kWZTConnectionTypeUSB;
    if (scheme == "bluetooth") return kWZTConnectionTypeBluetooth;
    if (scheme == kWZTDNSSDScheme || scheme == kWZTMDNSScheme || scheme == kWZTSocketScheme || scheme == kWZTIPPScheme ||
        scheme == kWZTLPDScheme || scheme == "ipps")
        return kWZTConnectionTypeNetwork;
    const WZTUniversalURITool tool(uri);
    // The tool has its own numbering, in which USB is 2 and 3 to 5 are network protocols, so its
    // codes are translated here and not passed on. DNS-SD, socket, IPP and LPD share the default
    // case.
    switch (tool.connectionType()) {
    case kWZTUniversalURIConnectionTypeUSB: return kWZTConnectionTypeUSB;
    case kWZTUniversalURIConnectionTypeBluetooth: return kWZTConnectionTypeBluetooth;
    case kWZTUniversalURIConnectionTypeUnknown: return 0;
    default: return kWZTConnectionTypeNetwork;
    }
}

}  // namespace

std::string WZTDeviceInfo::normalizeURI(std::string_view uri) {
    const std::size_t colon = uri.find(':');
    if (colon == std::string_view::npos) return normalizeEscapes(uri, false);
    std::string out;
    for (char c : uri.substr(0, colon)) out += lower(c);
    out += ':';
    std::string_view rest = uri.substr(colon + 1);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const std::size_t end = rest.find_first_of("/?#");
        out += "//";
        out += normalizeEscapes(rest.substr(0, end), true);
        // With no delimiter, end is npos: the substr above took all that was left, and rest must
        // be emptied by hand because substr(npos) would throw.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        if (rest == "/") rest = {};
    }
    out += normalizeEscapes(rest, false);
    return out;
}

// Members are initialised in declaration order, so uri_ has to be declared before normalized_,
// which is computed from the member because the parameter has been moved from by then.
WZTDeviceInfo::WZTDeviceInfo(platform::Dictionary fields, std::string uri)
    : fields_(std::move(fields)), uri_(std::move(uri)), normalized_(normalizeURI(uri_)) {}

std::shared_ptr<WZTDeviceInfo> WZTDeviceInfo::deviceInfoWithDictionary(const platform::Dictionary& fields) {
    const platform::Value* uri = fields.find(kWZTDeviceInfoURIKey);
    if (!uri || !uri->string() || uri->string()->empty()) return nullptr;
    return std::shared_ptr<WZTDeviceInfo>(new WZTDeviceInfo(fields, *uri->string()));
}

std::shared_ptr<WZTDeviceInfo> WZTDeviceInfo::deviceInfoWithURI(std::string_view uri) {
    return deviceInfoWithDictionary({{std::string(kWZTDeviceInfoURIKey), uri}});
}

std::shared_ptr<WZTDeviceInfo> WZTDeviceInfo::deviceInfoWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& serviceInfo) {
    if (!serviceInfo) return nullptr;
    const auto uri = serviceInfo->uri();
    if (!uri || uri->empty()) return nullptr;
    platform::Dictionary fields{{std::string(kWZTDeviceInfoURIKey), *uri}};
    if (auto name = serviceInfo->deviceName(); name && !name->empty()) fields.set(std::string(kWZTDeviceInfoNameKey), *name);
    if (auto model = serviceInfo->modelName(); model && !model->empty())
        fields.set(std::string(kWZTDeviceInfoModelNameKey), *model);
    if (auto params = serviceInfo->connectionParams()) {
        if (const platform::Value* serial = params->find(kSerialNumberParam); serial && serial->string())
            fields.set(std::string(kWZTDeviceInfoSerialNumberKey), *serial->string());
    }
    if (auto type = serviceInfo->connectionType()) {
        int code = 0;
        if (*type == kUSBConnectionType) code = kWZTConnectionTypeUSB;
        else if (*type == kBluetoothConnectionType) code = kWZTConnectionTypeBluetooth;
        else if (ADMServiceInfo::isNetworkConnectionType(*type)) code = kWZTConnectionTypeNetwork;
        // An unrecognised type is left out and not stored as 0, so connectionType() works it out
        // from the URI.
        if (code) fields.set(std::string(kWZTDeviceInfoConnectionTypeKey), code);
    }
    return deviceInfoWithDictionary(fields);
}

platform::Value WZTDeviceInfo::objectForKey(std::string_view key) const {
    const platform::Value* v = fields_.find(key);
    return v ? *v : platform::Value();
}

std::string WZTDeviceInfo::name() const { return stringField(fields_, kWZTDeviceInfoNameKey); }
std::string WZTDeviceInfo::model() const {
    std::string model = stringField(fields_, kWZTDeviceInfoModelNameKey);
    return model.empty() ? stringField(fields_, kWZTDeviceInfoDeviceIDMDLKey) : model;
}
std::string WZTDeviceInfo::serialNumber() const { return stringField(fields_, kWZTDeviceInfoSerialNumberKey); }

std::optional<std::string> WZTDeviceInfo::queueID() const {
    const platform::Value* v = fields_.find(kWZTDeviceInfoQueueIDKey);
    if (!v || !v->string() || v->string()->empty()) return std::nullopt;
    return *v->string();
}

int WZTDeviceInfo::connectionType() const {
    const platform::Value* v = fields_.find(kWZTDeviceInfoConnectionTypeKey);
    // Only an integer within the known range is accepted; a 0, a 7 or a text is treated like a
    // missing field, and the URI decides.
    if (v && v->isInteger() && v->toInt() >= kWZTConnectionTypeUSB && v->toInt() <= kWZTConnectionTypeBluetooth)
        return static_cast<int>(v->toInt());
    return connectionTypeOfURI(uri_);
}

std::string WZTDeviceInfo::localizedConnectionTypeName() const {
    const char* key = nullptr;
    switch (connectionType()) {
    case kWZTConnectionTypeUSB: key = "USB"; break;
    case kWZTConnectionTypeNetwork: key = "Network"; break;
    case kWZTConnectionTypeBluetooth: key = "Bluetooth"; break;
    default: return {};
    }
    return com_orvane_ch_localizedStringForKey(key, "");
}

// A missing key counts as available, while isQueueRemoved() takes a missing key as false, so a
// record made from a URI alone is available and not removed.
bool WZTDeviceInfo::isAvailable() const {
    const platform::Value* v = fields_.find(kWZTDeviceInfoAvailableKey);
    return !v || v->toBool(true);
}

bool WZTDeviceInfo::isQueueRemoved() const {
    const platform::Value* v = fields_.find(kWZTDeviceInfoIsQueueRemovedKey);
    return v && v->toBool(false);
}

// Records whose URIs differ only in scheme case or in the spelling of escapes share a hash; an
// equality test used with it must compare the same normalised form.
std::size_t WZTDeviceInfo::hash() const { return std::hash<std::string>()(normalized_); }
