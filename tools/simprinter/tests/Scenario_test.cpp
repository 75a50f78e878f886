/*
 * Checks the scenario reader in-process, without starting the simulator. Small property lists are
 * assembled as strings, handed to parseScenario, and judged either by the parsed fields or by the
 * text of the error. One test reads the default scenario from the source tree instead, so an edit
 * to that data file can break it. The last test calls the character and key checks directly, with
 * inputs at the edges of UTF-8 and XML.
 */
#include "Scenario.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// The body is pasted in unescaped, so callers write markup characters as entities, such as a&lt;b
// for the key a<b.
std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>";
}

// A complete Identity, put in front of the other keys so that a refusal comes from the key under
// test and not from a missing identity.
const std::string kIdentity =
    "<key>Identity</key><dict><key>ModelName</key><string>QX90</string><key>MakeAndModel</key><string>Orvane QX90</string>"
    "<key>SerialNumber</key><string>S1</string><key>UUID</key><string>u</string></dict>";

TEST(Scenario, DefaultQX90ScenarioReadsWithEveryTree) {
    platform::Error error;
    const auto s = simprinter::readScenarioFile(ORVANE_SOURCE_DIR "/data/simprinter/QX90.plist", &error);
    ASSERT_TRUE(s) << error.localizedDescription();
    for (const char* tree : {"Device", "ProductStatusDyn", "Supplies", "Covers", "Trays", "CDPrinting", "Alerts",
                             "Configuration", "ShopForSupplies"})
        EXPECT_TRUE(s->trees.contains(tree)) << tree;
    EXPECT_EQ(simprinter::lookup(s->identity, "ModelName").stringOr(), "QX90");
    ASSERT_FALSE(s->mgl.empty());
    // Both the position and the name matter: the first entry must stay the writable
    // FaxArchiveHostName, whose name the end-to-end SNMP test also expects in the action log.
    EXPECT_EQ(s->mgl[0].name, "FaxArchiveHostName");
    EXPECT_TRUE(s->mgl[0].writable);
    EXPECT_EQ(s->readCommunity, "public");
}

TEST(Scenario, StepsAreSortedAndCommandsChecked) {
    // The steps are listed as 2.5 then 1, so a reader that merely kept file order would fail
    // below. One time is a real and the other an integer, which shows that both number types are
    // accepted.
    const auto s = simprinter::parseScenario(plist(kIdentity +
        "<key>Trees</key><dict><key>Supplies</key><dict><key>K</key><dict><key>level</key><integer>5</integer></dict></dict></dict>"
        "<key>Steps</key><array>"
        "<dict><key>At</key><real>2.5</real><key>Command</key><array><string>offline</string><string>on</string></array></dict>"
        "<dict><key>At</key><integer>1</integer><key>Command</key><array><string>set</string><string>Supplies/K/level</string><string>4</string></array></dict>"
        "</array>"));
    ASSERT_TRUE(s);
    // Stops the test here on a wrong count, because the next lines index into the vector.
    ASSERT_EQ(s->steps.size(), 2u);
    EXPECT_EQ(s->steps[0].at, 1.0);
    EXPECT_EQ(s->steps[1].command[0], "offline");
    EXPECT_TRUE(s->trees.contains("Alerts"));  // always present, for raised alerts
}

