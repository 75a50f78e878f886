// Configuration databases: the QX90's monitor trees, and documents the provider must refuse.
#include "common-lib/WZTXMLConfigInfoProvider.h"

#include <gtest/gtest.h>

#include "common-lib/WZTConstants.h"
#include "platform/foundation/Paths.h"
#include "support/TestSupport.h"

namespace {

// The installed database (the build tree mirrors the installation).
const std::string kUniversal = platform::paths::data() + "/common-lib/Config/QzPU_Universal.cdb";

// The names keep the order of the list, so one comparison checks both which infos exist and how
// they are ordered.
std::vector<std::string> names(const WZTInfoList& infos) {
    std::vector<std::string> out;
    for (const auto& info : infos) out.push_back(info->name());
    return out;
}

TEST(WZTXMLConfigInfoProvider, QX90MonitorTreesOverEveryConnection) {
    for (int type : {kWZTConnectionTypeUSB, kWZTConnectionTypeNetwork, kWZTConnectionTypeBluetooth}) {
        SCOPED_TRACE(type);
        platform::Dictionary errors;
        const auto config = WZTXMLConfigInfoProvider::configForDataBasePath(kUniversal, "QX90", type, &errors);
        // A fatal assertion ends the whole test, not just this pass of the loop, because the lines
        // below dereference config; the printed dictionary tells why the lookup failed.
        ASSERT_TRUE(config) << platform::Value(errors).description();
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(config->name(), "Configuration");
        // Presence flags have no text; missing infos are nothing.
        ASSERT_TRUE(config->infoNamed("ShowAlerts"));
        EXPECT_FALSE(config->infoNamed("ShowAlerts")->stringValue());
        EXPECT_FALSE(config->infoNamed("MonitorClassName"));
        // value_or(0) turns a missing number into 0, which fails the lower bound of 1.
        EXPECT_GE(config->infoNamed("PollingMonitor")->infoNamed("PollingInterval")->numberValue().value_or(0), 1);

        const auto states = config->infoNamed("DeviceStates");
        ASSERT_TRUE(states);
        const auto all = states->allInfos();
        // front() and back() below are undefined on an empty list, so the size is asserted first.
        // It is a lower bound, so the database may gain states between the first and the last.
        ASSERT_GE(all.size(), 3u);
        EXPECT_EQ(all.front()->name(), "PaperJam");
        EXPECT_EQ(all.back()->name(), "Ready");
        const platform::Value jam(all.front()->properties());
        EXPECT_EQ(jam["localizedKey"].stringOr(), "DeviceStatusPaperJam");
        EXPECT_TRUE(jam.dictionary()->contains("needsFinish"));
        EXPECT_FALSE(all.back()->properties().contains("needsFinish"));

        const auto supplies = config->infoNamed("SuppliesStates");
        ASSERT_TRUE(supplies);
        EXPECT_EQ(supplies->infoNamed("DefaultState")->stringValue(), "SupplyStatusOK");
        const auto ink = supplies->infoNamed("Ink");
        ASSERT_TRUE(ink);
        // The comparison is exact, unlike the size bound on the device states: adding, dropping or
        // reordering a supply state in the database fails here.
        EXPECT_EQ(names(ink->allInfos()), (std::vector<std::string>{"Missing", "Incompatible", "Empty", "VeryLow", "Low"}));
        EXPECT_EQ(names(ink->infoNamed("Empty")->allInfos()),
                  (std::vector<std::string>{"Black", "Cyan", "Magenta", "Yellow"}));
        EXPECT_EQ(platform::Value(ink->infoNamed("Empty")->infoNamed("Cyan")->properties())["alertMessage"].stringOr(),
                  "AlertMessageCartridgeEmptyCyan");
    }
}

TEST(WZTXMLConfigInfoProvider, ValuesAndProperties) {
    // The document mixes plain text, an entity, CDATA and escaped attributes. In the attribute e,
    // the hexadecimal reference 41 is code 65, the letter A, which follows the escaped less-than
    // sign.
    const auto config = WZTXMLConfigInfoProvider::configForData(
        "<Configuration><TimerInterval>12.5</TimerInterval><Text> a &amp; b </Text>"
        "<Data><![CDATA[<raw>]]></Data><Tagged k=\"v\" e=\"&lt;&#x41;\"/><!-- note --><?pi x?>"
        "<Odd>twelve</Odd></Configuration>");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->infoNamed("TimerInterval")->numberValue(), 12.5);
    EXPECT_EQ(config->infoNamed("Text")->stringValue(), " a & b ");
    EXPECT_EQ(config->infoNamed("Data")->stringValue(), "<raw>");
    EXPECT_EQ(config->infoNamed("Tagged")->properties(), (platform::Dictionary{{"k", "v"}, {"e", "<A"}}));
    EXPECT_FALSE(config->infoNamed("Tagged")->numberValue());
    EXPECT_EQ(config->infoNamed("Odd")->stringValue(), "twelve");
    // The comment and the processing instruction between Tagged and Odd must leave no info behind,
    // and the order is that of the document.
    EXPECT_EQ(names(config->allInfos()), (std::vector<std::string>{"TimerInterval", "Text", "Data", "Tagged", "Odd"}));
}

// One document to refuse. bytes is a std::string because the oversized case is built at run time;
// what labels the case in the failure trace.
struct Refusal {
    const char* what;
    std::string bytes;
    long long code;
};

