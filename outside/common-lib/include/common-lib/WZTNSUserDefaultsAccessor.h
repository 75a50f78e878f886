// WZTNSUserDefaultsAccessor: typed feature values of one defaults domain.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"

// The library's own domain and what it answers for values never stored.
inline constexpr std::string_view kWZTCommonLibDefaultsDomain = "com.orvane.commonlib";

// Contract:
// - Reads give the stored value, else the registered default, else the fallback; a value of
//   another type counts as missing (numbers and booleans convert between each other).
// - Writes go through to the domain's file at once (UserDefaults).
// - Thread-safe.
class WZTNSUserDefaultsAccessor {
public:
    WZTNSUserDefaultsAccessor(std::string domain, const platform::Dictionary& registeredDefaults);
    WZTNSUserDefaultsAccessor(const WZTNSUserDefaultsAccessor&) = delete;
    WZTNSUserDefaultsAccessor& operator=(const WZTNSUserDefaultsAccessor&) = delete;

    // The accessor of kWZTCommonLibDefaultsDomain, with kWZTWarnAboutGoingOnlineFeatureKey
    // registered as true. Made on first use.
    static WZTNSUserDefaultsAccessor& sharedAccessor();

    bool boolForFeature(std::string_view key, bool fallback = false);
    long long integerForFeature(std::string_view key, long long fallback = 0);
    std::string stringForFeature(std::string_view key, std::string_view fallback = {});
    platform::Value valueForFeature(std::string_view key);

    bool setBoolForFeature(std::string_view key, bool value, platform::Error* error = nullptr);
    bool setIntegerForFeature(std::string_view key, long long value, platform::Error* error = nullptr);
    bool setStringForFeature(std::string_view key, std::string_view value, platform::Error* error = nullptr);
    // Forgets the stored value, so the registered default answers again.
    bool removeFeature(std::string_view key, platform::Error* error = nullptr);

    platform::UserDefaults& defaults() { return defaults_; }

private:
    platform::UserDefaults defaults_;
};
