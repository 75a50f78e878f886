// Model descriptions as installed: the QX90's plug-ins, the plug-in's models, unknown models.
#include "common-lib/WZTConfig.h"

#include <gtest/gtest.h>

#include "common-lib/WZTConstants.h"
#include "support/TestSupport.h"

namespace {

// Checks model descriptions, first those of the installation and then hand-written ones in a
// temporary folder. pluginNames reads the names in list order and gives an empty list when the key
// is missing or holds no array, so a damaged description fails the comparison instead of crashing
// the test.
std::vector<std::string> pluginNames(const platform::Dictionary& description) {
    std::vector<std::string> names;
    const platform::Value* plugins = description.find(kDeviceConfigPluginsKey);
    if (!plugins || !plugins->array()) return names;
    for (const platform::Value& p : *plugins->array()) names.push_back(p[kDeviceConfigPluginNameKey].stringOr());
    return names;
}

TEST(WZTConfig, QX90ListsItsPluginsInOrder) {
    const auto description = WZTConfig::configurationDictionaryForPrinterModel("QX90");
    // An assertion, because the description is dereferenced next; on failure it prints the folder
    // that was searched.
    ASSERT_TRUE(description) << WZTConfig::modelsFolder();
    EXPECT_EQ(pluginNames(*description),
              (std::vector<std::string>{"Wayfinder", "Skyhitch", "OrvaneSetupGuideAssistant",
                                        "OrvaneRegistrationGuideAssistant", "Message Center"}));
}

TEST(WZTConfig, ModelsOfAPlugin) {
    EXPECT_EQ(WZTConfig::supportedModelNamesForPluginName("Wayfinder"), (std::set<std::string>{"QX90"}));
    EXPECT_EQ(WZTConfig::supportedModelNamesForPluginName("Skyhitch"), (std::set<std::string>{"QX90"}));
    // A plug-in that no model lists gives an empty optional, not an empty set.
    EXPECT_FALSE(WZTConfig::supportedModelNamesForPluginName("AdminDisabledFeatures"));
    EXPECT_FALSE(WZTConfig::supportedModelNamesForPluginName(""));
}

TEST(WZTConfig, UnknownAndUnsafeModelsAnswerNothing) {
    // Besides an unknown name, these cover the empty name, wrong case, names with path parts and a
    // name with the file's ending. "../Models/QX90" would lead back to a real description if it
    // were joined to the folder unchecked.
    for (const char* model : {"QX91", "", "qx90", "../Models/QX90", "/QX90", "..", "QX90/", "QX90.plist"}) {
        SCOPED_TRACE(model);
        EXPECT_FALSE(WZTConfig::configurationDictionaryForPrinterModel(model));
        EXPECT_FALSE(isWendalFamily(model));
        EXPECT_FALSE(WZTConfig::configInfoForPrinterModel(model, "Skyhitch", kWZTConnectionTypeUSB));
    }
}

TEST(WZTConfig, PluginConfigurationPerConnectionType) {
    const auto usb = WZTConfig::configInfoForPrinterModel("QX90", "Skyhitch", kWZTConnectionTypeUSB);
    ASSERT_TRUE(usb);
    EXPECT_TRUE(platform::Value(*usb)["WirelessSetup"].toBool());
    EXPECT_FALSE(WZTConfig::configInfoForPrinterModel("QX90", "Skyhitch", kWZTConnectionTypeNetwork));
    EXPECT_FALSE(WZTConfig::configInfoForPrinterModel("QX90", "Skyhitch", 9));
    // Wayfinder is listed for the QX90, yet has no USB configuration: being listed does not imply
    // one.
    EXPECT_FALSE(WZTConfig::configInfoForPrinterModel("QX90", "Wayfinder", kWZTConnectionTypeUSB));
}

TEST(WZTConfig, FamilyAndSetupNetwork) {
    EXPECT_FALSE(isWendalFamily("QX90"));
    EXPECT_EQ(WZTConfig::setupNetworkPrefixForPrinterModel("QX90"), "Orvane-QX90-");
    EXPECT_FALSE(WZTConfig::setupNetworkPrefixForPrinterModel("QX91"));
}

}  // namespace

namespace {

// Descriptions of a private installation: the family rule and damaged files.
TEST(WZTConfig, DescriptionsOfAPrivateInstallation) {
    testsupport::TempDir prefix;
    const std::string models = prefix / "share/orvane/common-lib/Models";
    // The plug-in array holds a plain string beside the dictionary, to show that a foreign entry
    // does not spoil the rest.
    testsupport::writeFile(models + "/W1.plist",
                           "<plist version=\"1.0\"><dict><key>Family</key><string>Wendal</string>"
                           "<key>DeviceConfigPlugins</key><array><dict><key>DeviceConfigPluginName</key>"
                           "<string>Wayfinder</string></dict><string>not a description</string></array></dict></plist>");
    // Cut off in the middle, so it does not parse; the next file parses but has an array where a
    // dictionary is expected.
    testsupport::writeFile(models + "/Broken.plist", "<plist><dict><key>Family</key>");
    testsupport::writeFile(models + "/List.plist", "<plist version=\"1.0\"><array/></plist>");
    testsupport::writeFile(models + "/.hidden.plist", "<plist version=\"1.0\"><dict/></plist>");
    // Must be in place before the lookups below, which then find their models under the temporary
    // prefix.
    testsupport::EnvGuard env("ORVANE_PREFIX", prefix.path());

    EXPECT_TRUE(isWendalFamily("W1"));
    EXPECT_FALSE(WZTConfig::configurationDictionaryForPrinterModel("Broken"));
    EXPECT_FALSE(WZTConfig::configurationDictionaryForPrinterModel("List"));
    // The installed model is gone here, so the prefix replaces the installation with no fallback,
    // and no description from the earlier tests lingers.
    EXPECT_FALSE(WZTConfig::configurationDictionaryForPrinterModel("QX90"));
    // The search passes over the damaged files in the same folder and still finds W1.
    EXPECT_EQ(WZTConfig::supportedModelNamesForPluginName("Wayfinder"), (std::set<std::string>{"W1"}));
}

}  // namespace
