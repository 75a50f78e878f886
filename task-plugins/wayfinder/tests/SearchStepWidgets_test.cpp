// labels: gui
// The search step's widgets on the offscreen platform: an unsupported row and its alert,
// the filter bar under a discoverable-model set, the help sheet, the manual-address sheet
// reaching validation, and the screenshot of the step.
#include <gtest/gtest.h>

#include <cmath>

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "WZTDeviceDiscoverySearchAssistantTaskController.h"
#include "core/channels/ADMDataChannelFactory.h"
#include "WayfinderTestSupport.h"
#include "common-lib/WZTAssistantController.h"
#include "common-lib/WZTAssistantWorkflowManager.h"
#include "common-lib/WZTInfoPanel.h"
#include "common-lib/WZTLocalization.h"
#include "platform/gui/Alert.h"
#include "platform/gui/testing/EventWait.h"
#include "platform/gui/testing/ModalAnswerer.h"
#include "platform/gui/testing/Screenshot.h"

using platform::gui::testing::spinFor;
using platform::gui::testing::waitUntil;
using wayfindertest::record;

namespace {

// The step with validation recorded instead of run, and, when asked, a filter that takes
// every typed address.
class TestStep : public WZTDeviceDiscoverySearchAssistantTaskController {
public:
    // Counts the rows that reach validation through the list. pressContinue() gives 0 for a
    // refused row as well as for an accepted one, so this counter is what tells the two apart.
    int validatedInfos = 0;
    // Filled by the manual-address path only. Null means no typed address has reached validation
    // yet, which is what the tests wait on.
    std::shared_ptr<ADMServiceInfo> validatedService;
    bool acceptEverything = false;
    // The 0 returned here comes back as the result of the continue block.
    int startConnectionValidationWithDiscoveryInfo(const InfoPtr&) override {
        ++validatedInfos;
        return 0;
    }
    void startConnectionValidationWithServiceInfo(const std::shared_ptr<ADMServiceInfo>& s) override {
        validatedService = s;
    }
    // With acceptEverything set, the base filter is not called at all, so error is left as the
    // caller passed it. Without it, the real filter decides and may fill in the text.
    bool isAcceptedService(const std::shared_ptr<ADMServiceInfo>& s, std::string* error) override {
        return acceptEverything || WZTDeviceDiscoverySearchAssistantTaskController::isAcceptedService(s, error);
    }

protected:
    // A discovery that runs nothing: the sheets restart discovery, and no test reaches a network.
    class IdleFactory final : public ADMDataChannelFactory {};
    std::shared_ptr<ADMDataChannelFactory> newDataChannelFactory() override { return std::make_shared<IdleFactory>(); }
};

// Puts one TestStep into a shown window and joins it to an assistant, so a test can press the
// assistant's continue button without running a whole workflow.
class SearchStepWidgets : public ::testing::Test {
protected:
    void SetUp() override {
        assistant = WZTAssistantController::create();
        step = std::make_shared<TestStep>();
        ASSERT_TRUE(step->initWithPrinterConnection(nullptr, false));
        step->joinAssistantWithController(assistant, nullptr);
        window = std::make_unique<QWidget>();
        window->setWindowTitle(QString::fromStdString(step->taskName()));
        // The layout belongs to the window, and addWidget() makes the task view a child of that
        // window. Qt therefore deletes both with it.
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(step->taskView());
        window->resize(680, 440);
        window->show();
        // Comes last in the set-up and gives the workflow manager the block that pressContinue()
        // fetches and calls.
        step->setInitialContinueBlock();
    }
    // The info for a found service is built asynchronously, so this spins the event loop until
    // none is pending; only then can a row be selected. A failed ASSERT here leaves this helper,
    // not the calling test.
    void find(const std::shared_ptr<ADMServiceInfo>& s) {
        ASSERT_TRUE(s);
        step->didFindService(s);
        ASSERT_TRUE(waitUntil([&] { return step->serviceInfosBeingResolvedCount() == 0; }));
    }
    int pressContinue() { return assistant->assistantWorkflowManager()->continueBlock()(); }

