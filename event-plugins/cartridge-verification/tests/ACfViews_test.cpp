// labels: gui
// The cartridge-verification views offscreen: the view each ACf status chooses, buttons and
// texts of the final answers, the supply description, links, store notices, the store-error
// alert with its recovery, closing through the host; screenshots of the three views.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>

#include "ACfRootViewController.h"
#include "QzACfEvent.h"
#include "common-lib/KVRTextViewWithLinks.h"
#include "event-store/QzESErrors.h"
#include "event-store/QzEventSource.h"
#include "event-store/QzEventStoreConstants.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/gui/Alert.h"
#include "platform/gui/testing/Screenshot.h"

namespace {

// The bundle is opened on the first call and the same shared pointer is handed to each later
// caller, so the tests share one open bundle. A null result would stop a test at the assertion in
// SetUp rather than in the middle of its checks.
std::shared_ptr<platform::Bundle> resources() {
    static auto bundle = platform::Bundle::open(ACF_RESOURCE_BUNDLE);
    return bundle;
}

// Builds an event in memory without adding it to a store. Status -1 leaves the status key out
// altogether instead of storing -1, so that value tests the missing key; another value, -2
// included, is stored as a 64-bit number. The colours go in as an array because one event can name
// several supplies.
std::shared_ptr<QzEvent> event(int status, const std::vector<std::string>& colours = {"Black"}) {
    auto e = std::make_shared<QzEvent>();
    e->setClassID(QzDE_SupplyCounterfeit);
    auto source = std::make_shared<QzEventSource>();
    source->setIdentifier("SIMQX90000001");
    source->setName("QX90");
    e->setSource(source);
    platform::Array a;
    for (const auto& c : colours) a.push_back(platform::Value(c));
    e->setValue(platform::Value(a), QzDeviceMonitoringSupplyColorNameKey);
    if (status != -1) e->additionalInfo().set(std::string(kACfStatusKey), platform::Value(static_cast<long long>(status)));
    return e;
}

// Stands in for the window that holds the views: it notes the ids it is asked to close and counts
// the requests for the supplies page, so a test can check both without opening anything.
class RecordingHost final : public ACfViewControllerDelegate {
public:
    std::vector<std::string> closed;
    int supplyPages = 0;
    void closeACfEventWithID(const std::string& id) override { closed.push_back(id); }
    bool launchBrevoSupplyURL() override {
        ++supplyPages;
        return true;
    }
};

// The controllers are steered through static hooks shared by the whole process, so SetUp installs
// them before the root exists and TearDown takes them out again. A hook left behind would leak
// into the next test.
class Views : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(resources());
        // No device behind the events: no record, so no device is asked.
        QzACfStateAcknowledgement::setServiceInfoFinder([](const std::string&, const std::string&) { return nullptr; });
        saved.clear();
        // Replaces the real save: the status goes straight onto the event and into the saved list,
        // and true reports success. No store notice is posted, so a view is not replaced as a
        // result of its own answer here. The lambda holds the fixture's address and must not
        // outlive it.
        ACfViewController::setStatusSaverForTesting([this](QzEvent& e, int status, platform::Error*) {
            e.additionalInfo().set(std::string(kACfStatusKey), platform::Value(static_cast<long long>(status)));
            saved.push_back(status);
            return true;
        });
        root = ACfRootViewController::create(resources());
        root->setHostDelegate(host);
        root->view()->resize(460, 320);
    }
    // Also clears the alert hooks, which just one test sets. Doing it here covers a test that
    // leaves early on a failed ASSERT, whose alert lambda would otherwise keep a reference to a
    // dead local counter.
    void TearDown() override {
        ACfViewController::setStatusSaverForTesting({});
        ACfViewController::setAlertRunnerForTesting({});
        ACfViewController::setAlertsProgramBuildForTesting(std::nullopt);
        QzACfStateAcknowledgement::setServiceInfoFinder({});
    }
    // Serves Qt's event queue and the platform run loop in turn, since delayed work may sit in
    // either. It has no early exit and runs for the full time.
    void spin(double seconds) {
        const auto until = platform::Clock::now() + platform::secondsToDuration(seconds);
        while (platform::Clock::now() < until) {
            QApplication::processEvents();
            platform::RunLoop::main()->runMode(platform::kDefaultRunLoopMode, std::chrono::milliseconds(10), true);
        }
    }
    // Gives an empty string when the view has no message text, but needs a current controller:
    // with a status that chooses no sub view it would dereference null.
    QString message() const {
        auto* m = root->currentACfViewController()->messageView();
        return m ? m->toPlainText() : QString();
    }

    std::vector<int> saved;
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    std::shared_ptr<ACfRootViewController> root;
};

