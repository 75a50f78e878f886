// Plug-in selection, implementor lookup, mock plug-ins and class loading over real bundles
// built by CMake (see corework.cmake).
#include "core/foundation/ADMPlugInManager.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/foundation/ADMClassLoader.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Value;

namespace {

const std::string kBundles = CORE_TEST_BUNDLES_DIR;

// Interfaces and classes of the program itself, for registration and reflection.
class ProgramIOProvider : public platform::Object {};
class ProgramFactory : public platform::Object {};
class ProgramInterfaceOnly : public platform::Object {};
class ProgramPlainClass : public platform::Object {};
}  // namespace

PLATFORM_REGISTER_CLASS(ProgramIOProvider, "", "ADMIOProvider");
PLATFORM_REGISTER_CLASS(ProgramFactory, "", "ADMInterface", "ADMInterfaceInitialization");
PLATFORM_REGISTER_CLASS(ProgramInterfaceOnly, "", "ADMInterface");
PLATFORM_REGISTER_CLASS(ProgramPlainClass, "");

PLATFORM_REGISTER_INTERFACE(IDMTestRoot, {}, {"rootA", "rootB"});
PLATFORM_REGISTER_INTERFACE(IDMTestLeft, {"IDMTestRoot"}, {"left"});
PLATFORM_REGISTER_INTERFACE(IDMTestRight, {}, {"right1", "right2"});
PLATFORM_REGISTER_INTERFACE(IDMTestChild, {"IDMTestLeft", "IDMTestRight"}, {"own1", "own2"});

namespace {

class PlugInManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Bundle::allowCodeFolder(kBundles);
        ADMPlugInManager::setBuiltInPlugInsPath(kBundles + "/regular");
        setenv("KPW_MOCK_PLUGINS_PATH", (kBundles + "/mock").c_str(), 1);
        manager = std::make_shared<ADMPlugInManager>();
    }
    void TearDown() override {
        unsetenv("KPW_MOCK_PLUGINS_PATH");
        if (!scratch.empty()) {
            std::error_code ec;
            fs::permissions(scratch, fs::perms::owner_all, ec);
            fs::remove_all(scratch, ec);
        }
    }
    std::string makeScratch() {
        char tmpl[] = "/tmp/corework-plugins-XXXXXX";
        scratch = mkdtemp(tmpl);
        return scratch;
    }
    std::shared_ptr<ADMPlugInManager> manager;
    std::string scratch;
};

std::string bundleFolderOf(const platform::ClassRef& cls) {
    return cls && cls->bundle ? fs::path(cls->bundle->path()).filename().string() : std::string();
}

TEST_F(PlugInManagerTest, FirstListedBundleWinsAndLaterLookupsHitTheCache) {
    const Dictionary usb{{"DMServiceConnectionType", "USB"}};
    // "0Broken" sorts first but has no code; "AFirst" is the first that yields a class.
    auto cls = manager->implementorForProtocol("IDMTestDevice", usb);
    ASSERT_TRUE(cls);
    EXPECT_EQ(cls->name, "FirstTestDevice");
    EXPECT_EQ(bundleFolderOf(cls), "AFirst.bundle");
    EXPECT_EQ(manager->cachedImplementor(ADMPlugInManager::regularCacheKey("IDMTestDevice", usb)), cls);

    // With the plug-ins folder gone, a cached answer still comes back; an uncached one does not.
    const std::string empty = makeScratch();
    ADMPlugInManager::setBuiltInPlugInsPath(empty);
    EXPECT_EQ(manager->implementorForProtocol("IDMTestDevice", usb), cls);
    EXPECT_FALSE(manager->implementorForProtocol("IDMTestChannel", usb));
    ADMPlugInManager::setBuiltInPlugInsPath(kBundles + "/regular");
    auto channel = manager->implementorForProtocol("IDMTestChannel", usb);
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->name, "SecondTestChannel");
}

TEST_F(PlugInManagerTest, FailedLookupsAreNotCached) {
    const Dictionary usb{{"DMServiceConnectionType", "USB"}};
    // Named in a map but registered by no code.
    EXPECT_FALSE(manager->implementorForProtocol("IDMTestMissing", usb));
    EXPECT_FALSE(manager->cachedImplementor(ADMPlugInManager::regularCacheKey("IDMTestMissing", usb)));
    EXPECT_FALSE(manager->implementorForProtocol("", usb));
    EXPECT_FALSE(manager->implementorForProtocol("IDMTestDevice", nullptr));
    EXPECT_FALSE(manager->implementorForProtocol("IDMTestDevice", Dictionary{{"DMServiceConnectionType", "LPD"}}));
}

