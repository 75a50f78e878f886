// QzUtilities: the alert programs' per-model settings, shop and privacy addresses, and the
// running program's short name, version, country and language.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

// The name the class is registered under in platform::ClassRegistry, with the interface of
// the same name.
inline constexpr std::string_view kQzUtilitiesClassName = "QzUtilities";

// Keys of a model's settings dictionary that the suite reads.
inline constexpr std::string_view kQzRequiresAlignOnInstallationOfNewCartridgeKey =
    "printDetails.requiresAlignOnInstallationOfNewCatridge";  // boolean
inline constexpr std::string_view kQzRequiresRemoveOnlyWhenReplacingWarningKey =
    "requiresRemoveOnlyWhenReplacingWarning";  // boolean
inline constexpr std::string_view kQzEventMessageKeysKey = "eventMessageKeys";  // class ID -> message key

inline constexpr std::string_view kQzShopSuppliesPath = "/supplies/label-ink-cartridges/qx90.html/";
inline constexpr std::string_view kQzPrivacyPolicyPath = "/privacy_policy.html";

// What code that does not link this library (an event plug-in, loaded into either alert
// program) gets from the registry. Header only, so a plug-in needs nothing but this file:
//
//   auto utilities = platform::ClassRegistry::shared().make<QzUtilitiesInterface>(
//       kQzUtilitiesClassName, kQzUtilitiesClassName);
//   std::optional<platform::Dictionary> settings =
//       utilities ? utilities->settingsForModel(model) : std::nullopt;
//
// In a process whose program does not carry the class, make() answers null: no model
// settings. Every operation forwards to the class operation of QzUtilities of the same name;
// main thread.
class __attribute__((visibility("default"))) QzUtilitiesInterface : public platform::Object {
public:
    ~QzUtilitiesInterface() override = default;
    // The model's settings dictionary, or none (unknown model, or the resource failed).
    virtual std::optional<platform::Dictionary> settingsForModel(std::string_view modelName) = 0;
    // The shop's supplies page, whatever the model.
    virtual std::optional<std::string> buyNowURLForDevice(std::string_view modelName) = 0;
    // Opens the privacy page in the user's browser.
    virtual void showOnlinePrivacyDialog() = 0;
    virtual std::optional<std::string> appName() = 0;
    virtual std::optional<std::string> mainBundleShortVersionString() = 0;
    virtual std::optional<std::string> countryCode() = 0;
    virtual std::string languageCode() = 0;
};

// Contract:
// - The main bundle is the running alert program's bundle folder (default: "Orvane
//   Alerts.app" in platform::paths::bundles()); the e-mail alert program sets its own with
//   setMainBundlePath before the first call. Its Contents/Info.plist gives the identifier and
//   version, its Contents/Resources/ModelSettings.eplist the model settings.
// - settingsForModel loads the resource once per process (QzReadEPList with the build's key
//   and vector): not loaded, then none or the dictionary. A failed load is never retried.
//   The cache is guarded by a lock, so a plug-in's worker thread may ask too.
// - registerClass makes the class known to the registry (a static library's registration
//   object would be dropped by the linker); each program calls it once at start. Idempotent.
class QzUtilities {
public:
    QzUtilities() = delete;

    static void registerClass();
    static void setMainBundlePath(std::string path);
    static std::string mainBundlePath();

    static std::optional<platform::Dictionary> settingsForModel(std::string_view modelName);
    static std::string buyNowURLForDevice(std::string_view modelName);
    // "https://<privacy host>/privacy_policy.html".
    static std::string privacyPolicyURL();
    // Opens privacyPolicyURL with platform::system::Workspace; false when that fails.
    static bool showOnlinePrivacyDialog();
    // The short name of the main bundle's identifier: "MacAlerts", "Mac-Print-Utility",
    // "MacEmailAlerts"; none for any other.
    static std::optional<std::string> appName();
    static std::optional<std::string> appNameForBundleIdentifier(std::string_view bundleIdentifier);
    static std::optional<std::string> mainBundleShortVersionString();
    // The territory of the current locale (LC_ALL, LC_MESSAGES, LANG), or none.
    static std::optional<std::string> countryCode();
    // The language of the user's first language (LANGUAGE, else LC_ALL, LC_MESSAGES, LANG);
    // "en" when there is none or it is "C" or "POSIX".
    static std::string languageCode();

    // Tests: forget the loaded settings (the next call loads again).
    static void resetModelSettingsCacheForTesting();
};
