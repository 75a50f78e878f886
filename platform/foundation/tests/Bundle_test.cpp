// Bundles built by CMake: info dictionary, resources, dlopen, classes found by name,
// two copies of one bundle, refusal of code outside the allowed folders, reflection.
#include "platform/foundation/Bundle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "TestInterfaces.h"
#include "platform/foundation/ClassRegistry.h"

using platform::Bundle;
using platform::ClassRegistry;

namespace {

// The program's own part of the test hierarchy.
class TestBase : public platform::Object {};
// Registers a small tree of classes and interfaces in the test program, then opens and loads
// bundles from the test folders and checks what the class registry reports. Two copies of the same
// plug-in, under first and second, show that equal class names can live side by side. The tests
// share one registry through ClassRegistry::shared(), and loaded classes stay in it, so counts and
// lists can depend on which tests ran before in the same process.
PLATFORM_REGISTER_CLASS(TestBase, "", "ITestRoot");
class TestLeaf : public TestBase {};
// Names no interface of its own, so any conformance it shows must come through TestBase.
PLATFORM_REGISTER_CLASS(TestLeaf, "TestBase");

PLATFORM_REGISTER_INTERFACE(ITestRoot, {}, {"ping"});
// Adopts two interfaces by name; the reflection test relies on this to reach ITestNamed, which
// TestWidget is checked against through ITestGreeter.
PLATFORM_REGISTER_INTERFACE(ITestGreeter, {"ITestRoot", "ITestNamed"}, {"greet", "farewell"});
PLATFORM_REGISTER_INTERFACE(ITestNamed, {}, {"name"});
// Nothing here adopts it, which makes it the negative case for conformance checks.
PLATFORM_REGISTER_INTERFACE(ITestUnrelated, {}, {});

const std::string kFirst = TEST_BUNDLES_DIR "/first/TestPlugIn.bundle";
const std::string kSecond = TEST_BUNDLES_DIR "/second/TestPlugIn.bundle";

class BundleTest : public testing::Test {
protected:
    // Runs before each test. The temporary folder is left out on purpose of the list, as one test
    // needs a place from which loading is refused.
    void SetUp() override {
        Bundle::allowCodeFolder(TEST_BUNDLES_DIR "/first");
        Bundle::allowCodeFolder(TEST_BUNDLES_DIR "/second");
        Bundle::allowCodeFolder(TEST_BUNDLES_DIR "/broken");
    }
};

}  // namespace

TEST_F(BundleTest, OpensABundleAndReadsItsInfoAndResources) {
    platform::Error error;
    auto b = Bundle::open(kFirst, &error);
    ASSERT_TRUE(b) << error.localizedDescription();
    EXPECT_EQ(Bundle::open(kFirst + "/"), b);  // one object per folder
    EXPECT_EQ(b->name(), "TestPlugIn");
    EXPECT_EQ(b->bundleIdentifier(), "com.orvane.test.plugin");
    EXPECT_EQ(b->version(), "1.0");
    EXPECT_EQ(b->infoDictionary().find("DMServiceConnectionType")->array()->size(), 2u);
    EXPECT_EQ(b->executablePath(), b->path() + "/Contents/Linux/TestPlugIn.so");
    EXPECT_EQ(b->resourcePath("readme", "txt"), b->path() + "/Contents/Resources/readme.txt");
    EXPECT_EQ(b->resourcePath("missing", "txt"), "");
    // A name or an extension with ".." in it could lead out of the Resources folder, so both forms
    // give an empty path.
    EXPECT_EQ(b->resourcePath("../Info", "plist"), "");
    EXPECT_EQ(b->resourcePath("readme", "../txt"), "");
    EXPECT_EQ(b->localizedString("Version", "Test"), "Version 1.0");
    // A key that the table lacks comes back as its own text.
    EXPECT_EQ(b->localizedString("Absent", "Test"), "Absent");
    EXPECT_EQ(b->plugInsPath(), b->path() + "/Contents/PlugIns");
    // Opening a bundle and reading its resources must not load its code.
    EXPECT_FALSE(b->isLoaded());
}