TEST_F(PlugInManagerTest, ListValuedConnectionTypeMatchesEachTypeUnderItsOwnKey) {
    const Dictionary ip{{"DMServiceConnectionType", "IP"}};
    const Dictionary bt{{"DMServiceConnectionType", "Bluetooth"}};
    auto viaIP = manager->implementorForProtocol("IDMTestDevice", ip);
    auto viaBT = manager->implementorForProtocol("IDMTestDevice", bt);
    ASSERT_TRUE(viaIP);
    EXPECT_EQ(viaIP->name, "MultiTestDevice");
    EXPECT_EQ(viaBT, viaIP);
    EXPECT_NE(ADMPlugInManager::regularCacheKey("IDMTestDevice", ip),
              ADMPlugInManager::regularCacheKey("IDMTestDevice", bt));
    EXPECT_TRUE(manager->cachedImplementor(ADMPlugInManager::regularCacheKey("IDMTestDevice", ip)));
    EXPECT_TRUE(manager->cachedImplementor(ADMPlugInManager::regularCacheKey("IDMTestDevice", bt)));
    // Selection by several values at once: all of them must be listed.
    EXPECT_EQ(manager->pluginsFromBaseDir(kBundles + "/regular",
                                          Dictionary{{"DMServiceConnectionType", platform::Array{"IP", "Bluetooth"}}})
                  .size(),
              1u);
    EXPECT_TRUE(manager
                    ->pluginsFromBaseDir(kBundles + "/regular",
                                         Dictionary{{"DMServiceConnectionType", platform::Array{"IP", "USB"}}})
                    .empty());
}

TEST_F(PlugInManagerTest, MockLookupsUseOnlyTheMockFolderAndRegularOnesNever) {
    const Dictionary mock{{"DMMockScheme", "testmock"}};
    // The regular "AFirst" bundle also names the scheme; it must not be used.
    auto provider = manager->implementorForProtocol("ADMIOProvider", mock);
    ASSERT_TRUE(provider);
    EXPECT_EQ(provider->name, "TestMockIOProvider");
    EXPECT_EQ(manager->cachedImplementor("testmock_ADMIOProvider"), provider);
    auto device = manager->implementorForProtocol("IDMTestDevice", mock);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->name, "TestMockDevice");
    // A factory class that is neither an IO provider nor an interface class is refused, and so
    // is an interface class that cannot be made for a service record.
    EXPECT_FALSE(manager->implementorForProtocol("IDMTestWrongKind", mock));
    EXPECT_FALSE(manager->implementorForProtocol("IDMTestNoInit", mock));

    // The mock bundle serves USB too, but regular lookups never see the mock folder.
    auto regular = manager->implementorForProtocol("IDMTestDevice", Dictionary{{"DMServiceConnectionType", "USB"}});
    ASSERT_TRUE(regular);
    EXPECT_EQ(regular->name, "FirstTestDevice");

    // Without a mock folder nothing is found, even though a regular bundle names the scheme.
    unsetenv("KPW_MOCK_PLUGINS_PATH");
    setenv("ORVANE_ROOT", makeScratch().c_str(), 1);
    auto fresh = std::make_shared<ADMPlugInManager>();
    EXPECT_FALSE(fresh->implementorForProtocol("ADMIOProvider", mock));
    unsetenv("ORVANE_ROOT");
}

TEST_F(PlugInManagerTest, MockPathFallsBackToLocalCachesWhenVariableIsNotAFolder) {
    const std::string root = makeScratch();
    setenv("ORVANE_ROOT", root.c_str(), 1);
    const std::string file = root + "/not-a-folder";
    { std::ofstream(file) << "x"; }
    setenv("KPW_MOCK_PLUGINS_PATH", file.c_str(), 1);
    EXPECT_EQ(ADMPlugInManager::mockPlugInsPath(), root + "/var/cache/orvane/KPW/MockPlugIns");
    setenv("KPW_MOCK_PLUGINS_PATH", root.c_str(), 1);
    EXPECT_EQ(ADMPlugInManager::mockPlugInsPath(), root);
    unsetenv("ORVANE_ROOT");
}

TEST_F(PlugInManagerTest, WorldWritableMockFolderIsRefused) {
    const std::string folder = makeScratch();
    fs::copy(kBundles + "/mock", folder, fs::copy_options::recursive);
    setenv("KPW_MOCK_PLUGINS_PATH", folder.c_str(), 1);
    const Dictionary mock{{"DMMockScheme", "testmock"}};

    fs::permissions(folder, fs::perms::all);  // 0777
    EXPECT_FALSE(manager->implementorForProtocol("ADMIOProvider", mock));
    EXPECT_FALSE(manager->loadPlugInMatching(mock));
    EXPECT_FALSE(platform::Bundle::open(folder + "/TestMock.bundle")->isLoaded());

    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);  // 0755
    // A writable code file is refused as well.
    const std::string code = folder + "/TestMock.bundle/Contents/Linux/TestMock.so";
    fs::permissions(code, fs::perms::others_write, fs::perm_options::add);
    EXPECT_FALSE(manager->implementorForProtocol("ADMIOProvider", mock));
    fs::permissions(code, fs::perms::others_write, fs::perm_options::remove);
    auto provider = manager->implementorForProtocol("ADMIOProvider", mock);
    ASSERT_TRUE(provider);
    EXPECT_EQ(provider->name, "TestMockIOProvider");
}

