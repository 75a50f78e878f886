// What the global mode answers the study for as its task host: the host's postal code, and
// the model and serial number of the devices it runs over.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"

// The study's view of its host (the members the utility answers).
class KVRTaskHost {
public:
    virtual ~KVRTaskHost() = default;
    virtual platform::Value attributeForName(std::string_view name) = 0;
    virtual platform::Value deviceAttributeForName(std::string_view name, std::string_view uri) = 0;
    // Answers nothing; the handler is never called (the host loads no attributes).
    virtual platform::Value startLoadingDeviceAttributesForNames(const std::vector<std::string>& names,
                                                                 std::string_view uri,
                                                                 std::function<void(const platform::Dictionary&)> handler) = 0;
    virtual void cancelLoadingDeviceAttributes(const platform::Value& token) = 0;
    virtual void setDeviceAttribute(const platform::Value& value, std::string_view name, std::string_view uri) = 0;
    virtual void removeDeviceAttributeForName(std::string_view name, std::string_view uri) = 0;
    virtual std::string name() = 0;
    virtual std::string version() = 0;
};

inline constexpr std::string_view kKVRHostPostalCode = "KVRHostPostalCode";
inline constexpr std::string_view kKVRDeviceModel = "KVRDeviceModel";
inline constexpr std::string_view kKVRDeviceSerialNumber = "KVRDeviceSerialNumber";

// Contract:
// - Main thread. devices are the records' fields (WZTDeviceInfo::infoDictionary()) of the
//   devices the mode runs over; setDeviceAttribute changes the first one whose URI matches.
// - The postal code is answered only while the stored country equals the locale's territory
//   (countryCode(): QLocale::system()'s two-letter code unless given) and the country's
//   format accepts the stored code.
class WZTGlobalModeTaskHost : public KVRTaskHost {
public:
    struct Environment {
        platform::UserDefaults* defaults = nullptr;       // the utility's; required
        std::function<std::string()> countryCode;          // null: the system locale's territory
        platform::Dictionary infoPlist;                    // the program's Info.plist
    };
    explicit WZTGlobalModeTaskHost(Environment environment) : env_(std::move(environment)) {}

    void setDevices(std::vector<platform::Dictionary> devices) { devices_ = std::move(devices); }
    const std::vector<platform::Dictionary>& devices() const { return devices_; }

    platform::Value attributeForName(std::string_view name) override;
    platform::Value deviceAttributeForName(std::string_view name, std::string_view uri) override;
    platform::Value startLoadingDeviceAttributesForNames(const std::vector<std::string>&, std::string_view,
                                                         std::function<void(const platform::Dictionary&)>) override {
        return platform::Value();
    }
    void cancelLoadingDeviceAttributes(const platform::Value&) override {}
    void setDeviceAttribute(const platform::Value& value, std::string_view name, std::string_view uri) override;
    void removeDeviceAttributeForName(std::string_view, std::string_view) override {}
    std::string name() override;
    std::string version() override;

    // The record key of a device attribute name; nothing for other names.
    static std::optional<std::string> infoKeyForAttribute(std::string_view name);

protected:
    // The locale's two-letter territory code (or the environment's).
    std::string currentCountry() const;
    platform::UserDefaults* defaults() const { return env_.defaults; }

private:
    Environment env_;
    std::vector<platform::Dictionary> devices_;
};
