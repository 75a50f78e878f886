// Table registration, back ends, handler cache and inheritance over real tables.
#include "core/modelinfo/ADMPrivateModelInfoManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ModelInfoTestSupport.h"
#include "core/modelinfo/ADMInfoFileManager.h"
#include "core/modelinfo/ADMModelInfoHandler.h"
#include "core/modelinfo/ADMModelInfoHandlerFactory.h"
#include "core/modelinfo/ADMModelInfoImp.h"
#include "core/modelinfo/ADMSecureData.h"
#include "core/modelinfo/DMModelInfoConstants.h"
#include "platform/foundation/NotificationCenter.h"

namespace fs = std::filesystem;
using platform::Value;

namespace {

// These tests run the manager's table lookup from registration through to the merged document,
// using databases and directories packed from fixtures. Suite setup packs them once into one
// temporary folder and registers two tables; tests that need another table add it themselves under
// a name of their own, because registrations stay in the shared manager for later tests. Most
// checks go through root(), which turns a model name into a document of one table, and text(),
// which walks a path inside it. The remaining tests cover the handler cache and format detection.
class ModelInfoTablesTest : public ::testing::Test {
protected:
    // A failed ASSERT here leaves the function at once, so the later tables are then neither
    // packed nor registered. The name Both is packed as a database and as a directory with
    // different contents, and is left unregistered until the test that compares the two.
    static void SetUpTestSuite() {
        testsupport::ensureParser();
        dir_ = new testsupport::TempDir();
        const fs::path db = dir_->path() / "db", directory = dir_->path() / "dir", both = dir_->path() / "both";
        for (const auto& p : {db, directory, both}) fs::create_directories(p);
        ASSERT_EQ(testsupport::dmiPack({testsupport::fixture("inherit"), (db / "Inherit.dmi").string()}), 0);
        ASSERT_EQ(testsupport::dmiPack({"--directory", testsupport::fixture("inherit"), (directory / "Secret").string()}), 0);
        ASSERT_EQ(testsupport::dmiPack({testsupport::fixture("fixture-db"), (both / "Both.dmi").string()}), 0);
        ASSERT_EQ(testsupport::dmiPack({"--directory", testsupport::fixture("inherit"), (both / "Both").string()}), 0);
        manager_ = ADMModelInfoManager::sharedManager();
        ASSERT_TRUE(manager_) << "core.dmi not found; run with ORVANE_PREFIX set to the build folder";
        ASSERT_TRUE(manager_->registerTable("Inherit", db.string()));
        ASSERT_TRUE(manager_->registerTable("Secret", directory.string()));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Gives null both for an unknown model and for a table that holds nothing for it. The model
    // info is a local and is released on return, so a test that needs the same tree twice has to
    // hold the model info itself.
    static std::shared_ptr<ADMInfo> root(const std::string& model, const std::string& table = "Inherit") {
        auto info = ADMModelInfoImp::modelInfoWithModelName(model);
        return info ? info->infoFromTable(table) : nullptr;
    }
    static std::string text(const std::shared_ptr<ADMInfo>& info, const std::string& path) {
        std::shared_ptr<ADMInfo> at = info;
        std::size_t start = 0;
        while (at) {
            const std::size_t slash = path.find('/', start);
            at = at->infoNamed(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        return at ? at->stringValue().stringOr("<none>") : "<missing>";
    }

    static testsupport::TempDir* dir_;
    static std::shared_ptr<ADMPrivateModelInfoManager> manager_;
};
testsupport::TempDir* ModelInfoTablesTest::dir_ = nullptr;
std::shared_ptr<ADMPrivateModelInfoManager> ModelInfoTablesTest::manager_;

}  // namespace

// The child's own values win, maps present on both sides merge key by key, and removals apply at
// the root and inside a nested map. The removal checks ask the dictionary for the key itself, so a
// key left behind with a null value would also fail.
TEST_F(ModelInfoTablesTest, PlistInheritanceMergesAndRemovesKeys) {
    auto child = root("pchild");
    ASSERT_TRUE(child);
    const Value v = child->value();
    EXPECT_EQ(v["Information"]["VendorName"], Value("Child Vendor"));
    EXPECT_EQ(v["Information"]["Family"], Value("Base Family"));  // nested merge
    EXPECT_EQ(v["Keep"], Value("kept"));
    EXPECT_FALSE(v.dictionary()->contains("Drop"));          // removed by the root's removedKeys
    EXPECT_FALSE(v.dictionary()->contains("removedKeys"));
    EXPECT_FALSE(v["Nested"].dictionary()->contains("A"));   // removed inside the merged map
    EXPECT_EQ(v["Nested"]["B"], Value("20"));
    EXPECT_EQ(v["Shape"]["Own"], Value("map"));             // own map beats a parent string
    // Reading the parent after the child's merge shows that the removal worked on the child's
    // result and not on the parent's own dictionary.
    EXPECT_EQ(root("pbase")->value()["Drop"], Value("dropped"));  // the parent keeps its keys
}

TEST_F(ModelInfoTablesTest, XMLInheritanceOwnValuesWinNestedMergeOverrideStops) {
    auto baseInfo = ADMModelInfoImp::modelInfoWithModelName("xbase");  // keeps the parent tree alive
    auto base = baseInfo->infoFromTable("Inherit");
    ASSERT_TRUE(base);
    // Both the element text and the derived value are recorded before any child is read, so that a
    // merge writing into the parent would show up in the comparison at the end.
    const std::string baseDigest = std::dynamic_pointer_cast<ADMXMLElementImp>(base)->description();
    const std::string baseValue = base->value().description();

    // The xgrand rows cross two levels: the vendor comes from the nearer ancestor, which has
    // already replaced the base's, and the family from the base. The xoverride rows show that
    // nothing at all is inherited there, not even an element the document lacks.
    const struct {
        std::string model, path, expected;
    } cases[] = {
        {"xchild", "Information/VendorName", "Child Vendor"},
        {"xchild", "Information/Family", "Base Family"},
        {"xgrand", "Information/VendorName", "Child Vendor"},
        {"xgrand", "Information/Family", "Base Family"},
        {"xgrand", "Information/ModelId", "7"},
        {"xoverride", "Information/VendorName", "Alone"},
        {"xoverride", "Features", "<missing>"},
        {"xself", "Information/VendorName", "Self"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(root(c.model), c.path), c.expected) << c.model << " " << c.path;

    auto child = std::dynamic_pointer_cast<ADMXMLElementImp>(root("xchild"));
    ASSERT_TRUE(child);
    auto features = child->elementNamed("Features");
    // The Feature elements share one tag and are told apart by their name attribute. A merge that
    // matched on the tag alone would fold the three into one.
    EXPECT_EQ(features->elementNamedWithAttributeValue("Feature", "speed", "name")->stringValue(), Value("fast"));
    EXPECT_EQ(features->elementNamedWithAttributeValue("Feature", "color", "name")->stringValue(), Value("yes"));
    EXPECT_EQ(features->elementNamedWithAttributeValue("Feature", "duplex", "name")->stringValue(), Value("no"));
    auto locked = child->elementNamed("Locked");
    EXPECT_EQ(locked->elementNamed("Item"), nullptr);  // override="true" keeps the parent out
    EXPECT_EQ(locked->elementNamed("Own")->stringValue(), Value("child item"));
    // Items of a list are joined rather than matched against each other: the child's come first,
    // then the parent's, each in its own order.
    EXPECT_EQ(child->elementNamed("List")->value().description(), R"(["c1","c2","p1","p2"])");

    // Nothing of the children's merges reached the shared parent tree.
    ASSERT_EQ(baseInfo->infoFromTable("Inherit"), base);
    EXPECT_EQ(std::dynamic_pointer_cast<ADMXMLElementImp>(base)->description(), baseDigest);
    EXPECT_EQ(base->value().description(), baseValue);
}

// The two cycle documents name each other as parent. From xcyclea the walk takes A's own vendor,
// fills in the family from B and stops on meeting A again; starting at xcycleb must end as well.
// The self-parent cases are the shortest cycle, in both formats.
TEST_F(ModelInfoTablesTest, SelfParentsAndCyclesTerminate) {
    EXPECT_EQ(text(root("xcyclea"), "Information/VendorName"), "A");
    EXPECT_EQ(text(root("xcyclea"), "Information/Family"), "B");
    EXPECT_EQ(text(root("xcycleb"), "Information/Family"), "B");
    EXPECT_EQ(root("pself")->value()["Name"], Value("self"));
    EXPECT_EQ(text(root("xself"), "Information/VendorName"), "Self");
}

TEST_F(ModelInfoTablesTest, LongParentChainsEndAtTheLimitWithoutRecursion) {
    // chain0 inherits from chain1, which inherits from chain2... Each document adds
    // one key; the documents past the limit are left out like a cycle. Far more
    // documents than the limit: a reader recursing per parent would overflow.
    constexpr std::size_t kDocuments = 30000;
    const fs::path source = dir_->path() / "chain-source";
    fs::create_directories(source / "main");
    for (std::size_t i = 0; i < kDocuments; ++i) {
        std::ofstream out(source / "main" / ("chain" + std::to_string(i) + ".plist"));
        // The last document, chain29999, names chain30000, which is never written. Both chains
        // checked below have to end at the limit before they get there, so the limit must stay
        // well under half of kDocuments for the test to mean anything.
        out << "<plist version=\"1.0\"><dict><key>Parent</key><string>chain" << i + 1 << "</string><key>L" << i
            << "</key><string>" << i << "</string></dict></plist>";
    }
    const fs::path table = dir_->path() / "chain";
    fs::create_directories(table);
    ASSERT_EQ(testsupport::dmiPack({source.string(), (table / "Chain.dmi").string()}), 0);
    ASSERT_TRUE(manager_->registerTable("Chain", table.string()));

    const std::size_t limit = ADMModelInfoHandler::kMaxParentChain;
    auto first = root("chain0", "Chain");
    ASSERT_TRUE(first);
    const Value v = first->value();
    EXPECT_EQ(v["L0"], Value("0"));
    // The limit counts parents and not documents, so the starting document comes on top of it.
    // With a limit of 3, L0 to L3 would be present and L4 absent.
    EXPECT_EQ(v["L" + std::to_string(limit)], Value(std::to_string(limit)));  // the last ancestor kept
    EXPECT_FALSE(v.dictionary()->contains("L" + std::to_string(limit + 1)));
    // Each document has a Parent key, but they merge into one. A limit of 3 would give four L keys
    // and one Parent, which is 5, or limit + 2.
    EXPECT_EQ(v.dictionary()->size(), limit + 2);  // L0...L<limit> and Parent
    // A document further up has its own chain of the same length.
    const std::size_t mid = kDocuments / 2;
    auto middle = root("chain" + std::to_string(mid), "Chain");
    ASSERT_TRUE(middle);
    EXPECT_EQ(middle->value()["L" + std::to_string(mid + limit)], Value(std::to_string(mid + limit)));
    EXPECT_FALSE(middle->value().dictionary()->contains("L" + std::to_string(mid + limit + 1)));
}

TEST_F(ModelInfoTablesTest, ADatabaseThatIsNotARegularFileIsRefused) {
    // A FIFO without a writer would block the reader for good.
    const fs::path table = dir_->path() / "fifo";
    fs::create_directories(table);
    // The name and the owner's permissions are those of a usable database, so only the file type
    // can be the ground for refusal.
    ASSERT_EQ(::mkfifo((table / "Fifo.dmi").c_str(), 0600), 0);
    EXPECT_FALSE(manager_->registerTable("Fifo", table.string()));
    // A refused registration leaves no table behind, so the lookup finds nothing even for a model
    // that exists in other tables.
    EXPECT_EQ(root("xbase", "Fifo"), nullptr);
}

TEST_F(ModelInfoTablesTest, DirectoryTablesReadEncipheredDocuments) {
    EXPECT_EQ(text(root("xgrand", "Secret"), "Information/Family"), "Base Family");
    EXPECT_EQ(root("pchild", "Secret")->value()["Keep"], Value("kept"));

    // A plain document under an enciphered name is refused.
    auto name = ADMInfoFileManager::realFileNameForFile("plainfile");
    ASSERT_TRUE(name);
    // The stream is a temporary that closes at the end of the statement, so the document is fully
    // on disk before the lookup reads it.
    std::ofstream(dir_->path() / "dir" / "Secret" / *name) << "<?xml version='1.0'?><R/>";
    EXPECT_EQ(root("plainfile", "Secret"), nullptr);
    // Every component maps, or the key maps to nothing.
    auto two = ADMInfoFileManager::realFileNameForFile("ModelName/X");
    ASSERT_TRUE(two);
    // Each component is lowercased and mapped by itself and the slash is kept, which lets a key
    // with a table part address a file in a subfolder.
    EXPECT_EQ(*two, *ADMInfoFileManager::realFileNameForFile("modelname") + "/" + *ADMInfoFileManager::realFileNameForFile("x"));
}

TEST_F(ModelInfoTablesTest, DatabaseIsPreferredOverADirectoryOfTheSameName) {
    ASSERT_TRUE(manager_->registerTable("Both", (dir_->path() / "both").string()));
    // The directory was packed from the inheritance fixture and the database from the other one,
    // so this answer can only have come from the database. No document is named "anything", hence
    // the default row.
    EXPECT_EQ(text(root("anything", "Both"), "Information/VendorName"), "Main Default");  // row main/default
    auto names = manager_->supportedNamesInTable("Both");
    ASSERT_TRUE(names);
    EXPECT_NE(std::find(names->begin(), names->end(), "modelname/tovra 3000"), names->end());
}

TEST_F(ModelInfoTablesTest, RegistrationPostsOneNotificationAndRefusesBadInput) {
    std::vector<std::string> changed;
    // The test reads the list right after each call, so it relies on the notification arriving
    // before registerTable returns. The list is declared before the observer and captured by
    // reference, so it outlives the observer.
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        kDMModelInfoTableLocationDidChangeNotification, nullptr, [&](const platform::Notification& n) {
            const Value* table = n.userInfo.find(kDMModelInfoChangedTableKey);
            changed.push_back(table ? table->stringOr() : "");
        });
    const std::string location = (dir_->path() / "db").string();
    EXPECT_FALSE(manager_->registerTable("Again", location));  // no Again.dmi there
    EXPECT_TRUE(changed.empty());
    fs::copy_file(dir_->path() / "db" / "Inherit.dmi", dir_->path() / "db" / "Again.dmi");
    EXPECT_TRUE(manager_->registerTable("Again", location));
    EXPECT_TRUE(manager_->registerTable("Again", location));  // same location: nothing changes
    EXPECT_EQ(changed, std::vector<std::string>{"Again"});
    // The built-in table's key is reserved, so it is refused even with a location that works for
    // other names.
    EXPECT_FALSE(manager_->registerTable(std::string(kKPWKey), location));
    EXPECT_FALSE(manager_->registerTable("", location));
    EXPECT_FALSE(manager_->registerTable("Again", ""));
    EXPECT_FALSE(manager_->registerTable("Nowhere", "/nonexistent"));
    EXPECT_EQ(changed.size(), 1u);
}

// The same model info is asked before and after the move. A result cached from the first location
// would still answer "Base Vendor", so registering has to invalidate what existing objects have
// read.
TEST_F(ModelInfoTablesTest, ReRegistrationMakesLookupsReadTheNewLocation) {
    const fs::path first = dir_->path() / "move1", second = dir_->path() / "move2";
    fs::create_directories(first);
    fs::create_directories(second);
    ASSERT_EQ(testsupport::dmiPack({testsupport::fixture("inherit"), (first / "Moving.dmi").string()}), 0);
    ASSERT_EQ(testsupport::dmiPack({testsupport::fixture("fixture-db"), (second / "Moving.dmi").string()}), 0);
    ASSERT_TRUE(manager_->registerTable("Moving", first.string()));
    auto info = ADMModelInfoImp::modelInfoWithModelName("xbase");
    EXPECT_EQ(text(info->infoFromTable("Moving"), "Information/VendorName"), "Base Vendor");
    ASSERT_TRUE(manager_->registerTable("Moving", second.string()));
    EXPECT_EQ(text(info->infoFromTable("Moving"), "Information/VendorName"), "Main Default");
}

TEST_F(ModelInfoTablesTest, HandlersAreSharedCountedAndCaseInsensitive) {
    auto a = manager_->acquireModelInfoHandlerForFile("ModelName/Default", std::string(kKPWKey));
    auto b = manager_->acquireModelInfoHandlerForFile("modelname/DEFAULT", std::string(kKPWKey));
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    // Other holders in the process may share this handler, so the test asks for at least its own
    // two holds and afterwards checks only the difference.
    const int held = manager_->holdCount(a.get());
    EXPECT_GE(held, 2);
    manager_->relinquishModelInfoHandler(b);
    EXPECT_EQ(manager_->holdCount(a.get()), held - 1);
    manager_->relinquishModelInfoHandler(a);
    // Asking for a handler by its full key does not fall back to a default document, unlike a
    // lookup by model name. A missing model, an empty key and an unknown table all give null.
    EXPECT_FALSE(manager_->acquireModelInfoHandlerForFile("ModelName/NoSuchModel", std::string(kKPWKey)));
    EXPECT_FALSE(manager_->acquireModelInfoHandlerForFile("", std::string(kKPWKey)));
    EXPECT_FALSE(manager_->acquireModelInfoHandlerForFile("NoSuchTable/x", std::string(kKPWKey)));
    EXPECT_EQ(manager_->familyNameForModel("QX90"), std::optional<std::string>("qx"));
    EXPECT_EQ(manager_->familyNameForModel("Zeta 100"), std::nullopt);
}

TEST(ModelInfoHandlerFactoryTest, SniffsTheFirstTwoHundredBytes) {
    // Two hundred blanks push the declaration to byte 200, the first one past the inspected range,
    // so valid XML is reported as other.
    const std::string pad(200, ' ');
    const struct {
        // The data is a std::string because one case begins with a zero byte. Its length of 6 is
        // passed explicitly, as a plain literal would end at that byte and become the empty case.
        std::string data;
        int format;
    } cases[] = {
        {"<?xml version='1.0'?><plist version='1.0'/>", kDMInfoFormatPlist},
        {"<?xml version='1.0'?><R/>", kDMInfoFormatXML},
        {pad + "<?xml version='1.0'?><R/>", kDMInfoFormatOther},
        {std::string("\0<?xml", 6), kDMInfoFormatOther},
        {"bplist00", kDMInfoFormatOther},
        {"", kDMInfoFormatOther},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ADMModelInfoHandlerFactory::infoFormatForData(testsupport::bytesOf(c.data)), c.format) << c.data;
    EXPECT_FALSE(ADMModelInfoHandlerFactory::handlerForData(testsupport::bytesOf("garbage"), "T"));
}