TEST(WZTXMLConfigInfoProvider, RefusesWithAnErrorDictionary) {
    // A document type declaration is refused under its own code, even when it defines no entity.
    // In the entity case a is 10 characters, b is ten of those, 100, and c is 1000, so the
    // attribute alone would grow to 3000. The oversized document is well formed and passes the
    // limit by the 15 and 16 characters of its tags, so size is the only ground for refusing it.
    const Refusal cases[] = {
        {"empty", "", kWZTXMLConfigMalformedError},
        {"not XML", "MonitorClassName=Foo", kWZTXMLConfigMalformedError},
        {"unclosed", "<Configuration><DeviceStates>", kWZTXMLConfigMalformedError},
        {"mismatched", "<Configuration><a></b></Configuration>", kWZTXMLConfigMalformedError},
        {"another root", "<plist><dict/></plist>", kWZTXMLConfigMalformedError},
        {"two roots", "<Configuration/><Configuration/>", kWZTXMLConfigMalformedError},
        {"undeclared entity", "<Configuration><a>&boom;</a></Configuration>", kWZTXMLConfigMalformedError},
        {"DTD", "<!DOCTYPE Configuration [<!ELEMENT Configuration ANY>]><Configuration/>", kWZTXMLConfigRefusedError},
        {"entity definitions",
         "<!DOCTYPE c [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><Configuration><x v=\"&c;&c;&c;\">&c;</x></Configuration>",
         kWZTXMLConfigRefusedError},
        {"external entity",
         "<!DOCTYPE c [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><Configuration><a>&x;</a></Configuration>",
         kWZTXMLConfigRefusedError},
        {"external DTD", "<!DOCTYPE Configuration SYSTEM \"http://192.0.2.1/c.dtd\"><Configuration/>",
         kWZTXMLConfigRefusedError},
        {"oversized", "<Configuration>" + std::string(WZTXMLConfigInfoProvider::kMaxDocumentSize, ' ') +
                          "</Configuration>",
         kWZTXMLConfigTooLargeError},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh dictionary for each case keeps a code left by the previous one from passing the
        // check.
        platform::Dictionary errors;
        EXPECT_FALSE(WZTXMLConfigInfoProvider::configForData(c.bytes, &errors));
        EXPECT_EQ(errors[kWZTXMLConfigErrorCodeKey].toInt(), c.code);
        EXPECT_FALSE(errors[kWZTXMLConfigErrorDescriptionKey].stringOr().empty());
        EXPECT_FALSE(WZTXMLConfigInfoProvider::configForData(c.bytes));  // no dictionary: no crash
    }
}

TEST(WZTXMLConfigInfoProvider, DatabaseFilesAndArguments) {
    testsupport::TempDir db;
    // Files lie at model/connection.xml below the database folder; M gets no Bluetooth file, which
    // the "no file for the type" case relies on.
    testsupport::writeFile(db / "M/USB.xml", "<Configuration><A>1</A></Configuration>");
    testsupport::writeFile(db / "M/Network.xml", "<Configuration><A>");
    testsupport::writeFile(db / "Big/USB.xml",
                           "<Configuration>" + std::string(WZTXMLConfigInfoProvider::kMaxDocumentSize, ' ') + "</Configuration>");
    // A folder with the file's name makes the path exist without being a document, which must be
    // told apart from a missing file.
    std::filesystem::create_directories(db / "Dir/USB.xml");
    struct Lookup {
        const char* what;
        std::string model;
        int type;
        long long code;  // 0: found
    } cases[] = {
        {"found", "M", kWZTConnectionTypeUSB, 0},
        {"malformed file", "M", kWZTConnectionTypeNetwork, kWZTXMLConfigMalformedError},
        {"no file for the type", "M", kWZTConnectionTypeBluetooth, kWZTXMLConfigNotFoundError},
        {"unknown model", "N", kWZTConnectionTypeUSB, kWZTXMLConfigNotFoundError},
        {"unknown type", "M", 4, kWZTXMLConfigBadArgumentError},
        {"model is a path", "../M", kWZTConnectionTypeUSB, kWZTXMLConfigBadArgumentError},
        {"model is absolute", "/M", kWZTConnectionTypeUSB, kWZTXMLConfigBadArgumentError},
        {"empty model", "", kWZTConnectionTypeUSB, kWZTXMLConfigBadArgumentError},
        {"oversized file", "Big", kWZTConnectionTypeUSB, kWZTXMLConfigTooLargeError},
        {"folder in place of the file", "Dir", kWZTConnectionTypeUSB, kWZTXMLConfigReadError},
    };
    // "../M" and "/M" must give the bad-argument code rather than not-found, so the model name
    // itself is judged, not just whether a file turns up.
    for (const Lookup& c : cases) {
        SCOPED_TRACE(c.what);
        platform::Dictionary errors;
        const auto config = WZTXMLConfigInfoProvider::configForDataBasePath(db.path(), c.model, c.type, &errors);
        // Comparing two booleans checks both directions: a refused lookup that still returns a
        // config fails, as does a found one that returns none.
        EXPECT_EQ(config != nullptr, c.code == 0);
        if (c.code == 0) {
            EXPECT_EQ(config->infoNamed("A")->numberValue(), 1);
        } else {
            EXPECT_EQ(errors[kWZTXMLConfigErrorCodeKey].toInt(), c.code);
        }
    }
    EXPECT_FALSE(WZTXMLConfigInfoProvider::configForDataBasePath(db / "missing.cdb", "M", 1));
}

}  // namespace
