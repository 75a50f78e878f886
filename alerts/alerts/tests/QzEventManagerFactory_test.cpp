// The handler loader over real bundles: plain names only, one load per handler, late installs.
#include <gtest/gtest.h>

#include <filesystem>

#include "alerts/QzEventManagerFactory.h"
#include "alerts/QzMacAlertThemeController.h"
#include "event-store/QzEvent.h"
#include "platform/foundation/Bundle.h"

namespace fs = std::filesystem;

namespace {

// Runs the handler loader against real bundles copied into a fresh temporary folder. SetUp points
// the process-wide factory at that folder, the test body copies bundles in as it goes, and
// TearDown clears the path before deleting the folder. Since the factory is shared, the cache
// counts rely on no handler having been loaded earlier in the process. The last test needs no
// folder: it checks the lookup of a controller by theme ID.
class Loader : public testing::Test {
protected:
    void SetUp() override {
        // The spaces put a path with blanks through the loader. mkdtemp replaces the X's in place,
        // so it needs the string's own writable buffer.
        std::string tmpl = (fs::temp_directory_path() / "alert handlers XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(tmpl.data()));
        folder_ = tmpl;
        platform::Bundle::allowCodeFolder(folder_);
        factory().setPlugInsFolder(folder_);
    }
    void TearDown() override {
        factory().setPlugInsFolder({});
        // The error_code overload keeps a failed delete from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    static QzEventManagerFactory& factory() { return QzEventManagerFactory::sharedEventManager(); }
    void install(const std::string& name) {
        fs::copy(fs::path(ALERTS_TEST_PLUGINS) / name, fs::path(folder_) / name, fs::copy_options::recursive);
    }
    static std::shared_ptr<QzEvent> event(const std::string& handler) {
        auto e = std::make_shared<QzEvent>("E-" + handler);
        e->setClassID("com.orvane.printer.state.supply.status.missing");
        e->setHandler(handler);
        return e;
    }
    std::string folder_;
};

TEST_F(Loader, FindsALateInstallLoadsOnceAndRefusesPaths) {
    const std::string name = "OrvaneSuppliesStatusEventPlugin";
    // Not there yet: nothing, and nothing cached.
    EXPECT_FALSE(factory().bezelEventFromQzEvent(event(name)));
    // A remembered miss would hide the bundle installed next.
    EXPECT_EQ(factory().cachedCount(), 0u);
    install(name + ".AlertHandler");
    auto first = factory().bezelEventFromQzEvent(event(name));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->representedEvent()->identifier(), "E-" + name);
    auto principal = factory().eventHandlerWithName(name, kQzAlertHandlerExtension);
    ASSERT_TRUE(factory().bezelEventFromQzEvent(event(name)));
    // The same principal before and after another event means the handler was not loaded again.
    EXPECT_EQ(factory().eventHandlerWithName(name, kQzAlertHandlerExtension), principal);
    EXPECT_EQ(factory().cachedCount(), 1u);
    // No such bundle was installed, so the path is joined without checking that it exists.
    EXPECT_EQ(factory().pathForPluginWithName("x.AlertHandler"), folder_ + "/x.AlertHandler");

    // Names from the store are plain names, never paths.
    for (const char* bad : {"../x", "a/b", "a.b", "", ".", "..", "a b", "/abs", "a\nb", "OrvaneSuppliesStatusEventPlugin/"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(QzEventManagerFactory::isPlainHandlerName(bad));
        EXPECT_FALSE(factory().bezelEventFromQzEvent(event(bad)));
    }
    EXPECT_TRUE(QzEventManagerFactory::isPlainHandlerName("Handler_2"));
    // A handler with an event-handler bundle only gives no alert.
    install("EventOnly.EventHandler");
    EXPECT_FALSE(factory().bezelEventFromQzEvent(event("EventOnly")));
    // The name is installed, but not with this extension.
    EXPECT_FALSE(factory().eventHandlerWithName(name, "bundle"));
    EXPECT_EQ(factory().cachedCount(), 1u);
    EXPECT_FALSE(factory().hasQueuedAlerts());
}

TEST(QzEventAlertControllerFactory, OneControllerForTheMacTheme) {
    auto a = QzEventAlertControllerFactory::alertWindowControllerForThemeID("Theme_macAlert");
    ASSERT_TRUE(a);
    EXPECT_EQ(QzEventAlertControllerFactory::alertWindowControllerForThemeID("Theme_macAlert"), a);
    EXPECT_EQ(a->themeID(), "Theme_macAlert");
    // An unknown theme gives null, not a default controller.
    EXPECT_FALSE(QzEventAlertControllerFactory::alertWindowControllerForThemeID("Theme_other"));
    EXPECT_FALSE(QzEventAlertControllerFactory::alertWindowControllerForThemeID(""));
}

}  // namespace
