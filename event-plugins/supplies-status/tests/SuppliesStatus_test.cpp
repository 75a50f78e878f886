// labels: gui
// The supply-level plug-in over a real store: texts and link lists per class, the cartridge
// line, the model's warning, its two views offscreen (sizes, clicks, screenshots).
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "EventPluginTestSupport.h"
#include "QzSuppliesStatusEvent.h"
#include "QzSuppliesStatusEventController.h"
#include "QzSupplyStatusMessageViewController.h"
#include "common-lib/KVRTextViewWithLinks.h"
#include "event-plugins/kit/QzKitConstants.h"
#include "event-plugins/kit/QzLocalizable.h"
#include "platform/foundation/Bundle.h"
#include "platform/gui/testing/Screenshot.h"

using namespace plugin_test;
using SupplyView = QzSuppliesStatusEventPlugin_QzSupplyStatusMessageViewController;

namespace {

// Shared ground for the tests: SetUp points the kit at the plug-in's bundle, and decorated()
// stores an event and passes it through the manager. The two view controllers are process-wide, so
// a test that gives one a local delegate or window must detach it before returning.
class Supplies : public testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so no test goes on without the
    // bundle's texts.
    void SetUp() override {
        auto bundle = platform::Bundle::open(std::string(EVENT_PLUGINS_DIR) + "/OrvaneSuppliesStatusEventPlugin.EventHandler");
        ASSERT_TRUE(bundle);
        QzSuppliesStatusEventPlugin_SetKitBundleForTesting(bundle);
    }
    // A decorated event of the class; the type is stored, so no device is asked.
    std::shared_ptr<QzSuppliesStatusEvent> decorated(const char* classID, std::vector<std::string> colours,
                                                     const std::string& model = "QX90", const char* type = "ink") {
        auto event = storedEvent(classID, model, colours);
        // Passing a null type leaves the key unset, as the events without colours do.
        if (type) event->setValue(platform::Value(type), QzDeviceMonitoringSupplyTypeKey);
        auto d = std::dynamic_pointer_cast<QzSuppliesStatusEvent>(manager_.decoratedEventFromQzEvent(event));
        // Records a failure at this point if the manager declines the event or answers another
        // class; the caller still receives the null pointer.
        EXPECT_TRUE(d);
        return d;
    }
    QzSuppliesStatusEventManager manager_;
};

const std::string kInfoLow = "Qz recommends you have a replacement available to install when print quality is no longer acceptable.\r";
const std::string kWarning = "Qz recommends that you do not remove an ink cartridge until replacement is ready to install.\r";

TEST_F(Supplies, OnlyTheThreeSupplyLevelClassesAreDecorated) {
    // Both are real event classes with a plausible model, so the refusal rests on the class alone.
    EXPECT_FALSE(manager_.decoratedEventFromQzEvent(storedEvent(QzDE_SupplyMissing, "QX90", {})));
    EXPECT_FALSE(manager_.decoratedEventFromQzEvent(storedEvent(QzDE_OutOfPaper, "QX90", {})));
    for (const char* c : {QzDE_SupplyLowOnInk, QzDE_SupplyVeryLowOnInk, QzDE_SupplyOutOfInk}) EXPECT_TRUE(decorated(c, {"black"}));
}

