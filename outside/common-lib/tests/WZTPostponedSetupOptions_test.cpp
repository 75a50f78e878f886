// Postponed set-up options per device, kept in a defaults domain across objects.
#include "common-lib/WZTPostponedSetupOptions.h"

#include <gtest/gtest.h>

#include "common-lib/WZTConstants.h"
#include "support/TestSupport.h"

namespace {

// Saves postponed set-up options under a device's URI and reads them back through another defaults
// object on the same domain. One defaults key holds a dictionary that maps each URI to that
// device's options. Just two entries are kept, the list of dropped tasks and the consent flag, and
// both are checked for type when stored; the flag's type is checked again when read. A device with
// nothing stored reads as an empty dictionary.
const std::string kTasks(kKVRPostponedSetupOptionsDroppedTasksKey);
const std::string kConsent(kKVRPostponedSetupOptionsUsageDataCollectionConsentKey);

// config is declared before env because env takes its path, and members are built in that order.
// GoogleTest builds a new fixture for each test, so no test sees what another one stored.
class PostponedOptions : public ::testing::Test {
protected:
    testsupport::TempDir config;
    testsupport::EnvGuard env{"XDG_CONFIG_HOME", config.path()};
};

TEST_F(PostponedOptions, OnlyTheGivenKeysAreStoredAndReadBackFresh) {
    const platform::Array tasks{"Registration", "Set-up Guide"};
    // A list with one wrong element is dropped whole: {"a", 1} does not become {"a"}. A consent of
    // false is a real answer and is stored, unlike a consent that is absent.
    struct Case {
        const char* what;
        platform::Dictionary given;
        platform::Dictionary stored;
    } cases[] = {
        {"both", {{kTasks, tasks}, {kConsent, true}}, {{kTasks, tasks}, {kConsent, true}}},
        {"tasks only", {{kTasks, tasks}}, {{kTasks, tasks}}},
        {"consent only (no)", {{kConsent, false}}, {{kConsent, false}}},
        {"neither", {}, {}},
        {"other keys are dropped", {{"uri", "x"}, {kConsent, true}, {"extra", 1}}, {{kConsent, true}}},
        {"wrong types are dropped", {{kTasks, "Registration"}, {kConsent, "optedIn"}}, {}},
        {"a list holding a number is dropped", {{kTasks, platform::Array{"a", 1}}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The row's label becomes part of the URI. All rows share one config folder, so without it
        // a row could read the options left by the row before.
        const std::string uri = std::string("usb://Orvane/QX90?serial=") + c.what;
        {
            // The writing object is gone before the reading one is made, so the result has to come
            // from what was stored.
            platform::UserDefaults defaults("com.orvane.QX90Utility");
            // Adding succeeds even when nothing in the given dictionary is fit to be kept.
            ASSERT_TRUE(com_orvane_ch_addPostponedSetupOptions(defaults, c.given, uri));
        }
        platform::UserDefaults fresh("com.orvane.QX90Utility");
        EXPECT_EQ(com_orvane_ch_postponedSetupOptionsForDevice(fresh, uri), c.stored);
    }
}

TEST_F(PostponedOptions, PerDeviceReplaceAndRemove) {
    platform::UserDefaults defaults("com.orvane.QX90Utility");
    const std::string a = "usb://Orvane/QX90?serial=A", b = "socket://192.0.2.7";
    ASSERT_TRUE(com_orvane_ch_addPostponedSetupOptions(defaults, {{kConsent, true}}, a));
    ASSERT_TRUE(com_orvane_ch_addPostponedSetupOptions(defaults, {{kTasks, platform::Array{"t"}}}, b));
    ASSERT_TRUE(com_orvane_ch_addPostponedSetupOptions(defaults, {{kConsent, false}}, a));  // replaces
    // An empty URI names no device and is refused; the options already stored stay as they were.
    EXPECT_FALSE(com_orvane_ch_addPostponedSetupOptions(defaults, {{kConsent, true}}, ""));

    platform::UserDefaults fresh("com.orvane.QX90Utility");
    // The second add for this device replaced true with false and left the other device's entry
    // alone.
    EXPECT_EQ(com_orvane_ch_postponedSetupOptionsForDevice(fresh, a), (platform::Dictionary{{kConsent, false}}));
    EXPECT_EQ(com_orvane_ch_postponedSetupOptionsForDevice(fresh, "usb://unknown"), platform::Dictionary());
    EXPECT_TRUE(com_orvane_ch_removePostponedSetupOptionsForDevice(fresh, a));
    EXPECT_TRUE(com_orvane_ch_removePostponedSetupOptionsForDevice(fresh, a));  // twice is fine

    // A third object shows that the removal itself was stored, and that it took out one device and
    // not the whole dictionary.
    platform::UserDefaults again("com.orvane.QX90Utility");
    EXPECT_TRUE(com_orvane_ch_postponedSetupOptionsForDevice(again, a).empty());
    EXPECT_EQ(com_orvane_ch_postponedSetupOptionsForDevice(again, b), (platform::Dictionary{{kTasks, platform::Array{"t"}}}));
}

TEST_F(PostponedOptions, WhatAnotherProgramStoredBadlyReadsAsNothing) {
    platform::UserDefaults defaults("com.orvane.QX90Utility");
    // Written directly to the defaults key, past the checks made when adding. The entry for u1 is
    // no dictionary; in u2 the consent is the number 3, not a boolean, and "x" is not a known key,
    // so nothing of either is left.
    ASSERT_TRUE(defaults.setObject(kKVRPostponedSetupOptionsDefaultsKey,
                                   platform::Dictionary{{"u1", "not a dictionary"},
                                                        {"u2", platform::Dictionary{{kConsent, 3}, {"x", 1}}}}));
    EXPECT_TRUE(com_orvane_ch_postponedSetupOptionsForDevice(defaults, "u1").empty());
    EXPECT_TRUE(com_orvane_ch_postponedSetupOptionsForDevice(defaults, "u2").empty());
    // Now the outer value is a string. Reading and adding must both cope: the add starts a new
    // dictionary in its place and does not fail.
    ASSERT_TRUE(defaults.setObject(kKVRPostponedSetupOptionsDefaultsKey, "not a dictionary either"));
    EXPECT_TRUE(com_orvane_ch_addPostponedSetupOptions(defaults, {{kConsent, true}}, "u3"));
    EXPECT_EQ(com_orvane_ch_postponedSetupOptionsForDevice(defaults, "u3"), (platform::Dictionary{{kConsent, true}}));
}

}  // namespace
