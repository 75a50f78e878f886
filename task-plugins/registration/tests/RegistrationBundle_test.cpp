// labels: gui
// The installed task bundle as the utility finds and loads it: by its task name, its Info.plist,
// its principal class through the class registry, and the QX90's plug-in list naming it.
#include <gtest/gtest.h>

#include <filesystem>

#include <QLineEdit>
#include <QWidget>

#include "common-lib/WZTConfig.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTOrvaneStatusStringTaskController.h"
#include "common-lib/WZTPluginLocation.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"

// Takes the installed bundle in the order the utility does: locate it by task name, read its
// Info.plist and strings unloaded, load its code, then make and initialise the task. The class
// registry is the shared state, so the same lookup has to miss before load() and hit after it. A
// second test starts from the other end, the printer's configuration, and follows the name found
// there back to the installed folder.
TEST(RegistrationBundle, TheUtilityFindsAndLoadsItByItsTaskName) {
    // No test folder is named: the bundle is found among the installed plug-ins.
    const auto location = pluginLocationForTaskWithName("OrvaneRegistrationAssistant");
    ASSERT_TRUE(location) << WZTInstalledPluginsFolder();
    EXPECT_EQ(std::filesystem::path(*location).filename(), "OrvaneRegistrationAssistant.orvanetask");
    EXPECT_EQ(std::filesystem::path(*location).parent_path(), std::filesystem::path(WZTInstalledPluginsFolder()));

    const auto bundle = platform::Bundle::open(*location);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->bundleIdentifier(), "com.orvane.orvaneregistrationguideassistant");
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("NSPrincipalClass").stringOr(),
              "WZTOrvaneRegistrationAssistantTaskController");
    EXPECT_FALSE(bundle->objectForInfoDictionaryKey("CoreCompatibility").stringOr().empty());
    EXPECT_EQ(bundle->localizedString("RegistrationFailedTitle", "Localizable"), "Registration failed");

    // Has to miss here. If the class were already registered, say by being linked into the test
    // program, the hit after load() would not show that the bundle supplied it.
    EXPECT_FALSE(platform::ClassRegistry::shared().classNamed("WZTOrvaneRegistrationAssistantTaskController"));
    ASSERT_TRUE(bundle->load());
    const auto cls = platform::ClassRegistry::shared().classNamed("WZTOrvaneRegistrationAssistantTaskController");
    ASSERT_TRUE(cls);
    // The entry has to point at the very Bundle opened above, since taskBundle() is later compared
    // with the same pointer.
    EXPECT_EQ(cls->bundle, bundle);
    EXPECT_TRUE(platform::ClassRegistry::shared().isSubclass(*cls, "WZTOrvaneStatusStringTaskController"));
    EXPECT_TRUE(platform::ClassRegistry::shared().isSubclass(*cls, "WZTTaskController"));

    // Made in two phases as the utility makes it; the texts come from its own bundle.
    const auto task = WZTTaskController::allocWithClass(cls);
    ASSERT_TRUE(task);
    EXPECT_TRUE(std::dynamic_pointer_cast<WZTOrvaneStatusStringTaskController>(task));
    // Asked between the two phases, so the name has to be there before a printer connection is
    // given.
    EXPECT_EQ(task->taskName(), "Registration");
    ASSERT_TRUE(task->initWithPrinterConnection(nullptr));
    EXPECT_TRUE(task->isApplicable());
    EXPECT_TRUE(task->isHidden());
    EXPECT_EQ(task->taskBundle(), bundle);
    QWidget* view = task->taskView();
    ASSERT_TRUE(view);
    auto* first = view->findChild<QLineEdit*>("firstNameTextField");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->placeholderText(), "First name");
    EXPECT_FALSE(task->isChanged());
    first->setText("Zoë");
    EXPECT_TRUE(task->isChanged());
    // Becoming active empties the fields, so the name typed above no longer counts as a change.
    task->taskWillBecameActive();
    EXPECT_FALSE(task->isChanged());
}

TEST(RegistrationBundle, TheQX90ListsTheTask) {
    const auto description = WZTConfig::configurationDictionaryForPrinterModel("QX90");
    ASSERT_TRUE(description);
    const platform::Value* plugins = description->find(kDeviceConfigPluginsKey);
    ASSERT_TRUE(plugins && plugins->array());
    // Kept outside the loop because the check inside runs for a matching entry alone; without it a
    // list lacking the task would pass.
    bool listed = false;
    for (const platform::Value& p : *plugins->array()) {
        const std::string name = p[kDeviceConfigPluginNameKey].stringOr();
        listed = listed || name == "OrvaneRegistrationAssistant";
        if (name == "OrvaneRegistrationAssistant") {
            EXPECT_TRUE(pluginLocationForTaskWithName(name));
        }
    }
    EXPECT_TRUE(listed);
}
