// labels: gui
// GCC 12 takes the moves of platform::Value's variant, inlined here, for reads of its storage.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The validation of the chosen device against the simulated QX90 in the test process: the
// address, direct-print and adapter checks, the password and availability, the cached
// connection and the continue code; cancelling; and the socket URI's sound form.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "PrintPort.h"
#include "SimulatedDevice.h"
#include "WZTDeviceDiscoverySearchAssistantTaskController.h"
#include "WZTWayfinderSHCTaskControllerProxy.h"
#include "platform/foundation/ClassRegistry.h"
#include "WayfinderBundle.h"
#include "WayfinderTestSupport.h"
#include "common-lib/WZTAssistantController.h"
#include "common-lib/WZTAssistantWorkflowManager.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTLocalization.h"
#include "common-lib/WZTTransport.h"
#include "core/services/ADMServiceInfoImp.h"
#include "common-lib/WZTDeviceInfo.h"
#include "device-model/ADMCoreFactory.h"
#include "device-model/ADMStatus.h"
#include "device-model/ADMStatusFactory.h"
#include "platform/gui/Alert.h"
#include "platform/gui/testing/EventWait.h"
#include "platform/gui/testing/Screenshot.h"

using platform::gui::testing::spinFor;
using platform::gui::testing::waitUntil;
using Step = WZTDeviceDiscoverySearchAssistantTaskController;

namespace {

// Runs the search step's validation of a chosen printer and checks how each run finishes. A test
// shapes the simulated device with commands, hands a record of it to the step and spins the event
// loop until no stage is in flight. The outcome is then read from the alert shown, the transport
// cached in the assistant and the code returned by the continue block. Runs that share one step
// must first drop the cached object and reset that block, or the last run's result would pass for
// the new one. The proxy test goes on to use the cached connection.
const std::string kFixed(kWZTQzDeviceFixedIPAddress);

std::string text(std::string_view key) { return com_orvane_ch_localizedStringForKey(key, ""); }

// The simulator with its print port, so the printer connection made at the end finds the
// printer at once; its record as discovery gives it, over IP or USB.
struct Printer {
    devicetest::SimulatedDevice device;
    // Built from the device's state, so it must stay declared after the device; it is then also
    // destroyed before it.
    simprinter::PrintPort port{device.state(), std::filesystem::temp_directory_path().string()};
    Printer() {
        platform::Error error;
        // Port 0 lets the system pick a free port, so a case's own printer can run beside the
        // fixture's. The chosen number is read back in record().
        EXPECT_TRUE(port.start("127.0.0.1", 0, &error)) << error.localizedDescription();
    }
    ~Printer() { port.stop(); }
    // The type goes into both the URI and the connectionType entry, which have to agree. A USB
    // record still carries the loopback address and ports, so the simulator can answer for it.
    std::shared_ptr<ADMServiceInfo> record(const std::string& type = "IP") const {
        const std::string http = std::to_string(device.httpPort());
        const std::string print = std::to_string(port.port());
        platform::Dictionary params{{"IPAddress", "127.0.0.1"}, {"HTTPPort", http}, {"IPPort", print},
                                    {"SerialNumber", "SIMQX90000001"}};
        platform::Dictionary spec{{"URI", "simprinter://QzKPW/v=1&connectionType=" + type +
                                              "&IPAddress=127.0.0.1&IPPort=" + print + "&HTTPPort=" + http},
                                  {"connectionType", type},
                                  {"modelName", "QX90"},
                                  {"params", params}};
        return ADMServiceInfo::serviceInfoWithSpec(spec);
    }
};
// Reads the plug-in's own string table, while text() uses the common lookup. The alerts draw on
// both, so a check has to use the matching one: DeviceCommunicationError comes from here,
// DeviceIsConnectedViaAccessPointMessage from text().
std::string WayfinderTextForTests(std::string_view key) { return WayfinderLocalizedString(key); }

class Validation : public ::testing::Test {
protected:
    void SetUp() override {
        assistant = WZTAssistantController::create();
        step = std::make_shared<Step>();
        // False keeps the Wi-Fi scan out of these tests.
        ASSERT_TRUE(step->initWithPrinterConnection(nullptr, false));
        step->joinAssistantWithController(assistant, nullptr);
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(step->taskView());
        window->resize(640, 420);
        window->show();
    }
    void TearDown() override {
        // A validation still in flight is ended first, so that none of its callbacks comes in
        // while the alert and the window are being closed.
        step->cancelDeviceValidation();
        dismissAlert();
        window.reset();
    }
    // The simulator's record with the address list the case names.
    std::shared_ptr<ADMServiceInfo> recordWith(const std::vector<std::string>& addresses) {
        auto service = printer.record();
        auto imp = std::dynamic_pointer_cast<ADMServiceInfoImp>(service);
        platform::Dictionary params = imp->connectionParams().value_or(platform::Dictionary{});
        platform::Array list;
        for (const auto& a : addresses) list.push_back(a);
        params.set(std::string(kAllIPAddressesParam), list);
        imp->setConnectionParams(params);
        return service;
    }
    // Runs the validation from step 1 until it ends (no step in flight).
    void validate(const std::shared_ptr<ADMServiceInfo>& service) {
        step->startConnectionValidationWithServiceInfo(service);
        // None is also the state behind an open alert, so this returns when the step asks the user
        // something, too. A failed assertion leaves only this helper, not the calling test.
        ASSERT_TRUE(waitUntil([&] { return step->validationKind() == Step::ValidationKind::None; }, 20));
        spinFor(0.05);
    }
    // The continue code the step left, 0 when it stayed.
    int code() {
        const auto& block = assistant->assistantWorkflowManager()->continueBlock();
        // A missing block counts as 0, the same as staying on the step. The tests expect -1 or 1
        // once the step lets the assistant move on.
        return block ? block() : 0;
    }
    std::shared_ptr<WZTTransport> cached() {
        return assistant->cachedObjectAs<WZTTransport>(kWZTResultPrinterConnectionCacheKey);
    }
    QString alertText() {
        QString all;
        // With no alert the text stays empty, so a contains check on it fails instead of reaching
        // through a null pointer.
        if (auto* alert = step->shownAlert()) all = alert->messageText() + "\n" + alert->informativeText();
        return all;
    }
    QStringList alertButtons() {
        QStringList titles;
        if (auto* alert = step->shownAlert())
            for (auto* b : alert->panel()->findChildren<QPushButton*>()) titles << b->text();
        return titles;
    }
    void dismissAlert(int index = 0) {
        // Does nothing without an alert, so callers need not check first. An index past the last
        // button clicks nothing.
        if (auto* alert = step->shownAlert()) {
            auto buttons = alert->panel()->findChildren<QPushButton*>();
            if (index < buttons.size()) buttons[index]->click();
            // Lets what the click set off run before the caller looks at the result.
            spinFor(0.05);
        }
    }