TEST_F(PlugInManagerTest, RegisteredMockImplementorsAnswerWithoutScanning) {
    // No mock folder at all: only the registration can answer.
    setenv("KPW_MOCK_PLUGINS_PATH", makeScratch().c_str(), 1);
    const Dictionary info{{"DMMockScheme", "regmock"},
                          {"DMMockIOProvider", "ProgramIOProvider"},
                          {"DMMockFactories", Dictionary{{"any", Dictionary{{"IDMTestDevice", "ProgramFactory"},
                                                                            {"IDMTestOther", "ProgramPlainClass"},
                                                                            {"IDMTestNoInit", "ProgramInterfaceOnly"}}}}}};
    manager->registerMockImplementors(info);
    const Dictionary mock{{"DMMockScheme", "regmock"}};
    auto provider = manager->implementorForProtocol("ADMIOProvider", mock);
    ASSERT_TRUE(provider);
    EXPECT_EQ(provider->name, "ProgramIOProvider");
    ASSERT_TRUE(manager->implementorForProtocol("IDMTestDevice", mock));
    EXPECT_FALSE(manager->implementorForProtocol("IDMTestOther", mock));   // not an interface class
    EXPECT_FALSE(manager->implementorForProtocol("IDMTestNoInit", mock));  // not made for a record

    // "regmock2" shares the prefix but is another scheme: it survives the unregistration.
    manager->registerMockImplementors(Dictionary{{"DMMockScheme", "regmock2"}, {"DMMockIOProvider", "ProgramIOProvider"}});
    manager->unregisterMockImplementorsForScheme("RegMock");
    EXPECT_FALSE(manager->implementorForProtocol("ADMIOProvider", mock));
    EXPECT_TRUE(manager->cachedImplementor("regmock2_ADMIOProvider"));
    manager->unregisterMockImplementorsForScheme("");
    EXPECT_TRUE(manager->cachedImplementor("regmock2_ADMIOProvider"));
}

TEST_F(PlugInManagerTest, RegistrationWithWrongProviderRegistersNothing) {
    manager->registerMockImplementors(Dictionary{{"DMMockScheme", "badmock"},
                                                 {"DMMockIOProvider", "ProgramPlainClass"},
                                                 {"DMMockFactories", Dictionary{{"any", Dictionary{{"IDMTestDevice",
                                                                                                    "ProgramFactory"}}}}}});
    EXPECT_FALSE(manager->cachedImplementor("badmock_ADMIOProvider"));
    EXPECT_FALSE(manager->cachedImplementor("badmock_IDMTestDevice"));
    manager->registerMockImplementors(Dictionary{{"DMMockScheme", "badmock"}});  // no provider at all
    EXPECT_FALSE(manager->cachedImplementor("badmock_ADMIOProvider"));
}

