// labels: gui
// The discovery window against the simulated QX90 on a loopback port, found by Core's network
// bundle: listed, added to the device list, gone from the window when the printer goes.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include "SimPrinterProcess.h"
#include "common-lib/WZTDeviceSelection.h"
#include "common-lib/WZTDiscoveryWindowController.h"
#include "core/channels/ADMDataChannelFactory.h"
#include "core/foundation/ADMPlugInManager.h"
#include "platform/foundation/TestClock.h"
#include "platform/gui/testing/EventWait.h"
#include "platform/gui/testing/Screenshot.h"
#include "platform/printing/PrintSystem.h"
#include "support/TestSupport.h"

using platform::gui::testing::waitUntil;

namespace {

constexpr double kBound = 60;  // discovery on a loaded machine

// Each test gets its own simulator process, settings folder and selection. The members are built
// in the order they are declared, before SetUp() runs, and destroyed in reverse.
class DiscoveryWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ADMPlugInManager::setBuiltInPlugInsPath(CORE_PLUGINS_BUILD_DIR);
        platform::printing::setCurrentPrintSystem(std::make_shared<platform::printing::FakePrintSystem>());
        // A fatal failure here skips the test body, so no test runs with a null selection;
        // TearDown() still runs and removes the fake print system.
        ASSERT_TRUE(printer.ready());
        selection = WZTDeviceSelection::selectionWithDefaultsDomain("com.orvane.commonlib.discoverywindow");
        selection->startSelectionWithParameters();
        selection->stopSelection();
    }
    void TearDown() override { platform::printing::setCurrentPrintSystem(nullptr); }

    // A factory whose network discovery asks the simulator's SNMP port only.
    std::shared_ptr<ADMDataChannelFactory> factory() {
        auto f = ADMDataChannelFactory::create();
        f->setParameters(platform::Dictionary{
            {"Targets", platform::Array{"127.0.0.1:" + std::to_string(printer.port("SNMPPort"))}}});
        return f;
    }

    // Declared before the guards because both build their values from its path.
    testsupport::TempDir home;
    testsupport::EnvGuard config{"XDG_CONFIG_HOME", home.path()};
    // Never the machine's bus: no Bonjour or Bluetooth answers from outside the test.
    testsupport::EnvGuard bus{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + home.path() + "/no-bus"};
    // Declared after the guards, so the environment is already redirected when the simulator is
    // constructed.
    SimPrinter printer;
    std::shared_ptr<WZTDeviceSelection> selection;
};

}  // namespace

TEST_F(DiscoveryWindow, AFoundPrinterIsListedAndAddedToTheDeviceList) {
    WZTDiscoveryWindowController window(selection, factory());
    window.showWindow();
    EXPECT_TRUE(window.isDiscovering());
    // showWindow() only begins the search; the row arrives later through the event loop.
    ASSERT_TRUE(waitUntil([&] { return window.deviceList()->topLevelItemCount() == 1; }, kBound));
    const QTreeWidgetItem* row = window.deviceList()->topLevelItem(0);
    EXPECT_EQ(row->text(1).toStdString(), "QX90");
    EXPECT_EQ(row->text(2).toStdString(), "Network (IP)");
    EXPECT_FALSE(row->text(0).isEmpty());
    EXPECT_EQ(window.statusField()->text().toStdString(), "Printers found: 1");
    EXPECT_FALSE(window.addButton()->isEnabled());

    // Fetched again because row points to a const item and cannot be selected through it.
    window.deviceList()->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(window.addButton()->isEnabled());
    // Written before the click, while the row is still listed and the Add button is enabled.
    EXPECT_TRUE(platform::gui::testing::Screenshot::write(window.window(), "docs/images/common-lib-discovery.png"));
    // The click takes the item out of the list, so row must not be used after it.
    window.addButton()->click();
    // Fatal on failure, since the next line needs a device at index 0. No event loop runs in
    // between: adding has to finish within the click.
    ASSERT_EQ(selection->deviceCount(), 1u);
    const auto added = selection->deviceAtIndex(0);
    EXPECT_EQ(added->uri(), "socket://127.0.0.1/?bidi");
    EXPECT_EQ(added->model(), "QX90");
    EXPECT_EQ(added->serialNumber(), "SIMQX90000001");
    // 2 is kWZTConnectionTypeNetwork.
    EXPECT_EQ(added->connectionType(), 2);
    EXPECT_EQ(window.deviceList()->topLevelItemCount(), 0);
    EXPECT_TRUE(window.listedDevices().empty());

    window.closeButton()->click();
    EXPECT_FALSE(window.isDiscovering());
    EXPECT_FALSE(window.window()->isVisible());

    // Open again: the device the list holds now is found but not offered.
    window.showWindow();
    // That nothing appears cannot be waited for as a condition, so the loop runs for a fixed time
    // before the list is checked.
    platform::gui::testing::spinFor(2.0);
    EXPECT_EQ(window.deviceList()->topLevelItemCount(), 0);
    window.close();
}

TEST_F(DiscoveryWindow, APrinterThatGoesLeavesTheListAndEscapeStopsTheSearch) {
    // At full speed a round takes 10 s; 10 times 0.02 is 0.2. Declared before the window, so the
    // scale holds until the window is gone.
    platform::TestClock::ScopedScale fast(0.02);  // rounds every 0.2 s, so a loss shows soon
    WZTDiscoveryWindowController window(selection, factory());
    window.showWindow();
    ASSERT_TRUE(waitUntil([&] { return window.listedDevices().size() == 1; }, kBound));
    printer.stop();
    ASSERT_TRUE(waitUntil([&] { return window.deviceList()->topLevelItemCount() == 0; }, kBound));
    EXPECT_TRUE(window.listedDevices().empty());
    // With the last printer gone the text returns to the searching message and does not count zero
    // printers.
    EXPECT_EQ(window.statusField()->text().toStdString(), "Searching for printers…");
    EXPECT_EQ(selection->deviceCount(), 0u);

    // sendEvent() delivers before it returns and does not take ownership, so the event can live on
    // the stack and the results can be checked at once.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(window.window(), &escape);
    EXPECT_FALSE(window.isDiscovering());
    EXPECT_TRUE(window.statusField()->text().isEmpty());
}

TEST_F(DiscoveryWindow, TheSelectionIsGivenItsDiscoveryWindow) {
    auto window = WZTDiscoveryWindowController::installInDeviceSelection(selection);
    // The cast compares the pointers as the same interface type; the interface part of an object
    // may lie at another address than the object itself.
    EXPECT_EQ(selection->discoveryWindowController().get(),
              static_cast<WZTDeviceSelectionWindowControllerProtocol*>(window.get()));
    EXPECT_FALSE(window->isDiscovering());
    // The window works on the selection and the selection holds the window, so the link is undone
    // before either is released.
    selection->setDiscoveryWindowController(nullptr);
}
