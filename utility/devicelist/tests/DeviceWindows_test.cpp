// labels: gui
// The device list's windows: the common library's address sheet adds a typed printer to the
// Printers group, and its discovery window is installed in the selection and shown.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "common-lib/WZTDeviceSelection.h"
#include "common-lib/WZTDeviceSelectionWindowControllerProtocol.h"
#include "common-lib/WZTDiscoveryWindowController.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/gui/SheetHost.h"
#include "platform/gui/testing/EventWait.h"
#include "platform/printing/PrintSystem.h"
#include "utility/devicelist/WZTDeviceSelectionDataSource.h"
#include "utility/views/WZTUtilityResources.h"

using platform::gui::testing::waitUntil;

namespace {

// The fixture builds the real device list model over a real selection, with a fake print system
// and a temporary configuration directory around them. Tests open windows through the model's UI
// services, drive the widgets directly, and read the outcome from the tree or from the selection's
// window controllers. The results arrive through the event loop, so the steps between are waits on
// a condition.
class DeviceWindows : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the trailing X's, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/device windows test XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        home = pattern;
        ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        utility::setResourceBundle(nullptr);
        platform::printing::setCurrentPrintSystem(std::make_shared<platform::printing::FakePrintSystem>());
        selection = WZTDeviceSelection::selectionWithDefaultsDomain("com.orvane.utility.devicewindowstest.selection");
        WZTDeviceSelectionDataSource::Configuration c;
        c.deviceSelection = selection;
        c.defaults = std::make_shared<platform::UserDefaults>("com.orvane.utility.devicewindowstest");
        model = std::make_unique<WZTDeviceSelectionDataSource>(std::move(c));
        window.resize(400, 300);
        window.show();
        // Activation completes through events, so the request alone is not enough. The address
        // sheet is later looked up on this window's host, hence the wait until it really is the
        // active one.
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &window; }));
    }
    void TearDown() override {
        // The model goes first, while the selection and the print system it works with are still
        // in place. The selection then drops both window controllers before the fixture's own
        // window is destroyed.
        model.reset();
        selection->setDiscoveryWindowController(nullptr);
        selection->setManualAddWindowController(nullptr);
        platform::printing::setCurrentPrintSystem(nullptr);
        std::filesystem::remove_all(home);
    }

    std::filesystem::path home;
    std::shared_ptr<WZTDeviceSelection> selection;
    std::unique_ptr<WZTDeviceSelectionDataSource> model;
    QWidget window;
};

TEST_F(DeviceWindows, ATypedAddressBecomesAPrintersRow) {
    model->UIServices().showAddDeviceUI();
    ASSERT_TRUE(selection->manualAddWindowController());
    auto* host = platform::gui::SheetHost::forWindow(&window);
    ASSERT_TRUE(waitUntil([&] { return host->hasAttachedSheet(); }));
    QDialog* sheet = host->attachedSheet();
    auto* address = sheet->findChild<QLineEdit*>();
    ASSERT_TRUE(address);
    QPushButton* ok = nullptr;
    // The confirming button is recognised by being the default one, which keeps the test
    // independent of its label.
    for (auto* button : sheet->findChildren<QPushButton*>())
        if (button->isDefault()) ok = button;
    ASSERT_TRUE(ok);
    address->setText("10.0.0.42");
    ok->click();
    ASSERT_TRUE(waitUntil([&] { return model->printersGroupItem()->numberOfItems() == 1; }));
    EXPECT_EQ(model->printersGroupItem()->itemAtIndex(0)->deviceInfo()->uri(), "socket://10.0.0.42");
    // The fake print system has no queue for this address, which is what makes the row removable.
    EXPECT_TRUE(model->canRemoveItem(model->printersGroupItem()->itemAtIndex(0)));
    EXPECT_FALSE(host->hasAttachedSheet());

    // Again, then cancelled: nothing more is added; the same window serves every use.
    auto first = selection->manualAddWindowController();
    model->UIServices().showAddDeviceUI();
    EXPECT_EQ(selection->manualAddWindowController(), first);
    ASSERT_TRUE(waitUntil([&] { return host->hasAttachedSheet(); }));
    host->attachedSheet()->reject();
    ASSERT_TRUE(waitUntil([&] { return !host->hasAttachedSheet(); }));
    EXPECT_EQ(model->printersGroupItem()->numberOfItems(), 1u);
}

TEST_F(DeviceWindows, TheDiscoveryWindowIsTheLibrarys) {
    model->UIServices().showDiscoveryUI();
    // The cast fails unless the installed controller is the library's own class, so another
    // implementation of the protocol would not pass.
    auto installed = std::dynamic_pointer_cast<WZTDiscoveryWindowController>(selection->discoveryWindowController());
    ASSERT_TRUE(installed);
    // The window pointer is tested before its visibility, so a window that does not exist yet just
    // keeps the wait going.
    ASSERT_TRUE(waitUntil([&] { return installed->window() && installed->window()->isVisible(); }));
    installed->close();
    ASSERT_TRUE(waitUntil([&] { return !installed->window()->isVisible(); }));
    // Shown again: the same window.
    model->UIServices().showDiscoveryUI();
    EXPECT_EQ(selection->discoveryWindowController(), installed);
    installed->close();
}

}  // namespace
