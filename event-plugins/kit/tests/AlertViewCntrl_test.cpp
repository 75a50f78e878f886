// labels: gui
// The kit's message view offscreen: links, sizes, clicks reaching the delegate, screenshot.
#include <gtest/gtest.h>

#include <QVBoxLayout>
#include <QWidget>

#include "common-lib/KVRTextViewWithLinks.h"
#include "common-lib/WZTConstants.h"
#include "event-plugins/kit/AlertViewCntrl.h"
#include "event-plugins/kit/QzAlertEvent.h"
#include "event-plugins/kit/QzKitConstants.h"
#include "event-plugins/kit/QzLocalizable.h"
#include "platform/foundation/Bundle.h"
#include "platform/gui/testing/Screenshot.h"

namespace {

// Stands in for the host: it notes what the controller asks for and opens nothing, so the test can
// compare the requests afterwards.
class RecordingDelegate final : public WZTDeviceAlertViewControllerDelegate {
public:
    std::vector<std::string> actions;
    int orderPages = 0;
    std::optional<std::string> launchUtilityURLForDeviceAlertViewController(WZTDeviceAlertViewController&,
                                                                            std::string_view action) override {
        actions.emplace_back(action);
        return std::nullopt;  // nothing is opened
    }
    // Answers true, as a host that has shown the page would, and counts the request.
    bool launchOrderSuppliesPageForDeviceAlertViewController(WZTDeviceAlertViewController&) override {
        ++orderPages;
        return true;
    }
};

// The controller is one object shared by the whole process, so what a test sets on it is still
// there for the next. Hence the bundle and delegate are reset after each test.
class AlertView : public testing::Test {
protected:
    void SetUp() override {
        AlertViewCntrl::sharedAlertMessageController()->view();  // as a host embeds it
        auto bundle = platform::Bundle::open(std::string(KIT_TEST_PLUGINS) + "/QzKitTestA.EventHandler");
        // A fatal failure in SetUp makes the framework skip the test body, which would otherwise
        // run without the bundle's texts.
        ASSERT_TRUE(bundle);
        // QzKitUnit_ is the prefix this test's own kit copy is built with, so the override affects
        // that copy alone.
        QzKitUnit_SetKitBundleForTesting(bundle);
    }
    void TearDown() override {
        AlertViewCntrl::sharedAlertMessageController()->setDelegate(nullptr);
        // Null brings back the bundle the kit copy was loaded from.
        QzKitUnit_SetKitBundleForTesting(nullptr);
    }
    static std::shared_ptr<MessageEvent> messageEvent(const std::string& message, std::vector<std::string> links) {
        auto e = std::make_shared<QzEvent>("E-view");
        e->setClassID(QzDE_SupplyLowOnInk);
        e->setSeverity(1);
        auto decorated = std::make_shared<MessageEvent>(e);
        // Switched off before the other setters and before the view is shown, because showing the
        // event marks it as read and neither change should reach the event store.
        decorated->setSaveChangesToEventStore(false);
        decorated->setMessage(message);
        decorated->setLinkTextList(std::move(links));
        return decorated;
    }
};

// The rows pin the limit from both sides. Text up to and including 160 high gives a width of 0 and
// a height of 168, that is 160 plus 8; from 161 on, the size is the text's own width and its
// height plus 8, so 300 becomes 308.
TEST_F(AlertView, SizesFollowTheTextHeight) {
    struct Row {
        QSizeF text, expected;
    } rows[] = {{{790, 100}, {0, 168}}, {{790, 160}, {0, 168}}, {{790, 300}, {790, 308}}, {{600, 161}, {600, 169}}};
    for (const auto& r : rows) EXPECT_EQ(AlertViewCntrl::minFrameSizeForText(r.text), r.expected) << r.text.height();
    auto controller = AlertViewCntrl::sharedAlertMessageController();
    // The maximum is zero in both directions, and the controller still says that it answers the
    // question.
    EXPECT_EQ(controller->maxFrameSize(), QSizeF(0, 0));
    const auto responds = controller->respondsTo();
    EXPECT_TRUE(responds.minFrameSize && responds.setMinFrameSize && responds.maxFrameSize && responds.delegate);
    EXPECT_FALSE(responds.viewWasEmbedded || responds.embedsAlertIcon || responds.embedsActionButton);
    // A long text grows past 160 points and the minimum follows it.
    std::string longText;
    for (int i = 0; i < 30; ++i) longText += "A line of the message.\r";
    auto event = messageEvent(longText, {});
    std::vector<QSizeF> announced;
    // Registered before the view is asked for, since the announcements come during that call.
    int token = controller->addMinFrameSizeObserver([&](QSizeF s) { announced.push_back(s); });
    event->eventViewController();
    // Removed while the vector still exists: the observer holds a reference to this local, and the
    // shared controller outlives the test.
    controller->removeMinFrameSizeObserver(token);
    EXPECT_GT(controller->minFrameSize().height(), 168);
    EXPECT_EQ(controller->minFrameSize().height(), controller->textView()->height() + 8);
    ASSERT_FALSE(announced.empty());
    // The size may be announced more than once during layout, so only the last one has to agree
    // with the final minimum.
    EXPECT_EQ(announced.back(), controller->minFrameSize());
    EXPECT_EQ(controller->view()->width(), 790);
}

TEST_F(AlertView, LinksClicksAndScreenshot) {
    auto controller = AlertViewCntrl::sharedAlertMessageController();
    RecordingDelegate delegate;
    // The list has five link texts but the message contains only four of them. The missing one
    // must produce no link, as the comparison of the links below shows.
    auto event = messageEvent(
        "The black cartridge is low.\r\rTo order a replacement, click Buy Now.\rView Supplies Status\r"
        "Printing is quieter in WZT_QUIET_MODE_SETTINGS_LINK.\rView Qz Privacy Statement Online",
        {kBuyNowText, kViewSuppliesStatusText, kKit_kWZTQuietModeSettingsLink, kOnlinePrivacyStatementText, "Not in the text"});
    ASSERT_EQ(event->eventViewController(), controller);
    controller->setDelegate(&delegate);
    EXPECT_EQ(controller->representedObject(), event);
    // Asking for the view is enough to mark the event as read.
    EXPECT_TRUE(event->readStatus());
    auto* text = controller->textView();
    const QString plain = text->toPlainText();
    EXPECT_TRUE(plain.contains("Quiet Mode settings"));
    EXPECT_FALSE(plain.contains("WZT_QUIET_MODE_SETTINGS_LINK"));
    // Shown text and link target can differ. The quiet-mode link keeps its token as target though
    // the reader sees words, and the privacy text leads to the address in the constant.
    EXPECT_EQ(text->links(), (QStringList{"Buy Now", "View Supplies Status", "WZT_QUIET_MODE_SETTINGS_LINK",
                                          QString::fromUtf8(kWZTPrivacyPolicyOnlineLink.data(), int(kWZTPrivacyPolicyOnlineLink.size()))}));

    // The signals are emitted directly instead of by mouse clicks, so the test does not depend on
    // where the layout puts the links.
    emit text->anchorClicked(QUrl("View Supplies Status"));
    emit text->anchorClicked(QUrl("WZT_QUIET_MODE_SETTINGS_LINK"));
    emit text->anchorClicked(QUrl("Buy Now"));
    // The first two links reach the delegate as action names in click order. Buy Now goes to the
    // order page instead and adds no action.
    EXPECT_EQ(delegate.actions, (std::vector<std::string>{"ConsumableLevel.ShowSuppliesTab", "QuietMode"}));
    EXPECT_EQ(delegate.orderPages, 1);
    // An ordinary web address is not handled by the controller, even with a delegate set.
    EXPECT_FALSE(controller->textViewClickedOnLink(QUrl("https://www.orvane.com/privacy")));
    controller->setDelegate(nullptr);
    // Without a delegate Buy Now is reported as not handled, while the supplies link on the next
    // line still is.
    EXPECT_FALSE(controller->textViewClickedOnLink(QUrl("Buy Now")));
    EXPECT_TRUE(controller->textViewClickedOnLink(QUrl("View Supplies Status")));  // handled, nothing to open
    controller->setDelegate(&delegate);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(controller->view());
    window.resize(790, int(controller->minFrameSize().height()));
    window.show();
    EXPECT_TRUE(platform::gui::testing::Screenshot::write(&window, "docs/images/event-kit-message.png"));
    // Must happen before the window goes out of scope, because a QWidget deletes its children and
    // would take the shared view with it.
    controller->view()->setParent(nullptr);  // the controller keeps its view
}

// With an empty link list, addresses are detected in the text itself. The full stop and comma
// behind them are not part of the link, and an address without a scheme gets https.
TEST_F(AlertView, MessagesWithoutLinkTextsGetTheirAddressesDetected) {
    auto controller = AlertViewCntrl::sharedAlertMessageController();
    auto event = messageEvent("Details at https://www.orvane.com/support/qx90. Or www.orvane.com, today.", {});
    event->eventViewController();
    EXPECT_EQ(controller->textView()->links(), (QStringList{"https://www.orvane.com/support/qx90", "https://www.orvane.com"}));
    // A message without the quiet-mode token gets no link for it.
    auto plain = messageEvent("Nothing to click here.", {kKit_kWZTQuietModeSettingsLink});
    // The link list is not empty here, but its one text does not occur in the message, so no link
    // appears.
    plain->eventViewController();
    EXPECT_TRUE(controller->textView()->links().isEmpty());
}

}  // namespace