    // Members are destroyed in reverse order: the window with the task view inside it first, then
    // the step, then the assistant it joined.
    std::shared_ptr<WZTAssistantController> assistant;
    std::shared_ptr<TestStep> step;
    std::unique_ptr<QWidget> window;
};

// Continue stays enabled for an unsupported row. The refusal comes as an alert after the press,
// not as a disabled button.
TEST_F(SearchStepWidgets, AnUnsupportedRowShowsTheAlertAndStays) {
    find(record({"socket://shelf.local:9100/?bidi", "IP", "LX-5", "Shelf printer", {"192.0.2.40"}}));
    step->selectRow(0);
    ASSERT_TRUE(assistant->assistantWorkflowManager()->isContinueButtonEnabled());
    // Set up before continue is pressed, so that it is already waiting when the alert appears.
    auto answer = platform::gui::testing::ModalAnswerer::clickButton(QStringLiteral("OK"));
    EXPECT_EQ(pressContinue(), 0);
    ASSERT_TRUE(waitUntil([&] { return answer->answered(); })) << answer->failure().toStdString();
    EXPECT_EQ(step->validatedInfos, 0);
    EXPECT_EQ(step->selectedRow(), 0);
}

// Reads the alert's labels directly from the dialog instead of having it answered, using a second
// step that shares the fixture's window and assistant.
TEST_F(SearchStepWidgets, TheAlertTextsOfAnUnsupportedRow) {
    struct Case {
        std::string model;  // described by the suite's model data or not
        std::string title;
    } cases[] = {
        {"LX-5", com_orvane_ch_localizedStringForKey("DeviceIsNotSupportedTitle", "")},
    };
    for (const auto& c : cases) {
        auto fresh = std::make_shared<TestStep>();
        ASSERT_TRUE(fresh->initWithPrinterConnection(nullptr, false));
        fresh->joinAssistantWithController(assistant, nullptr);
        auto* view = fresh->taskView();
        window->layout()->addWidget(view);
        fresh->didFindService(record({"socket://x.local:9100/?bidi", "IP", c.model, "X", {"192.0.2.60"}}));
        ASSERT_TRUE(waitUntil([&] { return fresh->serviceInfosBeingResolvedCount() == 0; }));
        fresh->selectRow(0);
        ASSERT_FALSE(fresh->isDiscoveryInfoSupported(fresh->discoveryInfos().front()));
        EXPECT_EQ(fresh->continueWithSelection(), 0);
        QString texts;
        // The predicate also collects the text. Each label adds at least a newline, so the wait
        // ends on the first poll that finds a visible dialog with a label in it.
        ASSERT_TRUE(waitUntil([&] {
            for (auto* dialog : window->findChildren<QDialog*>())
                if (dialog->isVisible())
                    for (auto* label : dialog->findChildren<QLabel*>()) texts += label->text() + "\n";
            return !texts.isEmpty();
        }));
        EXPECT_TRUE(texts.contains(QString::fromStdString(c.title))) << texts.toStdString();
        for (auto* dialog : window->findChildren<QDialog*>())
            if (dialog->isVisible())
                for (auto* button : dialog->findChildren<QPushButton*>()) button->click();
        // Lets the clicks and the closing of the dialog be processed before the view is deleted
        // below.
        spinFor(0.05);
        // Deleting the view takes it out of the shared window, so a further case would start with
        // only the fixture's own view there.
        delete view;
    }
}

// The same path as the unsupported row, but with a model the suite describes: no alert is awaited
// and the counter goes from 0 to 1.
TEST_F(SearchStepWidgets, ASupportedRowGoesToValidation) {
    find(record({"socket://desk.local:9100/?bidi", "IP", "QX90", "Desk QX90", {"192.0.2.41"}}));
    step->selectRow(0);
    EXPECT_EQ(pressContinue(), 0);
    EXPECT_EQ(step->validatedInfos, 1);
}

TEST_F(SearchStepWidgets, ADiscoverableSetHidesTheFilterBarAndTheWirelessItemStaysHidden) {
    EXPECT_FALSE(step->filterBar()->isHidden());
    // As activation takes it from the assistant.
    step->setDiscoverableDeviceModelNames(std::set<std::string>{"QX90"});
    EXPECT_TRUE(step->filterBar()->isHidden());
    auto* popUp = step->connectionPopUpButton();
    // findData() gives -1 for a missing entry, so this shows that the wireless item is still in
    // the pop-up and only the bar around it is hidden.
    ASSERT_GE(popUp->findData(WZTDeviceListFilterSHC), 0);
    EXPECT_EQ(popUp->itemData(0).toInt(), WZTDeviceListFilterAll);
    EXPECT_FALSE(step->isAcceptedService(record({"socket://a.local:9100/?bidi", "IP", "LX-5", "A", {"192.0.2.1"}}), nullptr));
    // No set at all is different from a set of names: nullopt lifts the restriction and brings the
    // bar back.
    step->setDiscoverableDeviceModelNames(std::nullopt);
    EXPECT_FALSE(step->filterBar()->isHidden());
}

TEST_F(SearchStepWidgets, HelpSheetIsEightTenthsOfTheWindow) {
    step->deviceIsNotListed();
    ASSERT_TRUE(step->helpPanel());
    EXPECT_EQ(step->helpPanel()->preferredMaxContentWidth(),
              static_cast<int>(std::ceil(0.8 * window->contentsRect().width())));
    // panel() is tested for null first, since the sheet may not exist yet while the loop is
    // polling.
    ASSERT_TRUE(waitUntil([&] { return step->helpPanel()->panel() && step->helpPanel()->panel()->isVisible(); }));
    EXPECT_TRUE(step->helpPanel()->panel()->findChildren<QWidget*>().size() > 0);
    step->helpPanel()->panel()->done(1);
    spinFor(0.05);
}

TEST_F(SearchStepWidgets, ManualAddressWithOkReachesValidation) {
    // The typed address carries no model, and the real filter would refuse it, as the next test
    // shows.
    step->acceptEverything = true;
    step->specifyManually();
    auto* manual = step->manualSpecifyWindowController();
    ASSERT_TRUE(manual);
    EXPECT_EQ(manual->availableAddressTypes(), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(step->filterState()->manualSheetOpen);
    manual->addressField()->setText(QStringLiteral("192.0.2.77"));
    manual->ok();
    // A typed address arrives as a service, not as a list row, so validatedService is the sign to
    // wait for and validatedInfos plays no part.
    ASSERT_TRUE(waitUntil([&] { return step->validatedService != nullptr; }));
    EXPECT_NE(step->validatedService->uri().value_or("").find("192.0.2.77"), std::string::npos);
    EXPECT_FALSE(step->filterState()->manualSheetOpen);
    EXPECT_FALSE(step->isDiscovering());
}

TEST_F(SearchStepWidgets, ManualAddressWithoutAModelIsRefusedInTheSheet) {
    step->specifyManually();
    auto* manual = step->manualSpecifyWindowController();
    ASSERT_TRUE(manual);
    manual->addressField()->setText(QStringLiteral("192.0.2.78"));
    manual->ok();
    // Read straight after ok() without spinning: the refusal is written into the sheet during the
    // call, and the sheet stays open.
    EXPECT_EQ(manual->errorField()->text().toStdString(),
              com_orvane_ch_localizedStringForKey("DeviceAtAddressIsNotSupportedString", ""));
    EXPECT_FALSE(step->validatedService);
    manual->cancelButton()->click();
    // The step lets go of the sheet's controller only after the event loop has run, hence the
    // wait.
    ASSERT_TRUE(waitUntil([&] { return !step->manualSpecifyWindowController(); }));
    EXPECT_FALSE(step->validatedService);
}

TEST_F(SearchStepWidgets, Screenshot) {
    find(record({"socket://desk.local:9100/?bidi", "IP", "QX90", "Desk QX90", {"192.0.2.41"}}));
    find(record({"dnssd://Office%20QX90._pdl-datastream._tcp.local./?bidi", "Rendezvous", "QX90", "Office QX90",
                 {"192.0.2.42"}}));
    find(record({"usb://Orvane/QX90?serial=QX90-0001", "USB", "QX90", "", {}, "QX90-0001"}));
    find(record({"socket://shelf.local:9100/?bidi", "IP", "LX-5", "Shelf printer", {"192.0.2.40"}}));
    // With no sorting set, rows keep their order of arrival, so row 1 is the Bonjour printer
    // "Office QX90".
    step->selectRow(1);
    spinFor(0.1);
    // The path is relative, so the image lands under the directory the test is run from.
    EXPECT_TRUE(platform::gui::testing::Screenshot::write(window.get(), "docs/images/wayfinder-search-step.png"));
}

}  // namespace