    // Must precede device, which is a reference into it; being first, it also outlives the step
    // and the window.
    Printer printer;
    devicetest::SimulatedDevice& device = printer.device;
    std::shared_ptr<WZTAssistantController> assistant;
    std::shared_ptr<Step> step;
    std::unique_ptr<QWidget> window;
};

TEST_F(Validation, AddressAndAdapterTable) {
    enum Ending { MovesOn, AccessPointAlert, ProbableAlert, ErrorAlert };
    // The adapter rows use the fixed address alone and build on one another. Removing eth0 gives
    // AccessPointAlert; also connecting wlan0 gives MovesOn; setting wlan1's state to 0 on top of
    // that gives ProbableAlert. The two availability rows use an ordinary address, which keeps the
    // adapter question out of them.
    struct Case {
        const char* what;
        std::vector<std::string> addresses;
        std::vector<std::vector<std::string>> commands;
        Ending ending;
    } cases[] = {
        {"no fixed address", {"127.0.0.1"}, {}, MovesOn},
        {"fixed and IPv4", {kFixed, "10.0.0.5"}, {}, MovesOn},
        {"fixed alone, Ethernet connected", {kFixed}, {}, MovesOn},
        {"fixed and IPv6", {kFixed, "fe80::5"}, {}, MovesOn},
        {"direct print enabled", {kFixed}, {{"set", "Configuration/features/DirectPrint/isEnabled", "true"}}, MovesOn},
        {"two wireless, first not connected", {kFixed}, {{"remove", "Configuration/adapters/eth0"}}, AccessPointAlert},
        {"two wireless, second unknown: its information says associated", {kFixed},
         {{"remove", "Configuration/adapters/eth0"}, {"set", "Configuration/adapters/wlan0/connected", "true"}}, MovesOn},
        {"two wireless, second unknown and not associated", {kFixed},
         {{"remove", "Configuration/adapters/eth0"}, {"set", "Configuration/adapters/wlan0/connected", "true"},
          {"set", "Configuration/adapters/wlan1/state/0", "0"}},
         ProbableAlert},
        {"two wireless, second not connected", {kFixed},
         {{"set", "Configuration/adapters/eth0/connected", "false"},
          {"add", "Configuration/adapters/wlan1/connected", "x=1"}},
         MovesOn},
        {"three wireless", {kFixed},
         {{"set", "Configuration/adapters/eth0/connected", "false"},
          {"add", "Configuration/adapters/wlan2", "type=wifi-embedded", "connected=true"}},
         ProbableAlert},
        {"protected and unavailable", {"127.0.0.1"},
         {{"set", "Device/adminPasswordSet", "true"}, {"set", "Device/available", "false"}}, MovesOn},
        {"unprotected and unavailable", {"127.0.0.1"}, {{"set", "Device/available", "false"}}, ErrorAlert},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new simulator for each case, so the settings made by one row's commands do not reach
        // the next.
        Printer fresh;
        for (const auto& cmd : c.commands) {
            // The x=1 in the table is a marker for this loop: the row's add never reaches the
            // device as written but becomes a set of wlan1's connected value to false.
            if (cmd.size() == 3 && cmd[0] == "add" && cmd[2] == "x=1") {
                fresh.device.apply({"set", "Configuration/adapters/wlan1/connected", "false"});
                continue;
            }
            fresh.device.apply(cmd);
        }
        // The step and the assistant are shared by all cases. Without these two resets a transport
        // or a -1 left by the previous case would satisfy or break the checks of this one.
        assistant->removeCachedObjectForKey(kWZTResultPrinterConnectionCacheKey);
        step->setInitialContinueBlock();
        auto service = fresh.record();
        auto imp = std::dynamic_pointer_cast<ADMServiceInfoImp>(service);
        platform::Dictionary params = imp->connectionParams().value_or(platform::Dictionary{});
        platform::Array list;
        for (const auto& a : c.addresses) list.push_back(a);
        params.set(std::string(kAllIPAddressesParam), list);
        imp->setConnectionParams(params);
        step->startConnectionValidationWithServiceInfo(service);
        ASSERT_TRUE(waitUntil([&] { return step->validationKind() == Step::ValidationKind::None; }, 20));
        spinFor(0.05);
        // The row is recognised by its text, so renaming it in the table means changing it here as
        // well.
        const bool protectedCase = std::string(c.what) == "protected and unavailable";
        switch (c.ending) {
        case MovesOn:
            // Both availability rows make the device unavailable. With a password set, the user is
            // asked first and Continue moves on; without one, the run ends in the error alert.
            if (protectedCase) {
                // The password alert comes first; its Continue moves on.
                ASSERT_TRUE(step->shownAlert());
                EXPECT_TRUE(alertText().contains(QString::fromStdString(WayfinderTextForTests("AdminPasswordIsSetOnDeviceTitle"))));
                EXPECT_EQ(alertButtons().size(), 2);
                dismissAlert(0);
                // The kind is already None while the alert is open, so waiting for it alone could
                // return before Continue has had its effect; the cached transport marks the real
                // end.
                ASSERT_TRUE(waitUntil([&] { return step->validationKind() == Step::ValidationKind::None && cached(); }, 20));
                spinFor(0.05);
            }
            EXPECT_FALSE(step->shownAlert()) << alertText().toStdString();
            EXPECT_TRUE(cached());
            // The code -1 goes with a cached transport: the step has finished and lets the
            // assistant go on.
            EXPECT_EQ(code(), -1);
            break;
        case AccessPointAlert:
            EXPECT_TRUE(alertText().contains(QString::fromStdString(text("DeviceIsConnectedViaAccessPointMessage"))))
                << alertText().toStdString();
            EXPECT_FALSE(cached());
            // Still the result of the reset continue block, since the alert keeps the user on this
            // step.
            EXPECT_EQ(code(), 0);
            break;
        case ProbableAlert:
            EXPECT_TRUE(alertText().contains(QString::fromStdString(text("DeviceIsProbablyConnectedViaAccessPointMessage"))))
                << alertText().toStdString();
            EXPECT_FALSE(cached());
            break;
        case ErrorAlert:
            EXPECT_TRUE(alertText().contains(QString::fromStdString(WayfinderTextForTests("DeviceCommunicationError"))))
                << alertText().toStdString();
            EXPECT_FALSE(cached());
            EXPECT_EQ(code(), 0);
            break;
        }
        // An alert ends the panel; moving on leaves it to the assistant's leaving the step.
        if (c.ending != MovesOn) {
            EXPECT_FALSE(step->didStartNavigationProgressPanel());
        }
        dismissAlert();
    }
}

TEST_F(Validation, AProbableAccessPointContinuesToThePassword) {
    // With eth0 not connected and wlan2 added, this is the table's three-wireless case, which the
    // step cannot settle by itself and so puts to the user.
    device.apply({"set", "Configuration/adapters/eth0/connected", "false"});
    device.apply({"add", "Configuration/adapters/wlan2", "type=wifi-embedded", "connected=true"});
    validate(recordWith({kFixed}));
    ASSERT_TRUE(step->shownAlert());
    EXPECT_EQ(alertButtons().size(), 2);
    dismissAlert(0);  // Continue, the first button
    // Waits for the transport and not for the kind, which was None all the while the alert was
    // open.
    ASSERT_TRUE(waitUntil([&] { return cached() != nullptr; }, 20));
    spinFor(0.05);
    EXPECT_EQ(code(), -1);
}

TEST_F(Validation, CancelOnThePanelLeavesNoLateCallbackActing) {
    device.apply({"stall", "on"});  // the device answers nothing while the test cancels
    // Called directly and not through validate(), which would wait for an end that the stalled
    // device cannot bring.
    step->startConnectionValidationWithServiceInfo(recordWith({kFixed}));
    EXPECT_EQ(step->validationKind(), Step::ValidationKind::Configuration);
    EXPECT_TRUE(step->didStartNavigationProgressPanel());
    step->cancelDeviceValidation();
    EXPECT_EQ(step->validationKind(), Step::ValidationKind::None);
    // Released only after the cancel, so the answer to the abandoned read can arrive during the
    // spin.
    device.apply({"stall", "off"});
    spinFor(1.0);
    EXPECT_FALSE(step->shownAlert());
    EXPECT_FALSE(cached());
    // A password check cancelled while it runs caches nothing either.
    step->startAdminPasswordOperationWithServiceInfo(recordWith({"127.0.0.1"}));
    // Shows that the check was really in flight; otherwise the cancel would have nothing to stop
    // and the test would prove nothing.
    EXPECT_EQ(step->validationKind(), Step::ValidationKind::Operation);
    step->cancelDeviceValidation();
    spinFor(1.0);
    EXPECT_FALSE(cached());
    EXPECT_FALSE(step->shownAlert());
}

// A wireless-setup step of the tests, as the Skyhitch stand-in makes them.
class NextStep : public WZTTaskController {};

}  // namespace

