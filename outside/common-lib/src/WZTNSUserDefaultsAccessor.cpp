// Typed feature values of a defaults domain.
#include "common-lib/WZTNSUserDefaultsAccessor.h"

#include "common-lib/WZTConstants.h"

// Reads and writes typed settings by key in one defaults domain. The constructor registers default
// values before the first read; the typed getters take a fallback, and the setters return the
// result of the write and pass the error pointer on.
WZTNSUserDefaultsAccessor::WZTNSUserDefaultsAccessor(std::string domain, const platform::Dictionary& registeredDefaults)
    : defaults_(std::move(domain)) {
    defaults_.registerDefaults(registeredDefaults);
}

// Created on the first call and shared until the program ends. The warning about going online is
// registered as true, so it is on until a stored value says otherwise.
WZTNSUserDefaultsAccessor& WZTNSUserDefaultsAccessor::sharedAccessor() {
    static WZTNSUserDefaultsAccessor accessor(std::string(kWZTCommonLibDefaultsDomain),
                                              {{std::string(kWZTWarnAboutGoingOnlineFeatureKey), true}});
    return accessor;
}

bool WZTNSUserDefaultsAccessor::boolForFeature(std::string_view key, bool fallback) {
    return defaults_.boolForKey(key, fallback);
}
long long WZTNSUserDefaultsAccessor::integerForFeature(std::string_view key, long long fallback) {
    return defaults_.integerForKey(key, fallback);
}
std::string WZTNSUserDefaultsAccessor::stringForFeature(std::string_view key, std::string_view fallback) {
    return defaults_.stringForKey(key, fallback);
}
// Takes no fallback and promises no type, so the caller must check what kind of value it got.
platform::Value WZTNSUserDefaultsAccessor::valueForFeature(std::string_view key) { return defaults_.objectForKey(key); }

bool WZTNSUserDefaultsAccessor::setBoolForFeature(std::string_view key, bool value, platform::Error* error) {
    return defaults_.setObject(key, value, error);
}
bool WZTNSUserDefaultsAccessor::setIntegerForFeature(std::string_view key, long long value, platform::Error* error) {
    return defaults_.setObject(key, value, error);
}
bool WZTNSUserDefaultsAccessor::setStringForFeature(std::string_view key, std::string_view value,
                                                    platform::Error* error) {
    return defaults_.setObject(key, value, error);
}
bool WZTNSUserDefaultsAccessor::removeFeature(std::string_view key, platform::Error* error) {
    return defaults_.removeObject(key, error);
}