TEST_F(Views, EachStatusChoosesItsView) {
    struct Case {
        int status;
        const char* view;
        bool buttons;
    };
    // Statuses -1, 0, 1 and 2 still wait for an answer and show their buttons; 3, 4 and 5 are
    // final and hide them while keeping the view of their kind. Status 3, for example, shows the
    // positive view without buttons.
    const Case cases[] = {{-1, "ACfQueryView", true},          {0, "ACfQueryView", true},
                          {1, "ACfPositiveResponseView", true}, {3, "ACfPositiveResponseView", false},
                          {2, "ACfNegativeResponseView", true}, {4, "ACfNegativeResponseView", false},
                          {5, "ACfNegativeResponseView", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        root->setRepresentedObject(event(c.status));
        ASSERT_TRUE(root->currentACfViewController());
        QWidget* v = root->currentACfViewController()->view();
        EXPECT_EQ(v->objectName(), c.view);
        // The root is never shown in this test, so isVisible() would be false for every button.
        // isHidden() tells whether the button itself was hidden, whatever its parents do.
        for (auto* b : v->findChildren<QPushButton*>()) EXPECT_EQ(!b->isHidden(), c.buttons) << b->objectName().toStdString();
        // Both sentences are checked for presence and absence. Status 5 uses the same view as 2
        // but must not invite a click on a button that is hidden.
        EXPECT_EQ(message().contains("To continue using this cartridge, click OK."), c.status == 2);
        EXPECT_EQ(message().contains("click Continue"), c.status == 1);
    }
    EXPECT_EQ(root->viewTitle(), "Used, Refilled or Counterfeit Cartridge Detected");
    // 6 and -2: no sub view; title and description stay.
    for (int status : {6, -2}) {
        // The events name Cyan while the last case above named Black, so a description refreshed
        // by mistake would show up as a changed colour text.
        root->setRepresentedObject(event(status, {"Cyan"}));
        EXPECT_FALSE(root->currentACfViewController());
        EXPECT_EQ(root->viewTitle(), "Used, Refilled or Counterfeit Cartridge Detected");
        EXPECT_EQ(root->supplyColorText(), "Black");
    }
}

// Colour names are joined without a separator. With both numbers the selectability number comes
// first and the part number follows in brackets, giving "61 (123)"; with the part number alone it
// takes the first place without brackets.
TEST_F(Views, SupplyDescription) {
    auto e = event(0, {"Cyan", "Magenta"});
    e->additionalInfo().set(std::string(QzDeviceMonitoringSupplySelectabilityNumberKey), platform::Value(61LL));
    e->additionalInfo().set(std::string(QzDeviceMonitoringSupplyPartNumberKey), platform::Value(std::string("123")));
    root->setRepresentedObject(e);
    EXPECT_EQ(root->supplyInfo(), "CyanMagenta: 61 (123)");
    auto partOnly = event(0, {"Cyan", "Magenta"});
    partOnly->additionalInfo().set(std::string(QzDeviceMonitoringSupplyPartNumberKey), platform::Value(std::string("123")));
    root->setRepresentedObject(partOnly);
    EXPECT_EQ(root->supplyInfo(), "CyanMagenta: 123");
    EXPECT_EQ(root->supplyColorText(), "CyanMagenta: 123");
}

// A click handler that answers false has not dealt with the link, and the unchanged page count
// shows that the host was not asked. "Buy Now" is a link target but no address, and goes to the
// host, which raises the count from 0 to 1.
TEST_F(Views, LinksOfTheNegativeViewAndOnlyBuyNowIsHandled) {
    root->setRepresentedObject(event(2));
    auto* negative = dynamic_cast<ACfNegativeResponseViewController*>(root->currentACfViewController().get());
    ASSERT_TRUE(negative);
    const QStringList links = negative->messageView()->links();
    EXPECT_TRUE(links.contains("Buy Now"));
    EXPECT_TRUE(links.contains("https://www.orvane.com/privacy_policy.html"));
    EXPECT_TRUE(links.contains("https://www.orvane.com/privacy"));
    EXPECT_FALSE(negative->textViewClickedOnLink("https://www.orvane.com/privacy"));
    EXPECT_EQ(host->supplyPages, 0);
    EXPECT_TRUE(negative->textViewClickedOnLink("Buy Now"));
    EXPECT_EQ(host->supplyPages, 1);
    // With ink subscription the support page is an https address.
    auto subscribed = event(2);
    subscribed->additionalInfo().set(std::string(QzDeviceMonitoringInkSubscriptionFeatureKey), platform::Value(true));
    root->setRepresentedObject(subscribed);
    EXPECT_TRUE(root->currentACfViewController()->messageView()->links().contains(
        "https://www.orvane.com/supplies/label-ink-cartridges/qx90.html"));
    // The positive view without ink subscription has no support text, so no support link.
    root->setRepresentedObject(event(1));
    EXPECT_FALSE(message().contains("Cartwise"));
    // Compares the whole list, not just membership, so an extra support link would fail here.
    EXPECT_EQ(root->currentACfViewController()->messageView()->links(), QStringList{"https://www.orvane.com/privacy"});
}

TEST_F(Views, AnswersStoreTheirStatusAndCloseThroughTheHost) {
    root->setRepresentedObject(event(2));
    // Holds its own reference, so the button check after the press looks at the controller that
    // was pressed even if the root lets go of it.
    auto view = root->currentACfViewController();
    auto* negative = dynamic_cast<ACfNegativeResponseViewController*>(view.get());
    negative->OKButtonPressed();
    // OK on a status 2 event stores the final status 5. The button is disabled at once, while the
    // close request comes later; the 0.8 s spin outlasts that delay, and exactly one request must
    // have arrived.
    EXPECT_EQ(saved, std::vector<int>{5});
    EXPECT_FALSE(view->button("ok")->isEnabled());
    EXPECT_TRUE(host->closed.empty());  // after 0.5 s
    spin(0.8);
    ASSERT_EQ(host->closed.size(), 1u);
    // The query with no device to send to stores 1 for YES itself.
    root->setRepresentedObject(event(0));
    dynamic_cast<ACfQueryViewController*>(root->currentACfViewController().get())->respondToQuery(true);
    EXPECT_EQ(saved.back(), 1);
    // Visibility is asked relative to the controller's own view because the root window is not on
    // screen, where isVisible() would be false regardless.
    EXPECT_TRUE(root->currentACfViewController()->busyStatusIndicator()->isVisibleTo(root->currentACfViewController()->view()));
}

// Each notice misses in one respect: the first carries change value 2 but another event's id, the
// second carries the right id but change value 4. Comparing the controller pointers also catches a
// rebuilt view of the same kind.
TEST_F(Views, StoreNoticesForOtherEventsOrOtherChangesLeaveTheView) {
    auto shown = event(0);
    root->setRepresentedObject(shown);
    const auto before = root->currentACfViewController();
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(QzEventStoreChangedNotification, nullptr,
                {{std::string(QzEventStoreChangedEventIDKey), std::string("another")}, {std::string(QzEventStoreChangeKey), 2LL}});
    center.post(QzEventStoreChangedExternallyNotification, nullptr,
                {{std::string(QzEventStoreChangedEventIDKey), shown->identifier()}, {std::string(QzEventStoreChangeKey), 4LL}});
    EXPECT_EQ(root->currentACfViewController(), before);
}

// A store whose recovery works with the second option, as a re-created store does.
class RecoveringAttempter final : public platform::ErrorRecoveryAttempter {
public:
    bool attemptRecovery(const platform::Error&, long long option) override { return option == 1; }
};

TEST_F(Views, ARecreatedStoreWithTheSecondButtonAsksTheHostToClose) {
    ACfViewController::setAlertsProgramBuildForTesting(true);
    int alerts = 0;
    // Answers in place of a modal alert, which would block the test. The code 1001 leads to
    // recovery option 1, the second button, which the attempter accepts; 1000 leads to option 0,
    // which it refuses.
    ACfViewController::setAlertRunnerForTesting([&](platform::gui::Alert&) {
        ++alerts;
        return 1001;
    });
    // Overrides the saver from SetUp with one that fails on each call and attaches the recovery
    // object to the error, so each attempt to save ends in the alert path.
    ACfViewController::setStatusSaverForTesting([](QzEvent&, int, platform::Error* error) {
        platform::Error e = platform::Error::withDescription("QzEventStoreErrorDomain", QzESErrorStoreMissing, "<OPERATION>: the store is missing");
        e.setRecoveryAttempter(std::make_shared<RecoveringAttempter>());
        *error = e;
        return false;
    });
    root->setRepresentedObject(event(2));
    auto* negative = dynamic_cast<ACfNegativeResponseViewController*>(root->currentACfViewController().get());
    negative->cancelButtonPressed();
    EXPECT_EQ(alerts, 1);
    // Checked without spinning first: after this recovery the close request is made during the
    // press itself, not after the delay that follows a stored answer.
    ASSERT_FALSE(host->closed.empty());
    // Recovery that never works: the alerts are bounded.
    ACfViewController::setAlertRunnerForTesting([&](platform::gui::Alert&) {
        ++alerts;
        return 1000;
    });
    // Both runners count into the same variable, so it is reset before the second press. Saving
    // and recovery now fail each time, and the alert must stop coming back after kStoreAlertRounds
    // instead of looping forever.
    alerts = 0;
    negative->cancelButtonPressed();
    EXPECT_EQ(alerts, ACfViewController::kStoreAlertRounds);
}

TEST_F(Views, Screenshots) {
    root->view()->show();
    for (const auto& [status, file] : {std::pair{0, "docs/images/acf-query.png"}, std::pair{1, "docs/images/acf-positive.png"},
                                       std::pair{2, "docs/images/acf-negative.png"}}) {
        auto e = event(status);
        e->additionalInfo().set(std::string(QzDeviceMonitoringSupplySelectabilityNumberKey), platform::Value(61LL));
        e->additionalInfo().set(std::string(QzDeviceMonitoringSupplyPartNumberKey), platform::Value(std::string("QX9K")));
        root->setRepresentedObject(e);
        // Takes at least 460 by 300 but grows to the view's minimum size when that is larger, so
        // longer texts are not cut off in the picture.
        root->view()->resize(std::max(460, root->minFrameSize().width()), std::max(300, root->minFrameSize().height()));
        // Gives layout and painting a few turns of the event loop before the picture is taken.
        spin(0.05);
        EXPECT_TRUE(platform::gui::testing::Screenshot::write(root->view(), file));
    }
}

}  // namespace