// The test below makes the step by name through taskWithClassName, which relies on this
// registration.
PLATFORM_REGISTER_CLASS(NextStep, "WZTTaskController");

namespace {

TEST_F(Validation, TheNextProxyStepIsMadeForTheValidatedConnection) {
    auto wrapped = WZTTaskController::taskWithClassName("NextStep", nullptr);
    ASSERT_TRUE(wrapped);
    wrapped->joinAssistantWithController(assistant, nullptr);
    auto proxy = WZTWayfinderSHCTaskControllerProxy::initWithSubtaskController(wrapped);
    // Asked for its view too early on purpose: with nothing cached there is no connection to make
    // a controller for, and this first call must not settle the matter for good.
    proxy->taskView();
    EXPECT_FALSE(proxy->connectionTaskController());
    validate(recordWith({"127.0.0.1"}));
    auto connection = cached();
    ASSERT_TRUE(connection);
    // The second request has to look at the cache again and now make the controller.
    proxy->taskView();
    ASSERT_TRUE(proxy->connectionTaskController());
    // Compares pointers: the controller must hold the very transport that the validation cached.
    EXPECT_EQ(proxy->connectionTaskController()->printerConnection(), connection);
}

// The simulator reached as a USB printer: the universal URI names the connection type.
TEST_F(Validation, UsbCodesFromEthernetAndTheWirelessFeature) {
    // The expected code is -1 when Ethernet is connected, or when wireless is supported but
    // switched off. It is 1 when there is no Ethernet and wireless is on, or when Ethernet is not
    // connected and wireless is not supported.
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> commands;
        int code;
    } cases[] = {
        {"Ethernet connected", {}, -1},
        {"no Ethernet, wireless supported and off", {{"remove", "Configuration/adapters/eth0"},
                                                     {"set", "Configuration/features/Wireless/isEnabled", "false"}}, -1},
        {"no Ethernet, wireless on", {{"remove", "Configuration/adapters/eth0"}}, 1},
        {"Ethernet not connected, wireless not supported", {{"set", "Configuration/adapters/eth0/connected", "false"},
                                                            {"set", "Configuration/features/Wireless/isSupported", "false"}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Printer fresh;
        for (const auto& cmd : c.commands) fresh.device.apply(cmd);
        assistant->removeCachedObjectForKey(kWZTResultPrinterConnectionCacheKey);
        step->setInitialContinueBlock();
        auto service = fresh.record("USB");
        ASSERT_TRUE(service);
        // Makes sure the type survived the making of the record; as an IP record the cases would
        // test another path.
        ASSERT_EQ(service->connectionType(), std::string("USB"));
        step->startConnectionValidationWithServiceInfo(service);
        // Takes an outcome as well as an idle step, so a moment of None between two stages does
        // not end the wait.
        ASSERT_TRUE(waitUntil([&] { return step->validationKind() == Step::ValidationKind::None && (cached() || step->shownAlert()); }, 30));
        // The transport can be cached while a later stage is still to run, so the step has to be
        // idle once more.
        ASSERT_TRUE(waitUntil([&] { return step->validationKind() == Step::ValidationKind::None; }, 30));
        spinFor(0.1);
        // The code stays 0 until the step has decided, and both results expected here differ from
        // 0, so this is the wait that settles the case.
        ASSERT_TRUE(waitUntil([&] { return step->validationKind() == Step::ValidationKind::None && code() != 0; }, 30))
            << (step->shownAlert() ? alertText().toStdString() : "no alert");
        EXPECT_FALSE(step->shownAlert()) << alertText().toStdString();
        EXPECT_TRUE(cached());
        EXPECT_EQ(code(), c.code);
        dismissAlert();
    }
}

TEST(SocketURI, OnlyNumericHostsInTheirURIForm) {
    // Only a bare numeric address yields a URI. IPv6 is put in brackets and the percent sign
    // before its zone is written as %25, so fe80::1%lo becomes [fe80::1%25lo]. A host name, a
    // port, a path, a user part or an empty text gives the empty string.
    struct Case {
        const char* address;
        const char* uri;
    } cases[] = {
        {"192.0.2.7", "socket://192.0.2.7/"},
        {"2001:db8::5", "socket://[2001:db8::5]/"},
        {"fe80::1%lo", "socket://[fe80::1%25lo]/"},
        {"1.2.3.4/x", ""},
        {"a@b", ""},
        {"printer.local", ""},
        {"", ""},
        {"192.0.2.7:9100", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Step::socketURIForAddress(c.address), c.uri) << c.address;
}

TEST_F(Validation, AnUnmakeableRecordStopsThePanelWithTheErrorAlert) {
    auto service = wayfindertest::record({"socket://desk.local:9100/?bidi", "IP", "QX90", "Desk", {"192.0.2.1"}});
    auto imp = std::dynamic_pointer_cast<ADMServiceInfoImp>(service);
    platform::Dictionary params = imp->connectionParams().value_or(platform::Dictionary{});
    // The record is made with a proper address list, and only this entry is spoiled afterwards. It
    // is no numeric host, so socketURIForAddress gives an empty string for it and there is nothing
    // to resolve.
    params.set(std::string(kIPAddressParam), "1.2.3.4/x");
    imp->setConnectionParams(params);
    auto info = WZTDeviceDiscoveryInfo::discoveryInfoWithServiceInfo(service);
    ASSERT_TRUE(info);
    // The failure comes within this call: 0 keeps the user on the step, and the alert is already
    // up below without any spinning.
    EXPECT_EQ(step->startConnectionValidationWithDiscoveryInfo(info), 0);
    // The record counts as resolved even though no new one could be made from it.
    EXPECT_TRUE(Step::isMarkedResolved(service));
    // The panel has to be gone by the time the alert is shown.
    EXPECT_FALSE(step->didStartNavigationProgressPanel());
    ASSERT_TRUE(step->shownAlert());
    EXPECT_TRUE(alertText().contains(QString::fromStdString(WayfinderTextForTests("DeviceCommunicationErrorText"))));
    EXPECT_EQ(step->validationKind(), Step::ValidationKind::None);
    EXPECT_TRUE(platform::gui::testing::Screenshot::write(window.get(), "docs/images/wayfinder-validation-error.png"));
}

}  // namespace
