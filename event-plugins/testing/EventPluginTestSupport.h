// What the event plug-ins' tests share: a private store root, stored events, a fixture class
// registered as "QzUtilities", and a delegate that records what the views ask.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "alerts-common/QzUtilities.h"
#include "event-plugins/QzEventPluginContract.h"
#include "event-store/QzDatabaseAccessor.h"
#include "event-store/QzEvent.h"
#include "event-store/QzEventStore.h"
#include "event-store/QzEventStoreConstants.h"
#include "event-store/QzStoreCoordinator.h"
#include "platform/foundation/ClassRegistry.h"

namespace plugin_test {

// A store under a private ORVANE_ROOT for the whole test program.
inline void useTemporaryStore() {
    // A non-empty root doubles as the "already set up" mark, so later calls return at once and the
    // whole program shares one store.
    static std::string root;
    if (!root.empty()) return;
    std::string tmpl = (std::filesystem::temp_directory_path() / "event plugin store XXXXXX").string();
    // mkdtemp writes the unique name over the X's in tmpl, so it needs a writable buffer. On
    // failure root stays empty and the next call tries again.
    if (!::mkdtemp(tmpl.data())) return;
    root = tmpl;
    std::filesystem::create_directories(root + "/root/var/lib/orvane/Shared");
    ::setenv("ORVANE_ROOT", (root + "/root").c_str(), 1);
    // Set before the first sharedDBAccessor() call, which builds the accessor from it. The channel
    // stays null, so no notices are posted or received.
    QzDatabaseAccessorConfiguration c;
    c.resources = EVENT_STORE_RESOURCES;
    c.programIdentifier = "com.orvane.events.orvanealerts";
    QzDatabaseAccessor::setSharedConfiguration(c);
    (void)QzDatabaseAccessor::sharedDBAccessor();
}

// The device's serial number defaults to one per model: the store keeps one source per serial.
inline std::shared_ptr<QzEvent> storedEvent(const std::string& classID, const std::string& model,
                                            const std::vector<std::string>& colours, std::string serial = {}) {
    useTemporaryStore();
    // Model "QX90" without a serial gives "SN-QX90". Pass serials to tell two devices of one model
    // apart.
    if (serial.empty()) serial = "SN-" + model;
    auto event = eventWithEventClassID(classID);
    if (!event) {  // a class the store's default classes lack
        event = std::make_unique<QzEvent>();
        event->setClassID(classID);
        event->setHandler("Test");
        event->setSeverity(1);
        event->setStatus({0, 1});
    }
    auto source = std::make_shared<QzEventSource>();
    source->setIdentifier(serial);
    source->setName(model);
    event->setSource(source);
    event->setTriggerTime(platform::Date::now());
    // Without colours the key stays unset instead of holding an empty array.
    if (!colours.empty()) {
        platform::Array a;
        for (const auto& c : colours) a.push_back(platform::Value(c));
        event->setValue(platform::Value(a), QzDeviceMonitoringSupplyColorNameKey);
    }
    // When addEvent answers false the caller gets the event built here; otherwise the one looked
    // up by its identifier.
    if (!QzStoreCoordinator::sharedInstance().addEvent(*event)) return std::shared_ptr<QzEvent>(std::move(event));
    return std::shared_ptr<QzEvent>(eventWithEventID(event->identifier()));
}

// Model settings by model name, as the alert programs' class answers them.
class FixtureUtilities final : public QzUtilitiesInterface {
public:
    // Static because the registry's factory makes its own instances: a test fills this map and
    // every instance reads it. Entries last until a test removes them.
    static inline std::map<std::string, platform::Dictionary> settings;
    std::optional<platform::Dictionary> settingsForModel(std::string_view model) override {
        auto it = settings.find(std::string(model));
        // An unlisted model answers nullopt, while a listed one with no settings answers an empty
        // dictionary. The explicit optional gives both branches one type.
        return it == settings.end() ? std::nullopt : std::optional<platform::Dictionary>(it->second);
    }
    std::optional<std::string> buyNowURLForDevice(std::string_view) override { return std::nullopt; }
    void showOnlinePrivacyDialog() override {}
    std::optional<std::string> appName() override { return std::nullopt; }
    std::optional<std::string> mainBundleShortVersionString() override { return std::nullopt; }
    std::optional<std::string> countryCode() override { return std::nullopt; }
    std::string languageCode() override { return "en"; }
    // Call before the code under test looks the class up. The function-local static registers on
    // the first call only and stays registered until the program exits.
    static void registerOnce() {
        static const platform::ClassRegistration registration{platform::ClassDescription{
            std::string(kQzUtilitiesClassName), "", {std::string(kQzUtilitiesClassName)},
            [] { return std::static_pointer_cast<platform::Object>(std::make_shared<FixtureUtilities>()); }}};
    }
};

// Opens nothing: each request is only noted, for a test to compare afterwards.
class RecordingDelegate final : public WZTDeviceAlertViewControllerDelegate {
public:
    std::vector<std::string> actions;
    int orderPages = 0;
    std::optional<std::string> launchUtilityURLForDeviceAlertViewController(WZTDeviceAlertViewController&,
                                                                            std::string_view action) override {
        // Copied into a string, since the view may not outlive the call.
        actions.emplace_back(action);
        return std::nullopt;
    }
    bool launchOrderSuppliesPageForDeviceAlertViewController(WZTDeviceAlertViewController&) override {
        // Counted and answered with true, as if the page had opened.
        ++orderPages;
        return true;
    }
};

}  // namespace plugin_test
