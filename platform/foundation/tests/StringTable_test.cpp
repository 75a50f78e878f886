// platform::StringTable: both file forms, language fallback, missing texts.
#include "platform/foundation/StringTable.h"

#include <gtest/gtest.h>

using platform::StringTable;

#define STRINGS_RESOURCES ORVANE_SOURCE_DIR "/platform/foundation/tests/data/strings/Resources"

TEST(StringTableTest, FallsBackFromRequestedLanguagesToEnglishThenBase) {
    // "fr" is asked for but does not show up in languages(), while "en" and "Base" follow "de"
    // without being requested.
    const StringTable t = StringTable::load(STRINGS_RESOURCES, "Localizable", {"fr", "de"});
    EXPECT_EQ(t.languages(), (std::vector<std::string>{"de", "en", "Base"}));
    EXPECT_EQ(t.text("Printer Offline"), "Der Drucker ist offline.");  // UTF-16 file
    EXPECT_EQ(t.text("Grüße"), "Grüße aus Köln");
    EXPECT_EQ(t.text("OnlyInEnglish"), "English only");
    EXPECT_EQ(t.text("OnlyInBase"), "Base text");
    EXPECT_EQ(t.text("Nowhere"), "Nowhere");
    // A miss hands the key back, so text() can't tell it from an entry whose text equals its key;
    // contains() can.
    EXPECT_FALSE(t.contains("Nowhere"));

    const StringTable en = StringTable::load(STRINGS_RESOURCES, "Localizable");
    EXPECT_EQ(en.text("Printer Offline"), "The printer is offline.");
    EXPECT_EQ(en.text("Two\nLines"), "First\nSecond \"quoted\"");
    EXPECT_EQ(en.text("Unicode"), "café");
    EXPECT_EQ(en.text("SameAsKey"), "SameAsKey");
}

TEST(StringTableTest, MissingTablesAndPathLikeNamesGiveKeysBack) {
    EXPECT_EQ(StringTable::load(STRINGS_RESOURCES, "NoSuchTable").text("k"), "k");
    // The name leads out of Resources and back to the English table, yet nothing is loaded, not
    // even the English or Base fallback.
    EXPECT_TRUE(StringTable::load(STRINGS_RESOURCES, "../Resources/en.lproj/Localizable").languages().empty());
    EXPECT_EQ(StringTable::load(STRINGS_RESOURCES, "Localizable", {"../en"}).languages(),
              (std::vector<std::string>{"en", "Base"}));
}

TEST(StringTableTest, MalformedOldStyleTablesAreErrors) {
    // In the third case the quote before b closes the first string, so the last quote opens one
    // that never ends.
    for (const char* bad : {"\"a\" = \"b\"", "\"a\" = ;", "\"unterminated = \"b\";", "/* open comment",
                            "\"a\" = \"\\U12\";", "= \"b\";"}) {
        // Declared inside the loop so that an error left by one input can't satisfy the check for
        // the next.
        platform::Error error;
        EXPECT_FALSE(StringTable::parse(bad, &error)) << bad;
        EXPECT_TRUE(error) << bad;
    }
    // Unquoted words are accepted as keys and values, and spaces around the equals sign are
    // optional.
    auto ok = StringTable::parse("\"a\"=\"b\";key = value;");
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)["key"], platform::Value("value"));
}