TEST(Scenario, RefusesMalformedScenariosWithTheOffendingKey) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    };
    // Each message is a fragment that must occur in the error, mostly the path of the offending
    // key; Steps/0/At means the first step, counted from 0. The identity holding just ModelName
    // lacks several keys, and MakeAndModel is the one the error has to name. In the MaxLength case
    // the value abc has 3 characters against a limit of 2.
    const Case cases[] = {
        {"not a plist", "<html>", "scenario"},
        {"array at top", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>", "top level"},
        {"no identity", plist("<key>Trees</key><dict/>"), "Identity"},
        {"identity without serial", plist("<key>Identity</key><dict><key>ModelName</key><string>Q</string></dict>"), "Identity/MakeAndModel"},
        {"unknown key", plist(kIdentity + "<key>Treez</key><dict/>"), "Treez"},
        {"tree not a dict", plist(kIdentity + "<key>Trees</key><dict><key>Supplies</key><string>x</string></dict>"), "Trees/Supplies"},
        {"key not a name", plist(kIdentity + "<key>Trees</key><dict><key>Supplies</key><dict><key>1bad</key><integer>1</integer></dict></dict>"), "1bad"},
        {"key with markup", plist(kIdentity + "<key>Trees</key><dict><key>Supplies</key><dict><key>a&lt;b</key><integer>1</integer></dict></dict>"), "a<b"},
        {"control char", plist(kIdentity + "<key>Trees</key><dict><key>S</key><dict><key>a</key><string>x&#x1;y</string></dict></dict>"), "S/a"},
        {"bad mgl oid", plist(kIdentity + "<key>MGL</key><array><dict><key>OID</key><string>1..2</string><key>Value</key><string/></dict></array>"), "OID"},
        {"mgl value too long", plist(kIdentity + "<key>MGL</key><array><dict><key>OID</key><string>1</string><key>Value</key><string>abc</string><key>MaxLength</key><integer>2</integer></dict></array>"), "MaxLength"},
        {"mgl repeated", plist(kIdentity + "<key>MGL</key><array><dict><key>OID</key><string>1</string><key>Value</key><integer>1</integer></dict><dict><key>OID</key><string>1</string><key>Value</key><integer>2</integer></dict></array>"), "repeats"},
        {"step bad command", plist(kIdentity + "<key>Steps</key><array><dict><key>At</key><integer>1</integer><key>Command</key><array><string>explode</string></array></dict></array>"), "Steps/0/Command"},
        {"step negative time", plist(kIdentity + "<key>Steps</key><array><dict><key>At</key><integer>-1</integer><key>Command</key><array><string>quit</string></array></dict></array>"), "Steps/0/At"},
        {"empty community", plist(kIdentity + "<key>SNMP</key><dict><key>WriteCommunity</key><string></string></dict>"), "WriteCommunity"},
        {"tiny buffer", plist(kIdentity + "<key>PrintPort</key><dict><key>ReceiveBuffer</key><integer>1</integer></dict>"), "ReceiveBuffer"},
    };
    for (const auto& c : cases) {
        platform::Error error;
        EXPECT_FALSE(simprinter::parseScenario(c.bytes, &error)) << c.what;
        // A refusal alone is not enough: the right fragment shows that the input failed for the
        // intended reason and not for some earlier one.
        EXPECT_NE(error.localizedDescription().find(c.message), std::string::npos)
            << c.what << ": " << error.localizedDescription();
    }
}

TEST(Scenario, RefusesTreesNestedTooDeep) {
    std::string nested = "<integer>1</integer>";
    // Wraps from the inside out, one dict per round. A limit of 4, for example, would give 6 dicts
    // around the integer, clearly past the limit however the outermost level is counted.
    for (int i = 0; i < simprinter::kMaxTreeDepth + 2; ++i) nested = "<dict><key>a</key>" + nested + "</dict>";
    platform::Error error;
    EXPECT_FALSE(simprinter::parseScenario(plist(kIdentity + "<key>Trees</key><dict><key>T</key>" + nested + "</dict>"), &error));
    EXPECT_NE(error.localizedDescription().find("deep"), std::string::npos);
}

TEST(Scenario, TextChecksFollowXml) {
    EXPECT_TRUE(simprinter::isXmlText("caf\xc3\xa9 \t\r\n"));
    // The explicit length of 3 keeps the NUL and the b; built from the bare literal, the string
    // would end after the a.
    EXPECT_FALSE(simprinter::isXmlText(std::string("a\0b", 3)));
    EXPECT_FALSE(simprinter::isXmlText("\xc0\xaf"));          // overlong
    EXPECT_FALSE(simprinter::isXmlText("\xed\xa0\x80"));      // surrogate
    EXPECT_FALSE(simprinter::isXmlText("\xef\xbf\xbf"));      // U+FFFF
    EXPECT_TRUE(simprinter::isTreeKey("Roll1.name-x_"));
    // Made of ordinary name characters, yet refused: keys turn into element names in the tree
    // documents, and XML reserves this one for namespaces.
    EXPECT_FALSE(simprinter::isTreeKey("xmlns"));
    EXPECT_FALSE(simprinter::isTreeKey("a b"));
    EXPECT_FALSE(simprinter::isTreeKey(""));
}

}  // namespace