TEST_F(BundleTest, LoadingRegistersTheBundlesClassesWhichAreMadeByName) {
    // Holds only while no bundle with TestWidget is loaded, so within one process this test has to
    // come before the others that load one.
    EXPECT_FALSE(ClassRegistry::shared().classNamed("TestWidget"));
    auto b = Bundle::open(kFirst);
    ASSERT_TRUE(b);
    platform::Error error;
    ASSERT_TRUE(b->load(&error)) << error.localizedDescription();
    EXPECT_TRUE(b->isLoaded());
    EXPECT_TRUE(b->load());  // once only
    auto cls = ClassRegistry::shared().classNamed("TestWidget");
    ASSERT_TRUE(cls);
    EXPECT_EQ(cls->bundle, b);
    // Still one entry after two calls to load, so the second call did not register the class
    // again.
    EXPECT_EQ(ClassRegistry::shared().classesNamed("TestWidget").size(), 1u);
    EXPECT_EQ(ClassRegistry::shared().classNamed("TestBase")->bundle, nullptr);  // the program's own

    auto greeter = ClassRegistry::shared().make<ITestGreeter>("TestWidget", "ITestGreeter");
    ASSERT_TRUE(greeter);
    EXPECT_EQ(greeter->greet(), "hello from 1.0");
    // TestWidget can be cast to ITestGreeter, but it does not conform to the interface named in
    // the second argument, so nothing is returned.
    EXPECT_FALSE(ClassRegistry::shared().make<ITestGreeter>("TestWidget", "ITestUnrelated"));
    EXPECT_FALSE(ClassRegistry::shared().make<ITestGreeter>("TestBase"));  // not a greeter
    EXPECT_FALSE(ClassRegistry::shared().make("NoSuchClass"));
}

TEST_F(BundleTest, TwoCopiesOfOneBundleKeepBothClasses) {
    auto first = Bundle::open(kFirst);
    auto second = Bundle::open(kSecond);
    ASSERT_TRUE(first && second);
    ASSERT_NE(first, second);
    ASSERT_TRUE(first->load());
    ASSERT_TRUE(second->load());
    // Entries come in the order of loading, which the rising serial numbers confirm; first must
    // therefore be loaded before second.
    auto all = ClassRegistry::shared().classesNamed("TestWidget");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->bundle->version(), "1.0");
    EXPECT_EQ(all[1]->bundle->version(), "2.0");
    EXPECT_LT(all[0]->serial, all[1]->serial);
    // Made through the entry itself, because the name TestWidget alone does not say which copy is
    // meant.
    auto g2 = std::dynamic_pointer_cast<ITestGreeter>(all[1]->make());
    ASSERT_TRUE(g2);
    EXPECT_EQ(g2->greet(), "hello from 2.0");
    EXPECT_EQ(second->localizedString("Version", "Test"), "Version 2.0");
}

TEST_F(BundleTest, CodeOutsideTheAllowedFoldersIsNotLoaded) {
    // The process id keeps parallel runs apart, and clearing the folder first keeps files of an
    // earlier run from making the copy fail.
    const std::string elsewhere = testing::TempDir() + "/bundle-copy-" + std::to_string(::getpid());
    std::filesystem::remove_all(elsewhere);
    std::filesystem::create_directories(elsewhere);
    std::filesystem::copy(kFirst, elsewhere + "/TestPlugIn.bundle", std::filesystem::copy_options::recursive);
    // Earlier tests may have registered TestWidget already, so the count is compared with its old
    // value and not with zero.
    const std::size_t before = ClassRegistry::shared().classesNamed("TestWidget").size();
    auto b = Bundle::open(elsewhere + "/TestPlugIn.bundle");
    ASSERT_TRUE(b);
    platform::Error error;
    EXPECT_FALSE(b->load(&error));
    EXPECT_EQ(error.code(), EPERM);
    EXPECT_FALSE(b->isLoaded());
    EXPECT_EQ(ClassRegistry::shared().classesNamed("TestWidget").size(), before);
    // A symlink from an allowed folder to the copy does not help: the real path counts.
    const std::string link = std::string(TEST_BUNDLES_DIR "/broken/Linked-") + std::to_string(::getpid()) + ".bundle";
    std::filesystem::create_directory_symlink(elsewhere + "/TestPlugIn.bundle", link);
    auto viaLink = Bundle::open(link);
    ASSERT_TRUE(viaLink);
    EXPECT_FALSE(viaLink->load());
    // The link opens as a bundle, so if it stayed behind, the test that expects a single bundle in
    // the broken folder would count it too.
    std::filesystem::remove(link);
    std::filesystem::remove_all(elsewhere);
}

