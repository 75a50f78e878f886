// The udev scanner browser following udev's monitor: scanners plugged in and out of a udev
// world that umockdev makes for this process (run under umockdev-wrapper).
#include <gtest/gtest.h>
#include <umockdev.h>

#include <functional>
#include <memory>
#include <vector>

#include "agent/devices/QzScannerBrowser.h"
#include "platform/foundation/RunLoop.h"

namespace {

// Runs a scanner browser against a made-up USB bus and checks which devices it reports as added or
// removed. The fixture builds a testbed with one hub; plug() adds a device below it and announces
// it, and unplug() announces a removal. The browser calls Recorder, which appends a Report for
// each call in order of arrival. After each step the test turns the main run loop with runUntil()
// until the expected number of reports is there, and only then looks at their contents.
struct Report {
    bool added;
    QzScanner scanner;
    bool more;
};

// Additions and removals share one list, so their order can be checked by index. Each report holds
// its own copy of the scanner.
class Recorder final : public QzScannerBrowserDelegate {
public:
    void deviceBrowserDidAddDevice(QzScannerBrowser&, const QzScanner& s, bool more) override {
        reports.push_back({true, s, more});
    }
    void deviceBrowserDidRemoveDevice(QzScannerBrowser&, const QzScanner& s, bool more) override {
        reports.push_back({false, s, more});
    }
    std::vector<Report> reports;
};

// Turns the main run loop in short slices until done() holds, and gives false once the time is up.
// done() is tested before the clock, so a condition met during the last slice still counts.
bool runUntil(const std::function<bool()>& done, double seconds = 20) {
    const auto deadline = platform::Clock::now() + platform::secondsToDuration(seconds);
    while (!done()) {
        if (platform::Clock::now() > deadline) return false;
        platform::RunLoop::main()->runMode(platform::kDefaultRunLoopMode, 0.05, true);
    }
    return true;
}

class ScannerHotplug : public ::testing::Test {
protected:
    void SetUp() override {
        testbed_ = umockdev_testbed_new();
        // The first null after the names ends the attribute list, the last one the property list.
        // Interface class 09 is the USB hub class, so the listing at start meets a device that is
        // no scanner.
        hub_ = umockdev_testbed_add_device(testbed_, "usb", "usb1", nullptr, "busnum", "1", "devpath", "0", nullptr,
                                           "DEVTYPE", "usb_device", "ID_USB_INTERFACES", ":090000:", nullptr);
        ASSERT_NE(hub_, nullptr);
    }
    void TearDown() override {
        // g_free accepts null but g_object_unref does not, hence the single check. googletest
        // calls TearDown even when the assertion in SetUp has failed.
        g_free(hub_);
        if (testbed_) g_object_unref(testbed_);
    }
    // A USB device at devpath on bus 1 with the given udev properties; announced with "add".
    std::string plug(const char* name, const char* devpath, const char* model, const char* key, const char* value) {
        // The free key and value let a caller mark a device through either libsane_matched or its
        // interface list.
        gchar* path = umockdev_testbed_add_device(testbed_, "usb", name, hub_, "busnum", "1", "devpath", devpath,
                                                  nullptr, "DEVTYPE", "usb_device", "ID_MODEL", model, key, value,
                                                  nullptr);
        // Copied before g_free releases the path; a null path becomes an empty string.
        std::string syspath = path ? path : "";
        g_free(path);
        umockdev_testbed_uevent(testbed_, syspath.c_str(), "add");
        return syspath;
    }
    // Sends the event alone and does not take the device out of the testbed.
    void unplug(const std::string& syspath) { umockdev_testbed_uevent(testbed_, syspath.c_str(), "remove"); }

    UMockdevTestbed* testbed_ = nullptr;
    gchar* hub_ = nullptr;
};

}  // namespace

TEST_F(ScannerHotplug, PluggedScannersAreReportedAndUnpluggedOnesGo) {
    auto browser = QzUdevScannerBrowserCreate();
    auto recorder = std::make_shared<Recorder>();
    browser->setDelegate(recorder);
    browser->start();
    bool listed = false;
    platform::RunLoop::main()->perform([&] { listed = true; });  // after the listing at start
    ASSERT_TRUE(runUntil([&] { return listed; }));
    EXPECT_TRUE(recorder->reports.empty()) << "a hub is no scanner";

    const std::string qx90 = plug("1-4", "4", "QX90", "libsane_matched", "yes");
    ASSERT_TRUE(runUntil([&] { return recorder->reports.size() == 1; })) << "the plugged scanner was not reported";
    EXPECT_TRUE(recorder->reports[0].added);
    // The location has the bus number in its top byte and the port in the next four bits: bus 1,
    // port 4 gives 0x01400000, and port 6 below gives 0x01600000.
    EXPECT_EQ(recorder->reports[0].scanner.usbLocationID, std::optional<std::int64_t>(0x01400000));
    EXPECT_EQ(recorder->reports[0].scanner.identifier, qx90);
    EXPECT_FALSE(recorder->reports[0].more);

    // A printer without a scanner interface is passed over; the scanner after it shows that
    // its event was read.
    plug("1-5", "5", "Printer", "ID_USB_INTERFACES", ":070102:");
    plug("1-6", "6", "Flatbed", "ID_USB_INTERFACES", ":060101:");
    // A report for the printer would have taken index 1, and the name check would then fail.
    ASSERT_TRUE(runUntil([&] { return recorder->reports.size() == 2; }));
    EXPECT_EQ(recorder->reports[1].scanner.name, "Flatbed");
    EXPECT_EQ(recorder->reports[1].scanner.usbLocationID, std::optional<std::int64_t>(0x01600000));
    EXPECT_EQ(browser->devices().size(), 2u);

    unplug(qx90);
    ASSERT_TRUE(runUntil([&] { return recorder->reports.size() == 3; })) << "the unplugged scanner was not reported";
    EXPECT_FALSE(recorder->reports[2].added);
    EXPECT_EQ(recorder->reports[2].scanner.identifier, qx90);
    ASSERT_EQ(browser->devices().size(), 1u);
    EXPECT_EQ(browser->devices()[0].name, "Flatbed");

    browser->stop();
    // Stopping empties the device list too, although the flatbed was not unplugged.
    EXPECT_TRUE(browser->devices().empty());
    EXPECT_FALSE(browser->isBrowsing());
}
