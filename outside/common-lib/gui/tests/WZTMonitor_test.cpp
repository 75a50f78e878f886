// labels: gui
// Monitors made by bundle name: the principal class of a test monitor bundle, with the
// connection and the monitor tree of its configuration database.
#include <gtest/gtest.h>

#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceInfo.h"
#include "common-lib/WZTInfo.h"
#include "common-lib/WZTMonitor.h"
#include "common-lib/WZTTransport.h"
#include "platform/foundation/Bundle.h"

namespace {

// The model name and serial number are given under their own keys as well as inside the URI, so a
// change of test device has to touch all of these entries together.
std::shared_ptr<WZTTransport> usbQX90() {
    return WZTTransport::transportWithDeviceInfo(WZTDeviceInfo::deviceInfoWithDictionary(
        {{std::string(kWZTDeviceInfoURIKey), "usb://Orvane/QX90?serial=SN1"},
         {std::string(kWZTDeviceInfoModelNameKey), "QX90"},
         {std::string(kWZTDeviceInfoSerialNumberKey), "SN1"}}));
}

}  // namespace

TEST(WZTMonitor, MadeByNameFromItsBundleWithItsTree) {
    // Repeated at the start of each test here, before a monitor is asked for, so that no test
    // depends on another having run first.
    platform::Bundle::allowCodeFolder(COMMONLIB_TEST_PLUGINS);
    const auto connection = usbQX90();
    ASSERT_TRUE(connection);
    const auto monitor = WZTMonitor::monitorWithName("WZTTestMonitor.orvanemonitor", connection);
    ASSERT_TRUE(monitor);
    // Comparing shared pointers compares addresses, so the monitor must hold this very connection
    // and not an equal one.
    EXPECT_EQ(monitor->printerConnection(), connection);
    ASSERT_TRUE(monitor->bundle());
    EXPECT_EQ(monitor->bundle()->name(), "WZTTestMonitor");
    ASSERT_TRUE(monitor->config());
    const auto className = monitor->config()->infoNamed("MonitorClassName");
    ASSERT_TRUE(className);
    EXPECT_EQ(className->stringValue().value_or(""), "WZTTestMonitor");
    EXPECT_TRUE(monitor->config()->infoNamed("ShowAlerts"));
    // The interval sits one level down, inside the PollingMonitor node. A value that is not a
    // number reads as 0 through value_or and so fails against 5.
    EXPECT_EQ(monitor->config()->infoNamed("PollingMonitor")->infoNamed("PollingInterval")->numberValue().value_or(0), 5);

    // The flag is read straight after start and stop with no event loop turned in between, so both
    // must take effect before they return.
    EXPECT_FALSE(monitor->isStarted());
    monitor->start();
    EXPECT_TRUE(monitor->isStarted());
    monitor->stop();
    EXPECT_FALSE(monitor->isStarted());
    monitor->setDeviceState("Cleaning");
    EXPECT_EQ(monitor->deviceState(), "Cleaning");
    EXPECT_NE(monitor->view(), nullptr);
    EXPECT_FALSE(WZTMonitor::statusLineSeparator().empty());
}

// A null connection still gives a monitor, but its config is null, so code that reads the tree has
// to test config first.
TEST(WZTMonitor, WithoutConnectionThereIsNoTree) {
    platform::Bundle::allowCodeFolder(COMMONLIB_TEST_PLUGINS);
    const auto monitor = WZTMonitor::monitorWithName("WZTTestMonitor.orvanemonitor", nullptr);
    ASSERT_TRUE(monitor);
    EXPECT_FALSE(monitor->config());
}

TEST(WZTMonitor, NamesThatAreNotPlainBundleNamesMakeNothing) {
    platform::Bundle::allowCodeFolder(COMMONLIB_TEST_PLUGINS);
    // The null connection is not what makes these fail, since the test above gets a monitor with
    // one. The names fail for being empty, lacking the extension, holding a path, matching no
    // bundle, or carrying the extension of another kind of plugin.
    for (const char* name : {"", "WZTTestMonitor", "../WZTTestMonitor.orvanemonitor", "/tmp/x.orvanemonitor",
                             "NoSuch.orvanemonitor", "WZTTestTask.orvanetask"})
        EXPECT_FALSE(WZTMonitor::monitorWithName(name, nullptr)) << name;
}