TEST_F(BundleTest, BrokenBundlesAndNonBundlesFailCleanly) {
    platform::Error error;
    EXPECT_FALSE(Bundle::open(TEST_BUNDLES_DIR "/broken/NotABundle", &error));
    EXPECT_TRUE(error);
    EXPECT_FALSE(Bundle::open(TEST_BUNDLES_DIR "/broken/Missing.bundle"));
    // Here opening succeeds and only loading fails, unlike the two cases above, which already fail
    // in open.
    auto broken = Bundle::open(TEST_BUNDLES_DIR "/broken/Broken.bundle");
    ASSERT_TRUE(broken);
    EXPECT_FALSE(broken->load(&error));
    EXPECT_NE(error.localizedDescription().find("cannot load"), std::string::npos) << error.localizedDescription();
    EXPECT_FALSE(broken->isLoaded());
    const auto listed = Bundle::bundlesInFolder(TEST_BUNDLES_DIR "/broken");
    EXPECT_EQ(listed.size(), 1u);  // only Broken.bundle opens as a bundle
    EXPECT_TRUE(Bundle::bundlesInFolder(TEST_BUNDLES_DIR "/nowhere").empty());
}

TEST_F(BundleTest, ReflectionFollowsAdoptionAndTheSuperclassChain) {
    ASSERT_TRUE(Bundle::open(kFirst)->load());
    auto& reg = ClassRegistry::shared();
    EXPECT_TRUE(reg.conformsTo("TestWidget", "ITestGreeter"));
    EXPECT_TRUE(reg.conformsTo("TestWidget", "ITestNamed"));  // adopted by ITestGreeter
    EXPECT_TRUE(reg.conformsTo("TestWidget", "ITestRoot"));   // adopted, and through TestBase
    EXPECT_TRUE(reg.conformsTo("TestLeaf", "ITestRoot"));     // through the superclass only
    EXPECT_FALSE(reg.conformsTo("TestLeaf", "ITestGreeter"));
    EXPECT_FALSE(reg.conformsTo("TestWidget", "ITestUnrelated"));
    EXPECT_TRUE(reg.isSubclass("TestWidget", "TestBase"));
    EXPECT_TRUE(reg.isSubclass("TestLeaf", "TestLeaf"));
    EXPECT_FALSE(reg.isSubclass("TestBase", "TestLeaf"));
    EXPECT_TRUE(reg.interfaceAdopts("ITestGreeter", "ITestNamed"));
    EXPECT_FALSE(reg.interfaceAdopts("ITestNamed", "ITestGreeter"));

    // TestWidget can be registered twice when both copies are loaded. Sorting puts equal names
    // next to each other, which std::unique needs to drop the repeats.
    std::vector<std::string> rootClasses;
    for (const auto& c : reg.classesConformingTo("ITestRoot")) rootClasses.push_back(c->name);
    std::sort(rootClasses.begin(), rootClasses.end());
    rootClasses.erase(std::unique(rootClasses.begin(), rootClasses.end()), rootClasses.end());
    EXPECT_EQ(rootClasses, (std::vector<std::string>{"TestBase", "TestLeaf", "TestWidget"}));

    auto greeter = reg.interfaceNamed("ITestGreeter");
    ASSERT_TRUE(greeter);
    EXPECT_EQ(greeter->adopted, (std::vector<std::string>{"ITestRoot", "ITestNamed"}));
    EXPECT_EQ(greeter->requiredOperations, (std::vector<std::string>{"greet", "farewell"}));
    EXPECT_FALSE(reg.interfaceNamed("INothing"));
    // A second registration of a known interface is ignored.
    reg.registerInterface({"ITestRoot", {"ITestGreeter"}, {}});
    EXPECT_TRUE(reg.interfaceNamed("ITestRoot")->adopted.empty());
}
