// labels: concurrency
// Cancelling the validation during each of its asynchronous steps, and deselecting the row
// while the panel is up, leave no later callback acting: nothing is cached, no alert shows and
// the step holds nothing. Runs under ThreadSanitizer too.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // GCC 12 and platform::Value's variant, inlined
#include <gtest/gtest.h>

#include <QVBoxLayout>

#include "SimulatedDevice.h"
#include "WZTDeviceDiscoverySearchAssistantTaskController.h"
#include "WayfinderTestSupport.h"
#include "common-lib/WZTAssistantController.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTTransport.h"
#include "core/services/ADMServiceInfoImp.h"
#include "device-model/ADMConfigureFactory.h"
#include "platform/foundation/TestClock.h"
#include "platform/gui/testing/EventWait.h"

using platform::gui::testing::spinFor;
using platform::gui::testing::waitUntil;
using Step = WZTDeviceDiscoverySearchAssistantTaskController;

namespace {

// Interrupts a device validation at one asynchronous stage after another and checks that the step
// stays idle afterwards. Each test enters a stage through one of the step's start or continue
// methods, cancels it directly or by deselecting the row, and ends in expectNothingActs, which
// runs the event loop before looking. Where a device read is under test, the simulator is stalled
// before the start and released after the cancel, so the held answer can still arrive late. This
// helper swaps the address list of a record in place and returns the same record.
std::shared_ptr<ADMServiceInfo> withAddresses(std::shared_ptr<ADMServiceInfo> service, std::vector<std::string> list) {
    auto imp = std::dynamic_pointer_cast<ADMServiceInfoImp>(service);
    // This is a copy that keeps the other parameters; the change reaches the record only through
    // setConnectionParams below.
    platform::Dictionary params = imp->connectionParams().value_or(platform::Dictionary{});
    platform::Array addresses;
    for (auto& a : list) addresses.push_back(std::move(a));
    params.set(std::string(kAllIPAddressesParam), addresses);
    imp->setConnectionParams(params);
    return service;
}

class Ordering : public ::testing::Test {
protected:
    void SetUp() override {
        assistant = WZTAssistantController::create();
        step = std::make_shared<Step>();
        ASSERT_TRUE(step->initWithPrinterConnection(nullptr, false));
        step->joinAssistantWithController(assistant, nullptr);
        window = std::make_unique<QWidget>();
        (new QVBoxLayout(window.get()))->addWidget(step->taskView());
        window->show();
    }
    void expectNothingActs() {
        // Late callbacks need a running event loop to arrive; checked at once, the expectations
        // would hold even if one was still on its way. The time also covers the re-resolution that
        // gives up after 1 s.
        spinFor(1.5);
        EXPECT_EQ(step->validationKind(), Step::ValidationKind::None);
        EXPECT_FALSE(step->shownAlert());
        EXPECT_FALSE(assistant->cachedObjectAs<WZTTransport>(kWZTResultPrinterConnectionCacheKey));
    }
    // Declared first and so destroyed last: the window with the step's view goes first, then the
    // step, while the device is still there.
    devicetest::SimulatedDevice device;
    std::shared_ptr<WZTAssistantController> assistant;
    std::shared_ptr<Step> step;
    std::unique_ptr<QWidget> window;
};

TEST_F(Ordering, CancelDuringTheFeatureRead) {
    device.apply({"stall", "on"});
    // With the fixed address as the only one, the validation has to ask the device for its
    // features, which the stall holds up.
    step->startConnectionValidationWithServiceInfo(withAddresses(device.record(), {std::string(kWZTQzDeviceFixedIPAddress)}));
    ASSERT_EQ(step->validationKind(), Step::ValidationKind::Configuration);
    step->cancelDeviceValidation();
    device.apply({"stall", "off"});
    expectNothingActs();
}

TEST_F(Ordering, CancelDuringTheAdapterRead) {
    device.apply({"stall", "on"});
    // Enters behind the feature read with a ready-made DirectPrint setting, so it is the adapter
    // read that the stall holds up.
    step->continueConnectionValidationWithServiceInfo(device.record(), IDMFeatureSettings("DirectPrint", true, false));
    ASSERT_EQ(step->validationKind(), Step::ValidationKind::IOManagement);
    step->cancelDeviceValidation();
    device.apply({"stall", "off"});
    expectNothingActs();
}

TEST_F(Ordering, CancelDuringThePasswordCheckAndTheConnection) {
    // Both stages report Operation, so each is entered through its own method. The same step
    // serves both rounds, which also shows that a cancelled step can start again.
    for (int which = 0; which < 2; ++which) {
        if (which == 0) step->startAdminPasswordOperationWithServiceInfo(device.record());
        else step->continueAfterAdminPasswordOperationWithServiceInfo(device.record());
        ASSERT_EQ(step->validationKind(), Step::ValidationKind::Operation);
        // Follows the start with no turn of the event loop in between, so no stall is needed here.
        step->cancelDeviceValidation();
        expectNothingActs();
    }
}

TEST_F(Ordering, CancelDuringTheReResolution) {
    platform::TestClock::ScopedScale scale(0.05);  // the 20 s resolution gives up in 1 s
    auto row = WZTDeviceDiscoveryInfo::discoveryInfoWithServiceInfo(
        wayfindertest::record({"socket://desk.local:9100/?bidi", "IP", "QX90", "Desk", {"127.0.0.1"}}));
    ASSERT_TRUE(row);
    auto best = std::dynamic_pointer_cast<ADMServiceInfoImp>(row->bestServiceInfo());
    platform::Dictionary params = best->connectionParams().value_or(platform::Dictionary{});
    // A numeric address lets the step go on to Resolving; a text that is not one would end in the
    // error alert straight away.
    params.set(std::string(kIPAddressParam), "127.0.0.1");
    best->setConnectionParams(params);
    // The return value 0 means that the step stays where it is; the outcome would come later.
    EXPECT_EQ(step->startConnectionValidationWithDiscoveryInfo(row), 0);
    ASSERT_EQ(step->validationKind(), Step::ValidationKind::Resolving);
    step->cancelDeviceValidation();
    expectNothingActs();
}

TEST_F(Ordering, DeselectingTheRowCancelsWhileThePanelIsUp) {
    step->didFindService(device.record());
    // Both conditions are needed: the count is also 0 before any work has begun, and selecting row
    // 0 needs a row.
    ASSERT_TRUE(waitUntil([&] { return step->serviceInfosBeingResolvedCount() == 0 && !step->discoveryInfos().empty(); }, 20));
    step->selectRow(0);
    device.apply({"stall", "on"});
    step->startConnectionValidationWithServiceInfo(withAddresses(device.record(), {std::string(kWZTQzDeviceFixedIPAddress)}));
    ASSERT_TRUE(step->didStartNavigationProgressPanel());
    step->selectRow(-1);
    // Checked without spinning: deselecting has to cancel within the call itself.
    EXPECT_FALSE(step->didStartNavigationProgressPanel());
    EXPECT_EQ(step->validationKind(), Step::ValidationKind::None);
    device.apply({"stall", "off"});
    expectNothingActs();
}

}  // namespace
