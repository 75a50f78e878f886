// Job settings over the QX90 PPD: option strings, custom sizes, constraint resolution, locks.
#include "outside/driver-core/ComOrvaneATLJSJobSettings.h"

#include <gtest/gtest.h>

#include "outside/driver-core/CUPSOptions.h"
#include "outside/driver-core/ComOrvaneATLPPDFile.h"

namespace {

const std::string kPPD = std::string(ORVANE_SOURCE_DIR) + "/data/ppd/QX90.ppd";

std::shared_ptr<ComOrvaneATLJSJobSettings> settingsFor(std::string_view options, bool* applied = nullptr) {
    auto js = ComOrvaneATLJSJobSettings::jobSettingsWithPPDFile(kPPD);
    if (!js) return nullptr;
    bool ok = js->applyCUPSOptions(outside::CUPSOptions::parse(options).dictionaryRepresentation(), kPPD);
    if (applied) *applied = ok;
    return js;
}

// libcups keeps PPD geometry in floats.
void expectRect(const TLMediaSizeRect& actual, const TLMediaSizeRect& expected) {
    EXPECT_NEAR(actual.top, expected.top, 0.001);
    EXPECT_NEAR(actual.left, expected.left, 0.001);
    EXPECT_NEAR(actual.bottom, expected.bottom, 0.001);
    EXPECT_NEAR(actual.right, expected.right, 0.001);
}

std::string current(const ComOrvaneATLJSJobSettings& js, std::string_view setting) {
    auto s = js.settingWithName(setting);
    return s && s->currentValue() ? s->currentValue()->name() : "<none>";
}

TEST(JobSettings, OptionStringsGiveTheExpectedCurrentValues) {
    struct Case {
        const char* options;
        const char* size;
        const char* type;
        const char* source;
        const char* quality;
        const char* invalidSize;
    } cases[] = {
        {"", "4x6", "Matte", "Roll", "normal", "False"},
        {"PageSize=3x4Rotated MediaType=Glossy InputSlot=Fanfold OVNPrintQuality=best", "3x4Rotated", "Glossy",
         "Fanfold", "best", "False"},
        {"media=4x36,Synthetic,Fanfold", "4x36", "Synthetic", "Fanfold", "normal", "False"},
        {"media=Glossy PageSize=2x3Rotated", "2x3Rotated", "Glossy", "Roll", "normal", "False"},
        {"media=1x2Rotated PageSize=4x6.Fullbleed", "4x6.Fullbleed", "Matte", "Roll", "normal", "False"},
        {"MediaType=glossy", "4x6", "Glossy", "Roll", "normal", "False"},
        {"PageSize=Custom.200x300", "Custom.200x300", "Matte", "Roll", "normal", "False"},
        {"media=Custom.2x3in", "Custom.2x3in", "Matte", "Roll", "normal", "False"},
        {"PageSize=Custom.1000x300", "4x6", "Matte", "Roll", "normal", "True"},
        {"PageSize=Custom.200x10", "4x6", "Matte", "Roll", "normal", "True"},
        {"PageSize=Custom.abc", "4x6", "Matte", "Roll", "normal", "True"},
        {"PageSize=Custom.-200x300", "4x6", "Matte", "Roll", "normal", "True"},
        {"PageSize=A4", "4x6", "Matte", "Roll", "normal", "True"},
        {"OVNPrintQuality=ultra MediaType=Glossy", "4x6", "Glossy", "Roll", "normal", "False"},
        {"unrelated=1 Orientation=4", "4x6", "Matte", "Roll", "normal", "False"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        auto js = settingsFor(c.options);
        ASSERT_TRUE(js);
        EXPECT_EQ(current(*js, ComOrvanekTLJSPhysicalMediaSizeName), c.size);
        EXPECT_EQ(current(*js, ComOrvanekTLJSMediaTypeName), c.type);
        EXPECT_EQ(current(*js, ComOrvanekTLJSMediaSourceName), c.source);
        EXPECT_EQ(current(*js, ComOrvanekTLJSPrintQualityName), c.quality);
        EXPECT_EQ(current(*js, ComOrvanekTLJSInvalidMediaSizeName), c.invalidSize);
    }
}

TEST(JobSettings, ReportsUnknownChoicesButAppliesTheRest) {
    bool applied = true;
    auto js = settingsFor("OVNPrintQuality=ultra MediaType=Glossy", &applied);
    EXPECT_FALSE(applied);
    EXPECT_EQ(current(*js, "MediaType"), "Glossy");
    settingsFor("MediaType=Glossy OVNDontSendPCL=yes", &applied);
    EXPECT_TRUE(applied);
}

TEST(JobSettings, AliasesAndSyntheticSettings) {
    auto js = settingsFor("OVNDontSendPCL=true OVNDumpRawImage=no");
    ASSERT_TRUE(js);
    EXPECT_EQ(js->settingWithName(ComOrvanekTLJSMediaSizeName), js->settingWithName("PageSize"));
    EXPECT_EQ(js->settingWithName(ComOrvanekTLJSSelectedMediaSizeName), js->settingWithName("PageSize"));
    EXPECT_EQ(js->settingWithName(ComOrvanekTLJSAdjustedPrintQualityName),
              js->settingWithName(ComOrvanekTLJSPrintQualityName));
    EXPECT_TRUE(js->settingWithName(ComOrvanekTLJSDontSendPCLName)->currentValue()->booleanValue());
    EXPECT_FALSE(js->settingWithName(ComOrvanekTLJSDumpRawImageName)->currentValue()->booleanValue());
    EXPECT_FALSE(js->settingWithName(ComOrvanekTLJSPrintToDiskName)->currentValue()->booleanValue());
    EXPECT_EQ(js->settingWithName(ComOrvanekTLJSPrintToDiskName)->UIAvailability(), 0);
    EXPECT_EQ(js->settingWithName("MediaType")->UIAvailability(), 1);
    EXPECT_FALSE(js->settingWithName(ComOrvanekTLJSDuplexName));  // a label printer has no duplex
    EXPECT_FALSE(js->settingWithName("NoSuchSetting"));
}

TEST(JobSettings, MediaValuesCarryGeometryIDsAndMarginLimits) {
    auto js = settingsFor("");
    auto size = js->settingWithName("PageSize");
    auto s46 = size->settingValueWithName("4x6");
    EXPECT_EQ(s46->paperRect(), ComOrvaneTLMediaSizeRectMake(0, 0, 432, 288));
    expectRect(s46->pageRect(), ComOrvaneTLMediaSizeRectMake(432 - 427.68, 4.32, 432 - 4.32, 283.68));
    EXPECT_FALSE(s46->isCustomMediaSize());
    EXPECT_FALSE(s46->isBanner());
    EXPECT_FALSE(s46->supportsFullBleed());
    EXPECT_EQ(size->settingValueWithName("4x6.Fullbleed")->pageRect(), ComOrvaneTLMediaSizeRectMake(0, 0, 432, 288));

    auto custom = size->settingValueWithName("Custom.2x3in");
    ASSERT_TRUE(custom);
    EXPECT_TRUE(custom->isCustomMediaSize());
    EXPECT_EQ(custom->paperRect(), ComOrvaneTLMediaSizeRectMake(0, 0, 216, 144));
    expectRect(custom->pageRect(), ComOrvaneTLMediaSizeRectMake(4.32, 4.32, 216 - 4.32, 144 - 4.32));
    EXPECT_FALSE(size->settingValueWithName("Custom.2x3furlong"));

    auto type = js->settingWithName("MediaType");
    EXPECT_EQ(type->settingValueWithName("Glossy")->mediaID(), 2);
    auto synthetic = type->settingValueWithName("Synthetic");
    EXPECT_EQ(synthetic->mediaID(), 3);
    EXPECT_EQ(synthetic->marginsLimitationBottom(), 9);
    EXPECT_EQ(synthetic->marginsLimitationTop(), 0);
    EXPECT_FALSE(synthetic->isCustomMediaType());
    EXPECT_EQ(synthetic->originalMediaName(), "Synthetic");

    // A value rebuilt from its attributes is the same value.
    auto rebuilt = ComOrvaneATLJSSettingValue::settingValueWithMediaSizeAttributes(custom->attributes());
    EXPECT_EQ(rebuilt->name(), "Custom.2x3in");
    EXPECT_EQ(rebuilt->pageRect(), custom->pageRect());
}

TEST(JobSettings, AConflictingPairResolvesTheSameWayEveryTime) {
    // Same pair in both option orders; the result never depends on it.
    for (const char* options : {"MediaType=Synthetic OVNPrintQuality=draft", "OVNPrintQuality=draft MediaType=Synthetic"}) {
        for (int run = 0; run < 10; ++run) {
            auto js = settingsFor(options);
            ASSERT_EQ(js->conflicts().size(), 2u);
            EXPECT_GT(js->markedConflictCount(), 0);
            ASSERT_TRUE(js->resolveConstraintsWithOptions({{std::string(ComOrvanekTLJSSolutionSettingsSkipLockedKey), true}}));
            EXPECT_EQ(current(*js, "MediaType"), "Synthetic") << options;
            EXPECT_EQ(current(*js, "OVNPrintQuality"), "normal") << options;
            EXPECT_TRUE(js->conflicts().empty());
            EXPECT_EQ(js->markedConflictCount(), 0);  // libcups agrees
        }
    }
    // The lower weight gives way: a setting the job chose beats a default.
    auto js = settingsFor("OVNPenConfiguration=black-only");
    ASSERT_TRUE(js->resolveConstraintsWithOptions());
    EXPECT_EQ(current(*js, "OVNPenConfiguration"), "black-only");
    EXPECT_EQ(current(*js, "OVNColorMode"), "grayscale");
}

TEST(JobSettings, LockedSettingsNeverChange) {
    auto js = settingsFor("MediaType=Synthetic");
    auto quality = js->settingWithName("OVNPrintQuality");
    quality->setCurrentValue(quality->settingValueWithName("draft"));
    quality->setWeight(ComOrvanekTLJSLockedWeight);
    ASSERT_TRUE(js->resolveConstraintsWithOptions());
    EXPECT_EQ(current(*js, "OVNPrintQuality"), "draft");
    EXPECT_EQ(current(*js, "MediaType"), "Matte");

    // Options never override a lock either.
    js->applyCUPSOptions({{"OVNPrintQuality", "best"}});
    EXPECT_EQ(current(*js, "OVNPrintQuality"), "draft");

    // Both sides locked: nothing changes and resolution fails.
    auto media = js->settingWithName("MediaType");
    media->setCurrentValue(media->settingValueWithName("Synthetic"));
    media->setWeight(5000);
    platform::Error error;
    EXPECT_FALSE(js->resolveConstraintsWithOptions({}, &error));
    EXPECT_EQ(error.code(), 3);
    EXPECT_EQ(current(*js, "OVNPrintQuality"), "draft");
    EXPECT_EQ(current(*js, "MediaType"), "Synthetic");

    // Unless the caller asks to include locked settings.
    EXPECT_TRUE(js->resolveConstraintsWithOptions({{std::string(ComOrvanekTLJSSolutionSettingsSkipLockedKey), false}}));
    EXPECT_TRUE(js->conflicts().empty());
}

TEST(JobSettings, ResetReturnsEverySettingToItsDefault) {
    auto js = settingsFor("PageSize=Custom.200x300 MediaType=Glossy OVNDontSendPCL=true");
    js->settingWithName("MediaType")->setWeight(2000);
    js->resetValuesToDefaults();
    for (const auto& s : js->settings()) {
        EXPECT_EQ(s->currentValue(), s->defaultValue()) << s->name();
        EXPECT_EQ(s->weight(), 0) << s->name();
    }
}

TEST(JobSettings, RasterizerOptionsCarryResolvedChoicesAndKeepTheFiltersOwn) {
    auto js = settingsFor("media=Synthetic OVNPrintQuality=draft OVNDontSendPCL=true");
    ASSERT_TRUE(js->resolveConstraintsWithOptions());
    auto ppd = ComOrvaneATLPPDFile::PPDFileWithPath(kPPD);
    ASSERT_TRUE(ppd);
    platform::Dictionary in{{"media", "Synthetic"},        {"OVNPrintQuality", "draft"}, {"OVNDontSendPCL", "true"},
                            {"Resolution", "300x300dpi"},  {"ColorModel", "RGBW"},       {"job-uuid", "x"}};
    auto out = js->rasterizerCUPSOptionsForCUPSOptions(in, *ppd);
    ASSERT_TRUE(out);
    EXPECT_EQ((*out)["OVNPrintQuality"], platform::Value("normal"));
    EXPECT_EQ((*out)["MediaType"], platform::Value("Synthetic"));
    EXPECT_EQ((*out)["PageSize"], platform::Value("4x6"));
    EXPECT_EQ((*out)["Resolution"], platform::Value("300x300dpi"));
    EXPECT_EQ((*out)["ColorModel"], platform::Value("RGBW"));
    EXPECT_EQ((*out)["job-uuid"], platform::Value("x"));
    EXPECT_FALSE(out->contains("media"));
    EXPECT_FALSE(out->contains("OVNDontSendPCL"));

    auto custom = settingsFor("PageSize=Custom.200x300");
    auto customOut = custom->rasterizerCUPSOptionsForCUPSOptions({}, *ppd);
    ASSERT_TRUE(customOut);
    EXPECT_EQ((*customOut)["PageSize"], platform::Value("Custom.200x300"));
}

TEST(JobSettings, UnreadablePPDsGiveNoSettings) {
    const std::string dir = TEST_DATA_DIR;
    for (std::string path : {std::string("/nonexistent.ppd"), dir + "/truncated.xml", std::string("")}) {
        platform::Error error;
        EXPECT_FALSE(ComOrvaneATLJSJobSettings::jobSettingsWithPPDFile(path, &error)) << path;
        EXPECT_EQ(error.domain(), kTLPPDErrorDomain);
    }
}

}  // namespace
