// The model settings of the program bundle, the shop and privacy addresses, the program's short
// name and the user's language and country.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "alerts-common/QzUtilities.h"
#include "monitoring-common/QzEPList.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/PropertyList.h"

namespace {

using platform::Data;
using platform::Dictionary;
using platform::Value;

// A program bundle in a temporary folder (a blank in its name).
struct BundleFolder {
    std::string path;
    BundleFolder() {
        // mkdtemp writes the final name over the six X's, so it needs this writable string rather
        // than a literal.
        std::string tmpl = (std::filesystem::temp_directory_path() / "qz utilities XXXXXX").string();
        path = std::string(::mkdtemp(tmpl.data())) + "/Orvane Alerts.app";
        std::filesystem::create_directories(path + "/Contents/Resources");
        // The bundle path and the settings cache are static state of QzUtilities, shared by all
        // tests in the process. Without the reset a test could be answered from the settings an
        // earlier one loaded.
        QzUtilities::setMainBundlePath(path);
        QzUtilities::resetModelSettingsCacheForTesting();
    }
    ~BundleFolder() {
        QzUtilities::setMainBundlePath({});
        QzUtilities::resetModelSettingsCacheForTesting();
        // The parent is the folder mkdtemp made; removing path alone would leave it behind empty.
        std::filesystem::remove_all(std::filesystem::path(path).parent_path());
    }
    void writeResource(const Data& data) const {
        // The stream is a temporary, closed at the end of the statement, so the bytes are in the
        // file before the caller asks for settings. An earlier resource is replaced whole.
        std::ofstream(path + "/Contents/Resources/ModelSettings.eplist", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    void writeInfo(const Dictionary& info) const {
        // A failed ASSERT returns from this helper only; the calling test is marked failed but
        // goes on.
        ASSERT_TRUE(platform::PropertyList::writeFile(path + "/Contents/Info.plist", Value(info),
                                                      platform::PropertyList::Format::XML));
    }
};

// One model name is the beginning of the other and each has a different key, so a lookup by prefix
// would show up as a wrong answer.
Dictionary fixtureSettings() {
    return Dictionary{
        {"QX90", Dictionary{{std::string(kQzRequiresAlignOnInstallationOfNewCartridgeKey), true},
                            {std::string(kQzEventMessageKeysKey),
                             Dictionary{{"com.orvane.printer.state.devicestatus.outofpaper", "PaperKey"}}}}},
        {"QX90P", Dictionary{{std::string(kQzRequiresRemoveOnlyWhenReplacingWarningKey), true}}},
    };
}

// Builds a resource the way the loader expects it: a binary property list first, enciphered as a
// whole afterwards.
Data enciphered(const Dictionary& settings) {
    auto plain = platform::PropertyList::write(Value(settings), platform::PropertyList::Format::Binary);
    return QzEncipherEPListData(*plain);
}

// Sets or clears environment variables for one test and puts them back afterwards.
struct Environment {
    std::map<std::string, std::optional<std::string>> saved;
    void set(const std::string& name, const std::optional<std::string>& value) {
        // Only the first change of a name records its value; a second set of the same name would
        // otherwise save the test's own value as the one to restore.
        if (!saved.count(name)) {
            const char* old = std::getenv(name.c_str());
            // Copied into a string because the pointer from getenv may not survive the setenv
            // below. An unset variable is kept as nullopt, apart from one that is set but empty.
            saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    ~Environment() {
        for (const auto& [name, value] : saved)
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
    }
};

TEST(QzUtilities, AnswersTheModelsOfAnEncipheredResource) {
    BundleFolder bundle;
    bundle.writeResource(enciphered(fixtureSettings()));
    auto qx90 = QzUtilities::settingsForModel("QX90");
    ASSERT_TRUE(qx90);
    EXPECT_TRUE((*qx90)[kQzRequiresAlignOnInstallationOfNewCartridgeKey].toBool());
    EXPECT_EQ((*qx90)[kQzEventMessageKeysKey].dictionary()->find("com.orvane.printer.state.devicestatus.outofpaper")->stringOr(),
              "PaperKey");
    // A model the loaded resource doesn't list gives nothing, not an empty dictionary.
    EXPECT_FALSE(QzUtilities::settingsForModel("QX80"));
    auto other = QzUtilities::settingsForModel("QX90P");
    ASSERT_TRUE(other);
    EXPECT_TRUE((*other)[kQzRequiresRemoveOnlyWhenReplacingWarningKey].toBool());
}

TEST(QzUtilities, AFailedLoadGivesNoneAndIsNeverRetried) {
    const Data good = enciphered(fixtureSettings());
    Data badPadding = good;
    // In CBC the last plain block is the cipher of the last block XOR the block before it:
    // the top bit of the padding byte flips, and no padding byte is above 8.
    badPadding[badPadding.size() - 9] ^= 0x80;
    // Three bytes short, the last block has only 5 of its 8 bytes.
    Data partial(good.begin(), good.end() - 3);
    struct Case {
        const char* name;
        std::optional<Data> file;
    } cases[] = {
        {"no resource", std::nullopt},
        {"16 bytes", Data(kQzEPListHeader.begin(), kQzEPListHeader.end())},
        {"a partial block", partial},
        {"bad padding", badPadding},
        {"not a property list", QzEncipherEPListData(Data{'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't'})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so the failure remembered from one case is cleared before the
        // next.
        BundleFolder bundle;
        if (c.file) bundle.writeResource(*c.file);
        EXPECT_FALSE(QzUtilities::settingsForModel("QX90"));
        bundle.writeResource(good);
        // The file on disk is good by now, so an answer here would mean that it was read a second
        // time. The other model is asked too, since the failure holds for the whole resource and
        // not for one name.
        EXPECT_FALSE(QzUtilities::settingsForModel("QX90"));
        EXPECT_FALSE(QzUtilities::settingsForModel("QX90P"));
    }
}

TEST(QzUtilities, TheRegistryFindsTheClassByName) {
    BundleFolder bundle;
    bundle.writeResource(enciphered(fixtureSettings()));
    QzUtilities::registerClass();
    // The second call must not add another entry; the count of 1 below depends on it.
    QzUtilities::registerClass();
    auto& registry = platform::ClassRegistry::shared();
    EXPECT_EQ(registry.classesNamed("QzUtilities").size(), 1u);
    auto utilities = registry.make<QzUtilitiesInterface>(kQzUtilitiesClassName, kQzUtilitiesClassName);
    ASSERT_TRUE(utilities);
    // Goes through the interface object but reads the same bundle as the static calls, so the
    // resource written above answers here too.
    auto settings = utilities->settingsForModel("QX90");
    ASSERT_TRUE(settings);
    EXPECT_TRUE((*settings)[kQzRequiresAlignOnInstallationOfNewCartridgeKey].toBool());
    EXPECT_EQ(utilities->buyNowURLForDevice("anything"), QzUtilities::buyNowURLForDevice("QX90"));
}

TEST(QzUtilities, ShopAndPrivacyAddressesAreHttpsWithTheirPaths) {
    // The address doesn't depend on the model: an empty or unknown name gets the same page.
    for (const char* model : {"QX90", "", "other"}) {
        std::string url = QzUtilities::buyNowURLForDevice(model);
        EXPECT_TRUE(url.starts_with("https://")) << url;
        EXPECT_TRUE(url.ends_with("/supplies/label-ink-cartridges/qx90.html/")) << url;
    }
    EXPECT_TRUE(QzUtilities::privacyPolicyURL().starts_with("https://"));
    EXPECT_TRUE(QzUtilities::privacyPolicyURL().ends_with("/privacy_policy.html"));
}

TEST(QzUtilities, AppNameFollowsTheBundleIdentifier) {
    // Identifiers are matched exactly, including case: "com.orvane.events.orvanealerts" has a
    // name, while the same text with "OrvaneAlerts" has none.
    const std::pair<const char*, std::optional<std::string>> table[] = {
        {"com.orvane.events.orvanealerts", "MacAlerts"},
        {"com.orvane.print.QX90.utility", "Mac-Print-Utility"},
        {"com.orvane.events.emailalerts", "MacEmailAlerts"},
        {"com.orvane.events.OrvaneAlerts", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [id, name] : table) {
        SCOPED_TRACE(id);
        BundleFolder bundle;
        bundle.writeInfo(Dictionary{{"CFBundleIdentifier", id}, {"CFBundleShortVersionString", "1.2.3"}});
        EXPECT_EQ(QzUtilities::appName(), name);
        // The version is read independently of the name, so it is there even for the identifiers
        // without one.
        EXPECT_EQ(QzUtilities::mainBundleShortVersionString(), std::optional<std::string>("1.2.3"));
    }
    // This bundle has no Info.plist at all; both answers are then nothing rather than an empty
    // string.
    BundleFolder none;
    EXPECT_EQ(QzUtilities::appName(), std::nullopt);
    EXPECT_EQ(QzUtilities::mainBundleShortVersionString(), std::nullopt);
}

// The language comes from the first usable one of LANGUAGE, LC_ALL, LC_MESSAGES and LANG, the
// country from the last three only: "de_AT:fr" with LANG "fr_CA.UTF-8" gives "de" but "CA". Empty
// values count as unset, and "C" or "POSIX" gives "en" without a country.
TEST(QzUtilities, LanguageAndCountryOfTheUsersLocale) {
    struct Case {
        std::optional<std::string> language, all, messages, lang;
        std::string code;
        std::optional<std::string> country;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "en", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt, "C", "en", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt, "C.UTF-8", "en", std::nullopt},
        {"", "", "", "POSIX", "en", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt, "fr_CA.UTF-8", "fr", "CA"},
        {"de_AT:fr", std::nullopt, std::nullopt, "fr_CA.UTF-8", "de", "CA"},
        {std::nullopt, "ja_JP.UTF-8", std::nullopt, "fr_CA.UTF-8", "ja", "JP"},
        {std::nullopt, std::nullopt, "zh_TW.UTF-8@x", "C", "zh", "TW"},
        {"zh-Hant-TW", std::nullopt, std::nullopt, "C", "zh", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code + " " + c.lang.value_or("-"));
        // Lives for one case, so the variables are back to their old values before the next. All
        // four are set or cleared each time, which keeps the locale of the machine running the
        // tests out of the result.
        Environment env;
        env.set("LANGUAGE", c.language);
        env.set("LC_ALL", c.all);
        env.set("LC_MESSAGES", c.messages);
        env.set("LANG", c.lang);
        EXPECT_EQ(QzUtilities::languageCode(), c.code);
        EXPECT_EQ(QzUtilities::countryCode(), c.country);
    }
}

}  // namespace