TEST_F(PlugInManagerTest, ImplementorNamesFromInfoDictionaries) {
    const Dictionary info{{"DMPlugInProtocol2ImplementorMap", Dictionary{{"IDMA", "AImp"}}},
                          {"DMMockIOProvider", "Provider"},
                          {"DMMockFactories", Dictionary{{"one", Dictionary{{"IDMB", "BFirst"}}},
                                                         {"two", Dictionary{{"IDMB", "BSecond"}, {"IDMC", "CImp"}}}}}};
    struct Case {
        const char* interface;
        std::optional<std::string> regular, mock;
    } cases[] = {
        {"IDMA", "AImp", std::nullopt},
        {"IDMB", std::nullopt, "BFirst"},
        {"IDMC", std::nullopt, "CImp"},
        {"ADMIOProvider", std::nullopt, "Provider"},
        {"IDMZ", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(manager->implementorNameForProtocolRegularPlugInInfo(c.interface, info), c.regular) << c.interface;
        EXPECT_EQ(manager->implementorNameForProtocolMockPlugInInfo(c.interface, info), c.mock) << c.interface;
    }
}

TEST_F(PlugInManagerTest, FolderLoadsLoadEveryMatchingBundleAndSkipFailures) {
    EXPECT_FALSE(manager->loadPlugInFromBaseDir(kBundles + "/nowhere", Dictionary{}));
    EXPECT_TRUE(manager->pluginsFromBaseDir(kBundles + "/nowhere", Dictionary{}).empty());
    // 0Broken fails (logged), the two others load.
    EXPECT_TRUE(manager->loadPlugInMatching(Dictionary{{"DMServiceConnectionType", "USB"}}));
    EXPECT_TRUE(platform::Bundle::open(kBundles + "/regular/AFirst.bundle")->isLoaded());
    EXPECT_TRUE(platform::Bundle::open(kBundles + "/regular/BSecond.bundle")->isLoaded());
    EXPECT_FALSE(platform::Bundle::open(kBundles + "/regular/CMulti.bundle")->isLoaded());
    // By class name, as the XML parser factory loads its parser.
    EXPECT_TRUE(manager->loadPlugInForClass(nullptr, Dictionary{{"DMPlugInClasses", "MultiTestDevice"}}));
    auto cls = DMClassFromString("MultiTestDevice");
    ASSERT_TRUE(cls);
    EXPECT_TRUE(cls->make());
}

TEST(ClassLoaderTest, PrefersTheCopyOfCoresOwnBuild) {
    platform::Bundle::allowCodeFolder(kBundles);
    // Another build's copy loads first and registers first.
    auto other = platform::Bundle::open(kBundles + "/versions/other/Versioned.bundle");
    auto same = platform::Bundle::open(kBundles + "/versions/same/Versioned.bundle");
    ASSERT_TRUE(other && same);
    ASSERT_TRUE(ADMClassLoader::loadBundle(other));
    ASSERT_TRUE(ADMClassLoader::loadBundle(same));
    ASSERT_EQ(platform::ClassRegistry::shared().classesNamed("VersionedTestClass").size(), 2u);
    EXPECT_EQ(ADMClassLoader::bundleVersion(), CORE_TEST_BUNDLE_VERSION);

    auto cls = DMClassFromString("VersionedTestClass");
    ASSERT_TRUE(cls && cls->bundle);
    EXPECT_EQ(cls->bundle->version(), CORE_TEST_BUNDLE_VERSION);
    EXPECT_EQ(cls->bundle, same);
    EXPECT_EQ(ADMClassLoader::cache().count("VersionedTestClass"), 1u);
}

TEST(ClassLoaderTest, ClassOfAnotherBuildIsReturnedButNotCached) {
    platform::Bundle::allowCodeFolder(kBundles);
    ASSERT_TRUE(ADMClassLoader::loadBundle(platform::Bundle::open(kBundles + "/versions/only/OnlyOther.bundle")));
    auto cls = DMClassFromString("OnlyOtherTestClass");
    ASSERT_TRUE(cls);
    EXPECT_EQ(cls->bundle->version(), "0.0.1");
    EXPECT_EQ(ADMClassLoader::cache().count("OnlyOtherTestClass"), 0u);
    EXPECT_FALSE(DMClassFromString("NoSuchTestClass"));
    EXPECT_FALSE(DMClassFromString(""));
    // Program classes are of Core's build: cached.
    ASSERT_TRUE(DMClassFromString("ProgramPlainClass"));
    EXPECT_EQ(ADMClassLoader::cache().count("ProgramPlainClass"), 1u);
    platform::Error error;
    EXPECT_FALSE(ADMClassLoader::loadBundle(nullptr, &error));
    EXPECT_TRUE(error);
}

TEST(ProtocolReflectionTest, WalksTheAdoptedHierarchy) {
    auto& registry = platform::ClassRegistry::shared();
    const auto child = registry.interfaceNamed("IDMTestChild");
    const auto root = registry.interfaceNamed("IDMTestRoot");
    ASSERT_TRUE(child && root);

    EXPECT_EQ(DMGetObjCProtocolName(&*child), "IDMTestChild");
    EXPECT_EQ(DMGetObjCProtocolName(nullptr), "");
    EXPECT_TRUE(DMObjCProtocolHasSelector(&*child, "own1"));
    EXPECT_FALSE(DMObjCProtocolHasSelector(&*child, "left"));  // declared by an adopted one
    const auto rootAgain = registry.interfaceNamed("IDMTestRoot");
    EXPECT_TRUE(DMObjCProtocolsEqual(&*root, &*rootAgain));
    EXPECT_FALSE(DMObjCProtocolsEqual(&*root, &*child));
    EXPECT_FALSE(DMObjCProtocolsEqual(nullptr, nullptr));

    // Adopted ones last to first, each depth first, then its own last to first.
    const std::vector<std::string> selectors{"right2", "right1", "rootB", "rootA", "left", "own2", "own1"};
    EXPECT_EQ(DMGetObjCProtocolSelectors(&*child), selectors);
    const std::vector<std::string> adopted{"IDMTestLeft", "IDMTestRoot", "IDMTestRight"};
    EXPECT_EQ(DMGetObjCAdoptedProtocols(&*child), adopted);
    EXPECT_EQ(DMGetObjCAdoptedProtocols(&*root), std::nullopt);
    EXPECT_TRUE(DMGetObjCProtocolSelectors(nullptr).empty());
}

}  // namespace
