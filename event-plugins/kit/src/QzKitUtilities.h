// The alert programs' model-settings interface, found by the class name "QzUtilities".
#pragma once

#if __has_include("alerts-common/QzUtilities.h")
#include "alerts-common/QzUtilities.h"
#else
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

// Until the alert programs carry the class: the same interface, by the same name, so the
// registry's object casts to it.
inline constexpr std::string_view kQzUtilitiesClassName = "QzUtilities";
class __attribute__((visibility("default"))) QzUtilitiesInterface : public platform::Object {
public:
    ~QzUtilitiesInterface() override = default;
    virtual std::optional<platform::Dictionary> settingsForModel(std::string_view modelName) = 0;
    virtual std::optional<std::string> buyNowURLForDevice(std::string_view modelName) = 0;
    virtual void showOnlinePrivacyDialog() = 0;
    virtual std::optional<std::string> appName() = 0;
    virtual std::optional<std::string> mainBundleShortVersionString() = 0;
    virtual std::optional<std::string> countryCode() = 0;
    virtual std::string languageCode() = 0;
};
#endif
