// WZTDeviceInfo: the record of one device as the utility lists it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

class ADMServiceInfo;

// Keys of a record besides those of WZTConstants.h (URI, name, availability, queue, model,
// serial number, address).
inline constexpr std::string_view kWZTDeviceInfoModelNameKey = "WZTDeviceInfoModelNameKey";        // string
inline constexpr std::string_view kWZTDeviceInfoConnectionTypeKey = "WZTDeviceInfoConnectionTypeKey";  // 1 USB, 2 network, 3 Bluetooth

// Contract:
// - A record holds a dictionary of fields; kWZTDeviceInfoURIKey (a non-empty string) is
//   required, every other field optional. A record never changes: a changed copy is made from
//   infoDictionary() with deviceInfoWithDictionary().
// - Records are equal, and hash alike, when their URIs are equal once normalised (scheme and
//   host in lower case, escapes of unreserved characters decoded, other escapes in upper case,
//   a lone "/" path dropped); the other fields do not count.
// - Any thread.
class WZTDeviceInfo {
public:
    // A record of the dictionary's fields; nothing without a URI.
    [[nodiscard]] static std::shared_ptr<WZTDeviceInfo> deviceInfoWithDictionary(const platform::Dictionary& fields);
    [[nodiscard]] static std::shared_ptr<WZTDeviceInfo> deviceInfoWithURI(std::string_view uri);
    // URI, name, model, serial number and connection type of a service record; nothing
    // without a URI.
    [[nodiscard]] static std::shared_ptr<WZTDeviceInfo> deviceInfoWithServiceInfo(
        const std::shared_ptr<ADMServiceInfo>& serviceInfo);

    const platform::Dictionary& infoDictionary() const { return fields_; }
    platform::Value objectForKey(std::string_view key) const;

    const std::string& uri() const { return uri_; }
    std::string name() const;
    std::string model() const;
    std::string serialNumber() const;
    std::optional<std::string> queueID() const;
    // 1 USB, 2 network, 3 Bluetooth: the field, else read from the URI's scheme; 0 unknown.
    int connectionType() const;
    // The connection type's name in the library's "Localizable" table ("USB", "Network",
    // "Bluetooth"), "" when unknown.
    std::string localizedConnectionTypeName() const;
    // kWZTDeviceInfoAvailableKey; a record without it is available.
    bool isAvailable() const;
    bool isQueueRemoved() const;

    const std::string& normalizedURI() const { return normalized_; }
    bool operator==(const WZTDeviceInfo& other) const { return normalized_ == other.normalized_; }
    std::size_t hash() const;

    // The normalised form of any URI text.
    static std::string normalizeURI(std::string_view uri);

private:
    explicit WZTDeviceInfo(platform::Dictionary fields, std::string uri);

    platform::Dictionary fields_;
    std::string uri_;
    std::string normalized_;
};

// Hashing and equality for containers of shared records (by normalised URI).
struct WZTDeviceInfoHash {
    std::size_t operator()(const std::shared_ptr<WZTDeviceInfo>& r) const { return r ? r->hash() : 0; }
};
struct WZTDeviceInfoEqual {
    bool operator()(const std::shared_ptr<WZTDeviceInfo>& a, const std::shared_ptr<WZTDeviceInfo>& b) const {
        return a && b ? *a == *b : a == b;
    }
};
