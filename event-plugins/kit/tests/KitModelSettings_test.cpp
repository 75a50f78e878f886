// The remove-only-when-replacing warning by the model settings of the alert programs' real
// "QzUtilities" (the program bundle's packed settings), and without the class.
#include <gtest/gtest.h>

#include "alerts-common/QzUtilities.h"
#include "event-plugins/kit/QzKitConstants.h"
#include "event-plugins/kit/QzLocalizable.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"

namespace {

TEST(KitModelSettings, TheWarningFollowsTheModelsSettings) {
    auto bundle = platform::Bundle::open(std::string(KIT_TEST_PLUGINS) + "/QzKitTestA.EventHandler");
    ASSERT_TRUE(bundle);
    QzKitUnit_SetKitBundleForTesting(bundle);
    const std::string message = std::string("Low.<REMOVE_ONLY_WHEN_REPLACING_WARNING>End");
    auto info = [](const char* model) {
        return platform::Dictionary{{std::string(kRemoveOnlyWhenReplacingWarningKey), model}};
    };
    // No class of that name in the process: no settings, a line break.
    ASSERT_FALSE(platform::ClassRegistry::shared().classNamed(kQzUtilitiesClassName));
    auto qx90 = info("QX90");
    EXPECT_EQ(QzLocalizable::localizeMessage(message, &qx90), "Low.\rEnd");

    QzUtilities::setMainBundlePath(ALERTS_PROGRAM_BUNDLE);
    QzUtilities::registerClass();
    ASSERT_TRUE(QzKitUnit_ModelSettings("QX90"));
    EXPECT_EQ(QzLocalizable::localizeMessage(message, &qx90), "Low.Keep the old cartridge in until you replace it.\rEnd");
    auto other = info("QX10");
    EXPECT_EQ(QzLocalizable::localizeMessage(message, &other), "Low.\rEnd");
    QzKitUnit_SetKitBundleForTesting(nullptr);
}

}  // namespace