TEST_F(Supplies, TitlesTextsAndLinkListsByClass) {
    // No "QzUtilities" yet in this process: the warning is a line break.
    ASSERT_FALSE(platform::ClassRegistry::shared().classNamed(kQzUtilitiesClassName));
    auto low = decorated(QzDE_SupplyLowOnInk, {"black"});
    EXPECT_EQ(low->title(), "Low on Toner");
    EXPECT_EQ(low->eventSubTitle(), "Order a replacement cartridge now, so it is at hand when this one runs out.");
    // kInfoLow already ends in \r; the second \r is what the warning token turned into.
    EXPECT_EQ(low->eventSupplyStatusInfo(), kInfoLow + "\r");
    EXPECT_EQ(low->eventCartridgeList(), "Black");
    EXPECT_EQ(low->message(), "WZTSuppliesStatusDescription");  // translated when first shown
    EXPECT_EQ(low->linkTextList(), (std::vector<std::string>{"View Supplies Status", "View Qz Privacy Statement Online",
                                                             "View data shared with Qz"}));

    auto veryLow = decorated(QzDE_SupplyVeryLowOnInk, {"cyan", "yellow"});
    EXPECT_EQ(veryLow->title(), "Very Low on Toner");
    // Cyan and yellow were stored, but the cartridge line names a single cartridge.
    EXPECT_EQ(veryLow->eventCartridgeList(), "Cyan");  // the first colour only
    EXPECT_EQ(veryLow->eventSupplyStatusInfo().rfind("Cartridges that are very low on toner", 0), 0u);

    auto out = decorated(QzDE_SupplyOutOfInk, {"black"});
    EXPECT_EQ(out->title(), "Out of Toner");
    EXPECT_EQ(out->linkTextList(), (std::vector<std::string>{"View Supplies Status", "Buy Now", "View Qz Privacy Statement Online",
                                                             "View data shared with Qz"}));
    // For an out-of-ink event the cartridges are named inside the message, in place of
    // <CARTRIDGE_LIST>, so the separate line stays empty.
    EXPECT_TRUE(out->eventCartridgeList().empty());

    // Without colours the list token stays and the cartridge line is the name token's text.
    auto bare = decorated(QzDE_SupplyLowOnInk, {}, "QX90", nullptr);
    EXPECT_EQ(bare->eventCartridgeList(), "<CARTRIDGE_NAME>");  // its English text is itself
    auto bareOut = decorated(QzDE_SupplyOutOfInk, {}, "QX90", nullptr);
    // Called for its effect on message(), which is translated when the event is first shown; the
    // returned controller is not needed.
    bareOut->eventViewController();
    EXPECT_NE(bareOut->message().find("<CARTRIDGE_LIST>"), std::string::npos);

    // The fixture's models: one asks for the warning, one does not.
    FixtureUtilities::settings["QX90"] = platform::Dictionary{{"requiresRemoveOnlyWhenReplacingWarning", true}};
    FixtureUtilities::settings["QX10"] = platform::Dictionary{{"requiresRemoveOnlyWhenReplacingWarning", false}};
    // Registration has to come after the checks above, which expect the warning to be absent
    // because the class is not registered.
    FixtureUtilities::registerOnce();
    EXPECT_EQ(decorated(QzDE_SupplyLowOnInk, {"black"}, "QX90")->eventSupplyStatusInfo(), kInfoLow + kWarning);
    EXPECT_EQ(decorated(QzDE_SupplyLowOnInk, {"black"}, "QX10")->eventSupplyStatusInfo(), kInfoLow + "\r");
    // QX00 has no settings entry and gets the same line break as QX10, whose entry says false.
    EXPECT_EQ(decorated(QzDE_SupplyLowOnInk, {"black"}, "QX00")->eventSupplyStatusInfo(), kInfoLow + "\r");
}

// The supply type decides the name: "ink" turns photoblack into the Photo Black text, while
// "printhead" leaves the raw colour name.
TEST_F(Supplies, PhotoBlackOfAnInkPrinterIsNamedAsSuch) {
    auto out = decorated(QzDE_SupplyOutOfInk, {"photoblack"}, "QX90", "ink");
    out->eventViewController();
    // The \r on both sides shows that the name fills a whole line, as <CARTRIDGE_LIST> does in the
    // message.
    EXPECT_NE(out->message().find("\rPhoto Black [PK]\r"), std::string::npos) << out->message();
    auto head = decorated(QzDE_SupplyOutOfInk, {"photoblack"}, "QX90", "printhead");
    head->eventViewController();
    EXPECT_NE(head->message().find("\rphotoblack\r"), std::string::npos) << head->message();
}

TEST_F(Supplies, OutOfInkViewClicksAndScreenshot) {
    auto controller = QzSuppliesStatusEventController::sharedSuppliesStatusEventController();
    controller->view();
    RecordingDelegate delegate;
    auto out = decorated(QzDE_SupplyOutOfInk, {"black"});
    // Out-of-ink events answer this controller, while low and very-low events use the
    // supply-status view.
    ASSERT_EQ(out->eventViewController(), controller);
    controller->setDelegate(&delegate);
    EXPECT_TRUE(out->readStatus());
    auto* text = controller->textView();
    // One link for each of the four entries in the out-of-ink link list, so all four texts were
    // found in the message.
    EXPECT_EQ(text->links().size(), 4);
    // Emitting the signal runs the connected handler directly, without a mouse event or a visible
    // window.
    emit text->anchorClicked(QUrl("View Supplies Status"));
    emit text->anchorClicked(QUrl("Buy Now"));
    // The list holds one entry because "Buy Now" is counted in orderPages and asks for no utility
    // URL.
    EXPECT_EQ(delegate.actions, std::vector<std::string>{"ConsumableLevel.ShowSuppliesTab"});
    EXPECT_EQ(delegate.orderPages, 1);
    EXPECT_FALSE(controller->textViewClickedOnLink(QUrl("WZT_QUIET_MODE_SETTINGS_LINK")));
    EXPECT_EQ(controller->minFrameSize(), QSizeF(text->width(), text->height() + 60));
    // The width passes through and 60 is added to the height: 100 + 60 = 160.
    EXPECT_EQ(QzSuppliesStatusEventController::minFrameSizeForText({790, 100}), QSizeF(790, 160));
    EXPECT_FALSE(controller->respondsTo().viewWasEmbedded);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(controller->view());
    window.resize(790, int(controller->minFrameSize().height()));
    window.show();
    EXPECT_TRUE(platform::gui::testing::Screenshot::write(&window, "docs/images/supply-out-of-ink.png"));
    // The layout made the view a child of the local window, which would delete it on leaving the
    // test while the shared controller still points to it.
    controller->view()->setParent(nullptr);
    // The delegate is a local too, and the controller holds it as a raw pointer.
    controller->setDelegate(nullptr);
}

