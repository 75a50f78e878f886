// Distributed notices reaching print-settings objects, under a private session bus: the
// data-store notice for version-40 plug-ins, colour-device notices for this printer only.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../FixturePlugIn.h"
#include "../PrintSettingsTestSupport.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "platform/printing/ColorDevices.h"
#include "print-settings/ComOrvaneAPZConcretePresetta.h"

using namespace testsupport;
using platform::Value;

namespace {

class Registry : public platform::printing::ColorDeviceRegistry {
public:
    std::optional<std::uint32_t> deviceIDForPrinter(const std::string& id) override {
        if (id == printer) return 77;
        return std::nullopt;
    }
    std::vector<platform::printing::ColorProfile> profiles(std::uint32_t) override { return {}; }
    std::optional<platform::printing::ColorProfile> currentProfile(std::uint32_t) override { return std::nullopt; }
    std::string printer;
};

// Delegate that collects the names of changed settings. Names are added up over all calls, so a
// test can compare the full list and notice any extra report.
class Reports : public ComOrvaneIPZPresettaDelegate {
public:
    RespondsTo respondsTo() const override {
        // Only the flag for the one method overridden here is raised.
        RespondsTo r;
        r.settingsDidChange = true;
        return r;
    }
    void presettaSettingsDidChange(ComOrvanePZPresetta*, const std::vector<ComOrvaneAPZConcreteSetting*>& s) override {
        for (auto* x : s) reported.push_back(x->name());
    }
    std::vector<std::string> reported;
};

// Each test gets its own folder, queues and registry. Objects live in the test bodies and are gone
// before TearDown releases the print settings and page format they were made with.
class PresettaNotifications : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before any object is made, because the PPDs written below point to plug-ins in
        // this folder.
        platform::Bundle::allowCodeFolder(PRINT_SETTINGS_FIXTURE_BUNDLES);
        writeFile(folder / "Driver.bundle/Contents/Info.plist",
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>");
        PMCreatePrintSettings(&settings);
        PMCreatePageFormat(&format);
        platform::printing::setCurrentColorDeviceRegistry(registry);
    }
    void TearDown() override {
        // The registry is process-wide, so it is taken out again to keep it from reaching the next
        // test.
        platform::printing::setCurrentColorDeviceRegistry(nullptr);
        for (PMPrinter p : printers) PMRelease(p);
        PMRelease(settings);
        PMRelease(format);
    }
    // Makes an object through the shared factory, with the fixture's name in the PPD choosing the
    // plug-in. Each call adds a queue with a unique name and its own PPD, so one test can hold
    // several objects; they share the print settings and page format. Tests check the result for
    // null.
    std::shared_ptr<ComOrvaneAPZConcretePresetta> object(const std::string& fixture) {
        const std::string name = uniqueQueue("Notices");
        writeFile(folder / (name + ".ppd"),
                  fixturePPD("*OVNPresettaPlugInPath: \"" + std::string(PRINT_SETTINGS_FIXTURE_BUNDLES) + "/" +
                             fixture + ".plugin\"\n*OVNPDELocalizationBundlePath: \"/x/QX90.pde\"\n"
                             "*OVNDriverLocalizationBundlePath: \"" + folder / "Driver.bundle" + "\"\n"));
        PMPrinter p = queues.add(name, folder / (name + ".ppd"));
        printers.push_back(p);
        return ComOrvaneAPZConcretePresettaFactory::sharedFactory().presettaWithPrinter(p, settings, format);
    }
    // Returns void because ASSERT_TRUE needs that; a failed post ends this helper, not the test
    // that called it.
    static void post(const std::string& name, const platform::Dictionary& info = {}) {
        ASSERT_TRUE(platform::DistributedNotificationCenter::defaultCenter().post(name, "test", info));
    }
    // Drains o until pred holds or two seconds pass.
    template <class Pred>
    static bool eventually(ComOrvaneAPZConcretePresetta& o, Pred pred) {
        // A notice crosses the bus in its own time, so one drain could come too early. Up to 200
        // rounds of 10 ms make the two seconds; draining comes before the test of pred so that it
        // sees what has just arrived.
        for (int i = 0; i < 200; ++i) {
            o.drainNotifications();
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    TempFolder folder;
    FakeQueues queues;
    std::vector<PMPrinter> printers;
    PMPrintSettings settings = nullptr;
    PMPageFormat format = nullptr;
    std::shared_ptr<Registry> registry = std::make_shared<Registry>();
};

TEST_F(PresettaNotifications, DataStoreNoticeReachesAVersionFortyPlugInOnTheNextCall) {
    FixturePlugIn f("FakeQX90V40");
    auto o = object("FakeQX90V40");
    ASSERT_NE(o, nullptr);
    ASSERT_TRUE(o->isSubscribed());
    // Clears what making the object logged, so the entry awaited below can only follow from the
    // notice.
    f.resetLog();
    post("QzDataStoreDidChangeNotification");
    EXPECT_TRUE(eventually(*o, [&] { return f.logged("PZDispatchRequest PZRequestNameHandleExternalNotification"); }))
        << f.log();
    o.reset();
    // Cleared after the destruction, so calls made while the object goes away do not count.
    f.resetLog();
    post("QzDataStoreDidChangeNotification");
    // An absence cannot be polled for, so a fixed wait gives a late call time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(f.log(), "") << "nothing after destruction";
}

TEST_F(PresettaNotifications, ColourDeviceNoticesForThisPrinterOnly) {
    auto o = object("FakeQX90V30");
    ASSERT_NE(o, nullptr);
    // Set after the object exists, using the ID of the queue object() added last.
    registry->printer = PMPrinterGetID(printers.back());
    EXPECT_EQ(o->printerID(), 77u);
    Reports reports;
    o->setDelegate(&reports);
    // Three notices: the right class with the wrong device 78, the right device with the wrong
    // class, and last the one that matches in both. Waiting for the last gives the first two their
    // chance to be reported wrongly.
    post("CMDeviceProfilesNotification", {{"DeviceClass", "prtr"}, {"DeviceID", 78}});
    post("CMDeviceProfilesNotification", {{"DeviceClass", "mntr"}, {"DeviceID", 77}});
    post("CMDeviceUnregisteredNotification", {{"DeviceClass", "prtr"}, {"DeviceID", 77}});
    ASSERT_TRUE(eventually(*o, [&] { return !reports.reported.empty(); }));
    EXPECT_EQ(reports.reported, std::vector<std::string>{"QzColorSyncProfile"}) << "the other two were ignored";
    // The delegate is declared after o and so destroyed before it; it is detached while still
    // alive.
    o->setDelegate(nullptr);
}

TEST_F(PresettaNotifications, SubscriptionsByVersion) {
    auto v30 = object("FakeQX90V30");
    auto v40 = object("FakeQX90V40");
    ASSERT_TRUE(v30 && v40);
    // The vectors are compared element by element, so the order of the names counts as well.
    EXPECT_EQ(v30->subscribedNames(),
              (std::vector<std::string>{"CMDeviceProfilesNotification", "CMDeviceUnregisteredNotification"}));
    EXPECT_EQ(v40->subscribedNames(),
              (std::vector<std::string>{"CMDeviceProfilesNotification", "CMDeviceUnregisteredNotification",
                                        "QzDataStoreDidChangeNotification"}));
    v40->setInteractionProvider(nullptr);
    EXPECT_FALSE(v40->isSubscribed()) << "detaching unsubscribes";
}

TEST_F(PresettaNotifications, PrinterIDIsAskedAgainUntilKnown) {
    auto o = object("FakeQX90V30");
    ASSERT_NE(o, nullptr);
    // An unknown printer gives 0, and that answer is not kept: once the registry knows the queue,
    // the same object returns 77.
    EXPECT_EQ(o->printerID(), 0u);
    registry->printer = PMPrinterGetID(printers.back());
    EXPECT_EQ(o->printerID(), 77u);
}

}  // namespace
