// The PPD-updating values: option choices the device reports, and nothing it cannot back.
#include "outside/driver-core/ATLPPDUpdatingManager.h"

#include <gtest/gtest.h>

#include <string>

#include "outside/driver-core/TLCSNames.h"

namespace {

// Feeds a device status and a PPD path to the shared manager and checks the dictionary of updating
// values that comes back. The helper builds the status, scripted when a scenario is named. Empty
// results are checked with the status or the PPD made unusable in turn.
const std::string kPPD = std::string(ORVANE_SOURCE_DIR) + "/data/ppd/QX90.ppd";
const std::string kTable = std::string(ORVANE_SOURCE_DIR) + "/data/device-status/states.plist";

// Without a scenario the key is left out, and the usb URI then gives a status object that is not
// supported.
std::shared_ptr<ATLCSDeviceStatus> status(const std::string& scenario) {
    platform::Dictionary parameters{{std::string(kTLCSStateTablePathKey), kTable}};
    if (!scenario.empty())
        parameters.set(std::string(kTLCSStatusScenarioPathKey), std::string(TEST_DATA_DIR) + "/device-status/" + scenario);
    return ATLCSDeviceStatus::deviceStatusWithURI("usb://Orvane/QX90?serial=1", parameters);
}

TEST(ATLPPDUpdatingManager, KeepsOnlyChoicesThePPDOffers) {
    auto device = status("installed-options.plist");
    ASSERT_TRUE(device && device->isStatusSupported());
    // A media type the PPD lacks, a number and a value no option is named after are left out.
    const platform::Dictionary values =
        ATLPPDUpdatingManager::sharedInstance().PPDUpdatingValuesForDeviceStatus(*device, "usb://Orvane/QX90", kPPD);
    // Comparing the whole dictionary also proves that the refused values left no keys behind.
    EXPECT_EQ(values, (platform::Dictionary{{"PPDUpdating.OVNPenConfiguration", "black-only"}}));
}

TEST(ATLPPDUpdatingManager, LearnsNothingWithoutAStatusOrAPPD) {
    auto& manager = ATLPPDUpdatingManager::sharedInstance();
    auto unsupported = status("");
    ASSERT_TRUE(unsupported);
    EXPECT_FALSE(unsupported->isStatusSupported());
    EXPECT_TRUE(manager.PPDUpdatingValuesForDeviceStatus(*unsupported, "usb://x", kPPD).empty());
    auto device = status("installed-options.plist");
    ASSERT_TRUE(device);
    // This scenario yields a pen configuration with the real PPD, so the missing file alone
    // explains the empty result.
    EXPECT_TRUE(manager.PPDUpdatingValuesForDeviceStatus(*device, "usb://x", "/nonexistent/QX90.ppd").empty());
}

}  // namespace