TEST_F(Supplies, SupplyStatusViewSizesClicksAndScreenshot) {
    auto controller = SupplyView::sharedSupplyStatusMessageViewController();
    RecordingDelegate delegate;
    controller->setDelegate(&delegate);
    auto low = decorated(QzDE_SupplyLowOnInk, {"black"});
    ASSERT_EQ(low->eventViewController(), controller);
    // The flag starts false and nothing in this test sets it, so it was set while the event
    // prepared its controller.
    EXPECT_TRUE(controller->hidesMobileGlyph());
    // The form has not been shown yet, so isVisible() would be false for any child; isVisibleTo
    // asks whether it would appear together with the form.
    EXPECT_FALSE(controller->goOnlineLink()->isVisibleTo(controller->view()));
    EXPECT_EQ(controller->cartridgeList(), "Black");
    EXPECT_EQ(controller->subTitle(), low->eventSubTitle());
    const auto responds = controller->respondsTo();
    EXPECT_TRUE(responds.viewWasEmbedded && responds.minFrameSize && responds.delegate);
    EXPECT_FALSE(responds.maxFrameSize);
    // Text heights depend on the fonts installed, so the width is checked exactly and the height
    // just against a lower bound.
    EXPECT_EQ(controller->minFrameSize().width(), controller->initialViewSize().width());
    EXPECT_GE(controller->minFrameSize().height(), controller->initialViewSize().height());
    EXPECT_EQ(controller->view()->size(), controller->minFrameSize().toSize());

    // The message's links and the buy button reach the delegate.
    auto* description = controller->descriptionView();
    EXPECT_TRUE(description->toPlainText().contains("View Supplies Status"));
    // Three links here against four in the out-of-ink message: "Buy Now" is a push button on this
    // form.
    EXPECT_EQ(description->links().size(), 3);
    emit description->anchorClicked(QUrl("View Supplies Status"));
    controller->buyButton()->click();
    EXPECT_EQ(delegate.actions, std::vector<std::string>{"ConsumableLevel.ShowSuppliesTab"});
    EXPECT_EQ(delegate.orderPages, 1);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(controller->view());
    window.resize(controller->minFrameSize().toSize());
    window.show();
    // Called after show(), so the overflow is measured against the viewport height that the
    // window's layout produced.
    controller->viewWasEmbedded();
    EXPECT_TRUE(platform::gui::testing::Screenshot::write(&window, "docs/images/supply-status-low.png"));

    // An overflow of 12 grows the view by 12; one of 0.5 changes nothing.
    const QSizeF before = controller->minFrameSize();
    // The threshold is strict, so exactly 0.5 is still ignored.
    controller->growForOverflow(0.5);
    EXPECT_EQ(controller->minFrameSize(), before);
    controller->growForOverflow(12);
    EXPECT_EQ(controller->minFrameSize(), QSizeF(before.width(), before.height() + 12));
    // The widget and the announced minimum must grow together, or the host would reserve a height
    // the form does not have.
    EXPECT_EQ(controller->view()->height(), int(before.height()) + 12);

    // A new event rebuilds the view with its own texts.
    controller->view()->setParent(nullptr);
    auto veryLow = decorated(QzDE_SupplyVeryLowOnInk, {"cyan"});
    // This deletes the old form, so the earlier description pointer must not be used from here on;
    // the checks below fetch the widgets from the controller again.
    veryLow->eventViewController();
    EXPECT_EQ(controller->cartridgeList(), "Cyan");
    // Checks the new label as well as the stored string, which shows that the form was rebuilt
    // after the texts were copied.
    EXPECT_EQ(controller->cartridgeListTV()->text(), "Cyan");
    EXPECT_EQ(controller->representedObject(), veryLow);
    controller->setDelegate(nullptr);
}

}  // namespace
