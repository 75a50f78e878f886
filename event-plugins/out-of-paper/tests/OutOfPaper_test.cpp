// labels: gui
// The out-of-paper plug-in: the message its model's settings choose, the view's sizes and
// screenshot, and a cleared condition applied on the main thread.
#include <gtest/gtest.h>

#include <QTextBrowser>
#include <QVBoxLayout>

#include "EventPluginTestSupport.h"
#include "QzOutOfPaperConstants.h"
#include "QzOutOfPaperEvent.h"
#include "QzOutOfPaperEventViewController.h"
#include "event-plugins/kit/DeviceNotificationCenterFactory.h"
#include "event-plugins/kit/QzKitConstants.h"
#include "event-plugins/kit/QzLocalizable.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/gui/testing/EventWait.h"
#include "platform/gui/testing/Screenshot.h"

using namespace plugin_test;

namespace {

// Every test starts with a new manager_, but the kit bundle, the class registry,
// FixtureUtilities::settings and the shared view controller belong to the process, so what one
// test leaves in them is seen by the next.
class OutOfPaper : public testing::Test {
protected:
    void SetUp() override {
        auto bundle = platform::Bundle::open(std::string(EVENT_PLUGINS_DIR) + "/OrvaneOutOfPaperEventPlugin.EventHandler");
        ASSERT_TRUE(bundle);
        // Hands the kit the opened bundle before any event is decorated. A failed ASSERT above
        // ends SetUp, and GoogleTest then skips the test body.
        QzOutOfPaperEventPlugin_SetKitBundleForTesting(bundle);
    }
    // Goes the whole way a host goes: a stored event in, the manager's decorated event out. EXPECT
    // is used because the ASSERT macros cannot stand in a function that returns a value; on
    // failure the result is null.
    std::shared_ptr<QzOutOfPaperEvent> decorated(const std::string& model, const std::string& serial = {}) {
        auto d = std::dynamic_pointer_cast<QzOutOfPaperEvent>(manager_.decoratedEventFromQzEvent(storedEvent(QzDE_OutOfPaper, model, {}, serial)));
        EXPECT_TRUE(d);
        return d;
    }
    QzOutOfPaperEventManager manager_;
};

// Builds a model's settings in the nested shape the plug-in reads: "eventMessageKeys" holds a
// dictionary from event class ID to message key.
platform::Dictionary keysFor(const char* key) {
    return platform::Dictionary{{"eventMessageKeys", platform::Dictionary{{std::string(QzDE_OutOfPaper), key}}}};
}

TEST_F(OutOfPaper, TheModelsSettingsChooseTheMessage) {
    EXPECT_FALSE(manager_.decoratedEventFromQzEvent(storedEvent(QzDE_SupplyLowOnInk, "QX90", {})));
    // Without "QzUtilities" in the process: the full text.
    ASSERT_FALSE(platform::ClassRegistry::shared().classNamed(kQzUtilitiesClassName));
    // AutoModel gets the full text here and the short one in the rows below, so the answer must be
    // looked up at each decoration and not remembered for the model.
    EXPECT_EQ(decorated("AutoModel")->message(), kOutOfPaperDescKey);

    FixtureUtilities::settings["AutoModel"] = keysFor(kOOPAutoResumeKey);
    FixtureUtilities::settings["TPSModel"] = keysFor(kOOPForTPSKey);
    FixtureUtilities::settings["OrvaneModel"] = keysFor(kOOPOrvaneKey);
    // A value of the wrong type must count as no setting and lead to the full text, not to a
    // failure.
    FixtureUtilities::settings["OddModel"] = platform::Dictionary{{"eventMessageKeys", "not a dictionary"}};
    // Has to come after the checks above, which need the utilities class to be unregistered; from
    // here on the settings are found.
    FixtureUtilities::registerOnce();
    struct Row {
        const char* model;
        const char* message;
        int lines;
    } rows[] = {{"AutoModel", kOOPAutoResumeInfo, 2}, {"TPSModel", kOOPForTPSInfo, 3}, {"OrvaneModel", kOutOfPaperDescKey, 4},
                {"OddModel", kOutOfPaperDescKey, 4},  {"NoSettings", kOutOfPaperDescKey, 4}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.model);
        auto event = decorated(r.model);
        EXPECT_EQ(event->title(), "Out of paper");
        EXPECT_EQ(event->message(), r.message);
        std::string m = event->message();
        // Starts at 1 for the first line and adds one for each "\r" followed by something other
        // than "\r". The full text has four "\r", of which the first of the pair is passed over: 1
        // + 3 = 4.
        int lines = 1;  // lines with text
        for (std::size_t at = m.find('\r'); at != std::string::npos; at = m.find('\r', at + 1))
            if (at + 1 < m.size() && m[at + 1] != '\r') ++lines;
        EXPECT_EQ(lines, r.lines);
    }
}

