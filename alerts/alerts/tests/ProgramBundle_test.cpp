// The program's bundle as built and installed: its identifier, and model settings that the
// build's key opens with the keys the suite reads.
#include <gtest/gtest.h>

#include "alerts-common/QzUtilities.h"

TEST(ProgramBundle, CarriesItsIdentifierAndTheModelSettings) {
    QzUtilities::setMainBundlePath({});
    QzUtilities::resetModelSettingsCacheForTesting();
    EXPECT_EQ(QzUtilities::appName(), std::optional<std::string>("MacAlerts"));
    EXPECT_TRUE(QzUtilities::mainBundleShortVersionString());
    auto settings = QzUtilities::settingsForModel("QX90");
    ASSERT_TRUE(settings) << QzUtilities::mainBundlePath();
    for (auto key : {kQzRequiresAlignOnInstallationOfNewCartridgeKey, kQzRequiresRemoveOnlyWhenReplacingWarningKey,
                     kQzEventMessageKeysKey})
        EXPECT_TRUE(settings->contains(key)) << key;
    EXPECT_TRUE((*settings)[kQzEventMessageKeysKey].isDictionary());
}
