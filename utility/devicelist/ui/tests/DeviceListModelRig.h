// A real device list model for the widget tests: a device selection whose print queues come
// from a fake print system, smart groups stored in a defaults domain of a temporary home.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceInfo.h"
#include "common-lib/WZTDeviceSelection.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/printing/PrintSystem.h"
#include "utility/devicelist/WZTDeviceSelectionDataSource.h"
#include "utility/smartgroups/WZTSmartGroup.h"

namespace devicelisttest {

// Prepares a device list model out of fake queues and stored smart groups, so a widget test needs
// no print server. Constructing a ModelRig makes a temporary home, points the XDG variables at it
// and installs the fake print system; a test then adds queues and groups and calls make. Models
// made by one rig share its selection and defaults. The print system and the environment belong to
// the whole process, so two rigs alive at once would disturb each other.
inline WZTSmartGroupRules nameContains(const std::string& text) {
    return {std::make_shared<WZTSmartGroupRule>(kWZTSmartGroupRulePropertyName, kWZTSmartGroupRuleCriterionContains, text)};
}

class ModelRig {
public:
    // The defaults are created last, once the environment names the temporary home. mkdtemp writes
    // the final name into its argument, which is why the pattern is a local array and not a
    // literal.
    ModelRig() {
        char pattern[] = "/tmp/device list ui XXXXXX";
        if (::mkdtemp(pattern)) home_ = pattern;
        ::setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
        ::setenv("XDG_STATE_HOME", home_.c_str(), 1);
        platform::printing::setCurrentPrintSystem(printSystem);
        defaults = std::make_shared<platform::UserDefaults>("com.orvane.utility.devicelistui");
    }
    // The defaults are released before their directory is deleted. The error_code overload keeps a
    // failed delete from throwing out of the destructor.
    ~ModelRig() {
        platform::printing::setCurrentPrintSystem(nullptr);
        defaults.reset();
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }
    ModelRig(const ModelRig&) = delete;
    ModelRig& operator=(const ModelRig&) = delete;

    void addQueue(const std::string& name, const std::string& uri) {
        platform::printing::QueueInfo q;
        q.name = name;
        q.info = name;
        q.deviceURI = uri;
        q.makeAndModel = "Orvane QX90";
        printSystem->addQueue(q, "");
    }
    // The manager is a temporary; the group outlives it in the defaults, which make later hands to
    // the model.
    void addGroup(const std::string& name, WZTSmartGroupRules rules, long long style = kWZTSmartGroupMatchAll) {
        WZTSmartGroupsManager manager(defaults);
        manager.addSmartGroup(WZTSmartGroupsManager::smartGroupWithName(name, std::move(rules), style));
    }
    // A new model (the pane's or the test's own).
    std::unique_ptr<WZTDeviceSelectionDataSource> make() {
        // Made at the first call and then reused, so selection is null until then, and a
        // reloadQueues on it reaches the models already made.
        if (!selection) selection = WZTDeviceSelection::selectionWithDefaultsDomain("com.orvane.utility.devicelistui.selection");
        WZTDeviceSelectionDataSource::Configuration c;
        c.deviceSelection = selection;
        c.defaults = defaults;
        return std::make_unique<WZTDeviceSelectionDataSource>(std::move(c));
    }
    const std::filesystem::path& home() const { return home_; }

    // Initialised before the constructor's body runs, which installs it as the current print
    // system.
    std::shared_ptr<platform::printing::FakePrintSystem> printSystem =
        std::make_shared<platform::printing::FakePrintSystem>();
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<WZTDeviceSelection> selection;

private:
    std::filesystem::path home_;
};

}  // namespace devicelisttest