TEST_F(OutOfPaper, ViewSizesAndScreenshot) {
    EXPECT_EQ(QzOutOfPaperEventViewController::minFrameSizeForDescriptionHeight(120), QSizeF(0, 276));
    auto controller = QzOutOfPaperEventViewController::sharedOutOfPaperEventController();
    controller->view();
    auto event = decorated("NoSettings");
    // The event must answer the one shared controller, and counts as read once it has been asked
    // for it.
    ASSERT_EQ(event->eventViewController(), controller);
    EXPECT_TRUE(event->readStatus());
    const auto responds = controller->respondsTo();
    EXPECT_TRUE(responds.minFrameSize && responds.setMinFrameSize && responds.maxFrameSize);
    EXPECT_FALSE(responds.delegate || responds.viewWasEmbedded);
    // The text's height depends on the fonts of the machine, so the expected minimum is worked out
    // from the measured height; at the lowest, 30, it would be 186.
    const int descriptionHeight = controller->descriptionView()->height();
    EXPECT_GE(descriptionHeight, 30);
    EXPECT_EQ(controller->descriptionView()->width(), 790 - 13);
    EXPECT_EQ(controller->minFrameSize(), QSizeF(0, descriptionHeight + 156));
    EXPECT_TRUE(controller->fibraneDescView()->toPlainText().contains("Fibrane"));
    EXPECT_TRUE(controller->descriptionView()->toPlainText().startsWith("The printer is out of paper."));

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(controller->view());
    window.resize(790, std::max(240, int(controller->minFrameSize().height())));
    window.show();
    EXPECT_TRUE(platform::gui::testing::Screenshot::write(&window, "docs/images/out-of-paper.png"));
    // Takes the view out before window goes out of scope: a QWidget deletes its children, and the
    // shared controller would keep a pointer to a deleted view.
    controller->view()->setParent(nullptr);
}

TEST_F(OutOfPaper, AClearedConditionIsAppliedOnTheMainThread) {
    auto event = decorated("NoSettings", "SN-OOP1");
    ASSERT_TRUE(event->isObserving());
    auto centre = DeviceNotificationCenterFactory::sharedNotificationCenter().notificationCenterForDevice("SN-OOP1");
    ASSERT_TRUE(centre);
    bool onMain = false, changed = false;
    // Runs on whichever thread announces the change, so it is the place to record whether that is
    // the main one.
    event->addChangeObserver([&](std::string_view key) {
        if (key == "currentStage") changed = true, onMain = platform::RunLoop::current() == platform::RunLoop::main();
    });
    // Delivers one observation from a worker thread. The main thread is blocked in join()
    // meanwhile, so a change made on the main thread can arrive only later, when the test spins
    // the loop and the forwarder is already gone. The weak pointer keeps the callback from owning
    // the event.
    auto forward = [&](bool present) {
        std::thread worker([&] {
            std::weak_ptr<QzAlertEvent> weak = event;
            QzOutOfPaperEventPlugin_ObservationForwarder forwarder([weak](const std::string& id,
                                                                           const QzDeviceMonitorNotificationCenter* c,
                                                                           const platform::Dictionary& change) {
                if (auto e = std::dynamic_pointer_cast<QzOutOfPaperEvent>(weak.lock())) e->observeValueForEvent(id, *c, change);
            });
            forwarder.observeValueForEvent(QzDE_OutOfPaper, *centre,
                                           platform::Dictionary{{std::string(QzDeviceMonitoringValueNewKey), present}}, nullptr);
        });
        worker.join();
    };
    forward(true);  // still out of paper: nothing changes
    // Nothing can be waited for when no change is expected, so the loop runs for a fixed time in
    // which a wrong one would show up.
    platform::gui::testing::spinFor(0.2);
    EXPECT_FALSE(changed);
    EXPECT_TRUE(event->isObserving());
    forward(false);
    EXPECT_TRUE(platform::gui::testing::waitUntil([&] { return changed; }, 10));
    EXPECT_TRUE(onMain);
    EXPECT_FALSE(event->isObserving());
    // Solved before its view is first shown: it shows solution status 0.
    event->eventViewController();
    EXPECT_EQ(event->solutionStatus(), QzSolutionStatusSolved);
    // Solving must reach the event store too: the event read back by its ID has a status whose
    // location has caught up with its length.
    auto back = eventWithEventID(event->representedEvent()->identifier());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status().location, back->status().length);
}

}  // namespace
