// Feature values: registered defaults answer until a value is stored, across objects.
#include "common-lib/WZTNSUserDefaultsAccessor.h"

#include <gtest/gtest.h>

#include "common-lib/WZTConstants.h"
#include "support/TestSupport.h"

namespace {

// Flips a feature value through one accessor and reads it back through a second one built on the
// same domain and the same registered defaults. A stored value hides the registered one, and
// removing it uncovers the registered one again. XDG_CONFIG_HOME points at a temporary folder
// before the first accessor is built.
TEST(WZTNSUserDefaultsAccessor, OnlineWarningsToggleAsTheUtilityDoes) {
    testsupport::TempDir config;
    testsupport::EnvGuard env("XDG_CONFIG_HOME", config.path());
    const platform::Dictionary registered{{std::string(kWZTWarnAboutGoingOnlineFeatureKey), true}, {"Count", 3}};
    {
        WZTNSUserDefaultsAccessor accessor("com.orvane.commonlib", registered);
        EXPECT_TRUE(accessor.boolForFeature(kWZTWarnAboutGoingOnlineFeatureKey));  // unset counts as YES
        EXPECT_EQ(accessor.integerForFeature("Count"), 3);
        EXPECT_EQ(accessor.stringForFeature("Missing", "fallback"), "fallback");
        // The new value is the opposite of the one just read, so the registered true becomes a
        // stored false.
        ASSERT_TRUE(accessor.setBoolForFeature(kWZTWarnAboutGoingOnlineFeatureKey,
                                               !accessor.boolForFeature(kWZTWarnAboutGoingOnlineFeatureKey)));
        ASSERT_TRUE(accessor.setStringForFeature("Count", "three"));  // another type counts as missing
    }
    WZTNSUserDefaultsAccessor fresh("com.orvane.commonlib", registered);
    EXPECT_FALSE(fresh.boolForFeature(kWZTWarnAboutGoingOnlineFeatureKey));
    // The stored "three" still hides the registered 3, and since it is not an integer the caller's
    // -1 is the answer.
    EXPECT_EQ(fresh.integerForFeature("Count", -1), -1);
    ASSERT_TRUE(fresh.removeFeature(kWZTWarnAboutGoingOnlineFeatureKey));
    EXPECT_TRUE(fresh.boolForFeature(kWZTWarnAboutGoingOnlineFeatureKey));

    // The library's own accessor registers the same default.
    EXPECT_TRUE(WZTNSUserDefaultsAccessor::sharedAccessor().boolForFeature(kWZTWarnAboutGoingOnlineFeatureKey));
}

}  // namespace
