// Texts from the library's bundle and from a bundle of the caller's, table by table.
#include "common-lib/WZTLocalization.h"

#include <gtest/gtest.h>

#include "common-lib/WZTConstants.h"
#include "support/TestSupport.h"

namespace {

// Looks texts up by key, first in the library's installed bundle and then in a small bundle
// written to a temporary folder. Without a table list the Localizable table answers; a given list
// takes its place and is searched in the order given. A key found in no searched table gives the
// caller's value, or the key itself when that value is empty. A missing text therefore shows up as
// its own key, which is how the tests tell a miss from a hit.
TEST(WZTLocalization, TheInstalledBundleAnswersTheLibrarysKeys) {
    const auto bundle = com_qz_ch_commonLibBundle();
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->bundleIdentifier(), "com.orvane.commonlib");
    EXPECT_EQ(com_orvane_ch_localizedStringForKey(kWZTCancelButtonTitle, ""), "Cancel");
    EXPECT_EQ(com_orvane_ch_localizedStringForKey("WZTPrivacyStatementOnlineLink", ""), kWZTPrivacyPolicyOnlineLink);
    // A text of the "Links" table is found once that table is named.
    EXPECT_EQ(com_orvane_ch_localizedStringForKey("WZTUseQzBrightwayToSetupDeviceString", ""),
              "WZTUseQzBrightwayToSetupDeviceString");
    // The list has to name Localizable too if that table is still wanted, because a given list
    // replaces the default one.
    EXPECT_NE(com_orvane_ch_localizedStringForKey("WZTUseQzBrightwayToSetupDeviceString", "",
                                                  {std::string(kKVRLocalizableStringTableName),
                                                   std::string(kKVRLinksStringTableName)})
                  .find("https://"),
              std::string::npos);
}

TEST(WZTLocalization, FirstTableHoldingTheKeyElseValueElseKey) {
    testsupport::TempDir dir;
    const std::string resources = dir / "T.bundle/Contents/Resources/en.lproj";
    testsupport::writeFile(dir / "T.bundle/Contents/Info.plist",
                           "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>t</string></dict></plist>");
    // The key "both" has a different text in each table, so the answer tells which table was used.
    // The keys "only1" and "only2" each exist in one table and show whether the search went on to
    // it.
    testsupport::writeFile(resources + "/Localizable.strings", "\"both\" = \"from Localizable\";\n\"only1\" = \"one\";");
    testsupport::writeFile(resources + "/Links.strings", "\"both\" = \"from Links\";\n\"only2\" = \"two\";");
    const auto bundle = platform::Bundle::open(dir / "T.bundle");
    ASSERT_TRUE(bundle);
    // An empty tables list stands for the default table. In the last row "../en.lproj/Localizable"
    // would reach the real file if it were joined as a path and would give "one"; the expected
    // answer is the key, so such a table name finds nothing.
    struct Case {
        const char* key;
        const char* value;
        std::vector<std::string> tables;
        const char* expected;
    } cases[] = {
        {"both", "", {}, "from Localizable"},
        {"both", "", {"Links", "Localizable"}, "from Links"},
        {"only2", "", {"Localizable", "Links"}, "two"},
        {"only2", "", {}, "only2"},
        {"missing", "fallback", {"Links"}, "fallback"},
        {"missing", "", {"Links"}, "missing"},
        {"only1", "", {"../en.lproj/Localizable", "Nope"}, "only1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(com_orvane_ch_localizedStringForKey(c.key, c.value, c.tables, bundle), c.expected);
    }
}

}  // namespace
