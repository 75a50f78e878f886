// labels: gui
// The monitor's widgets offscreen: the class choice, the view's rows and the 8/15 rule, the
// paused monitor, the titles, the Wendal monitor's one row, the alert window's substitutions
// and placement.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QTextBrowser>

#include "UniversalGuiSupport.h"
#include "UniversalTestSupport.h"
#include "WZTUniversalMonitorImp.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTShadowLabel.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TestClock.h"
#include "platform/gui/testing/Screenshot.h"

using namespace universaltest;
using universaltest::app;

namespace {

// It adds nothing to the base class: the cast to this type in ClassChoice succeeds only if the
// configuration's class was really looked up and made.
class WZTChoiceTestMonitor final : public WZTMonitor {};

// Callers vary only the model entry, while the URI keeps naming QX90, so with one bundle a
// different choice comes from the model entry alone.
std::shared_ptr<WZTTransport> usb(const std::string& model) {
    return WZTTransport::transportWithDeviceInfo(WZTDeviceInfo::deviceInfoWithDictionary(
        {{std::string(kWZTDeviceInfoURIKey), "usb://Orvane/QX90?serial=SN1"},
         {std::string(kWZTDeviceInfoModelNameKey), model},
         {std::string(kWZTDeviceInfoSerialNumberKey), "SN1"},
         {std::string(kWZTDeviceInfoNameKey), "Label room"}}));
}

std::shared_ptr<platform::Bundle> choiceBundle() {
    return platform::Bundle::open(TEST_DATA_DIR "/ChoiceTest.orvanemonitor");
}

std::shared_ptr<WZTMonitor> choose(const std::string& model, std::shared_ptr<platform::Bundle> bundle) {
    auto principal = std::make_shared<WZTUniversalMonitor>();
    EXPECT_TRUE(principal->initWithPrinterConnection(usb(model), std::move(bundle)));
    // This is a pointer to a shared pointer, which separates two cases: a null outer pointer means
    // no choice was made and fails the test here, while an empty inner one means the choice is to
    // have no monitor. The nullptr expected for "Unknown" is the second case.
    const auto* chosen = principal->monitorInPlace();
    EXPECT_TRUE(chosen);
    return chosen ? *chosen : nullptr;
}

}  // namespace

// Registered under its string name, outside the unnamed namespace, so that a configuration can
// name it.
PLATFORM_REGISTER_CLASS(WZTChoiceTestMonitor, "WZTMonitor");

TEST(UniversalMonitor, ClassChoice) {
    app();
    const auto bundle = choiceBundle();
    ASSERT_TRUE(bundle);
    EXPECT_TRUE(std::dynamic_pointer_cast<WZTChoiceTestMonitor>(choose("Named", bundle)));  // the configured class wins
    EXPECT_EQ(choose("Unknown", bundle), nullptr);                                         // no fallback
    EXPECT_TRUE(std::dynamic_pointer_cast<WZTWendalMonitor>(choose("reflash", bundle)));
    // No configuration for the model: the built-in choice and the defaults.
    auto plain = std::dynamic_pointer_cast<WZTUniversalMonitorImp>(choose("QX90", bundle));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->config());
    // Without a configuration there is no alert window, so callers must expect null here.
    EXPECT_EQ(plain->alertWindow(), nullptr);
    EXPECT_EQ(plain->monitorImplementor()->pollingInterval(), 2);
    EXPECT_EQ(plain->reachabilityChecker()->pollingInterval(), 2);
}

TEST(UniversalMonitor, ViewRowsPauseAndTitles) {
    app();
    auto monitor = std::dynamic_pointer_cast<WZTUniversalMonitorImp>(choose("QX90", choiceBundle()));
    ASSERT_TRUE(monitor);
    QWidget window;
    window.setProperty("WZTWindowDeviceName", "Label room");
    QWidget* view = monitor->view();
    view->setParent(&window);
    window.show();
    // The row rule is checked after this resize, so the rows must have been laid out again for the
    // new width rather than left as they were made.
    view->resize(600, 84);
    auto* deviceCaption = view->findChild<WZTShadowLabel*>("deviceStateCaption");
    auto* suppliesCaption = view->findChild<WZTShadowLabel*>("suppliesStateCaption");
    auto* deviceLine = view->findChild<WZTShadowLabel*>("deviceStateField");
    auto* suppliesLine = view->findChild<WZTShadowLabel*>("suppliesStateField");
    ASSERT_TRUE(deviceCaption && suppliesCaption && deviceLine && suppliesLine);
    EXPECT_EQ(deviceLine->accessibleName(), "Device State");
    EXPECT_EQ(suppliesLine->accessibleName(), "Supplies State");
    EXPECT_EQ(deviceLine->accessibleDescription(), deviceCaption->text());
    EXPECT_EQ(deviceCaption->width(), suppliesCaption->width());
    for (auto [caption, line] : {std::pair{deviceCaption, deviceLine}, std::pair{suppliesCaption, suppliesLine}}) {
        EXPECT_EQ(line->x(), caption->x() + caption->width() + 8);
        // With the view 600 wide, each line has to end at 600 - 15 = 585, whatever its caption's
        // width.
        EXPECT_EQ(line->x() + line->width(), view->width() - 15);
    }
    // The monitor has not been started and nothing has set a state, so this is the text the view
    // is made with.
    EXPECT_EQ(deviceLine->property("fullText").toString(), "DeviceStatusUnknown");

    monitor->setDeviceState("Printing");
    EXPECT_EQ(deviceLine->property("fullText").toString(), "Printing");
    monitor->updateWindowTitle();
    // The first part is the display name that app() sets, the second the device name property
    // given to the window above.
    EXPECT_EQ(window.windowTitle(), "QX90 Utility - Label room");

    // Paused: no line changes, no alert window for the poller, no change notice.
    int notices = 0;
    // The monitor posts with its window as object; a null object here takes the notice whichever
    // window it comes from.
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        kWZTDeviceStatusDidChangeNotification, static_cast<const void*>(nullptr), [&](const platform::Notification&) { ++notices; });
    // The checker's delegate methods are called directly, so pause and continue happen at known
    // points, without a running checker or an outage.
    monitor->notifyAboutPauseUpdatingUI();
    monitor->setDeviceState("Cover open");
    monitor->postDeviceStatusDidChangeNotificationWithUserInfo({});
    EXPECT_EQ(deviceLine->property("fullText").toString(), "Printing");
    EXPECT_EQ(monitor->alertWindowController(), nullptr);
    EXPECT_EQ(notices, 0);
    monitor->notifyAboutContinueUpdatingUI();
    monitor->postDeviceStatusDidChangeNotificationWithUserInfo({});
    // The count is 1 and not 2: the notice posted during the pause was dropped, not kept for
    // delivery after it.
    EXPECT_EQ(notices, 1);
    // The window is destroyed before the monitor and would delete its child view, so the view
    // leaves it first.
    view->setParent(nullptr);
}

TEST(UniversalMonitor, WendalShowsOneRowWithHideDeviceName) {
    app();
    auto monitor = std::dynamic_pointer_cast<WZTWendalMonitor>(choose("reflash", choiceBundle()));
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->timerInterval(), 5);
    QWidget* view = monitor->view();
    EXPECT_EQ(monitor->name(), nullptr);
    // With the device name hidden the first row is reused for the model: both caption accessors
    // return one widget, name() is null, and model() is the widget whose object name is "name".
    // Code that uses name() must allow for null.
    EXPECT_EQ(monitor->modelCaption(), monitor->nameCaption());
    EXPECT_EQ(monitor->nameCaption()->text(), "ModelTitleTextFieldValue");
    EXPECT_EQ(view->findChild<QWidget*>("modelCaption"), nullptr);
    EXPECT_EQ(view->findChild<QWidget*>("model"), nullptr);
    EXPECT_EQ(monitor->model()->objectName(), "name");
    EXPECT_EQ(monitor->model()->x(), monitor->nameCaption()->x() + monitor->nameCaption()->width() + 8);
}

TEST(UniversalMonitor, AlertWindowSubstitutesTheFirstTokenAndKeepsAMovedPlace) {
    app();
    const auto cfg = config("<ShowAlerts/><Substitutions><ModelName>QX90</ModelName></Substitutions>");
    WZTUniversalAlertWindowController alert(cfg, nullptr);
    EXPECT_EQ(alert.substituted("The $ModelName$ and the $ModelName$"), "The QX90 and the $ModelName$");
    // Titles and explanations are matched by position. The first row is selected after the update,
    // so its explanation shows at once, with the token already replaced.
    alert.updateAlert({"Cover open", "Label jam"}, {"Close the $ModelName$'s cover.", "Clear the jam."});
    EXPECT_EQ(alert.errorsTableView()->count(), 2);
    EXPECT_EQ(alert.errorsExplanationTextView()->toPlainText(), "Close the QX90's cover.");
    alert.errorsTableView()->setCurrentRow(1);
    EXPECT_EQ(alert.errorsExplanationTextView()->toPlainText(), "Clear the jam.");
    alert.show();
    // Row 1 was selected just before, so show() itself takes the selection back to the first row.
    EXPECT_EQ(alert.errorsTableView()->currentRow(), 0);
    EXPECT_TRUE(alert.window()->isVisible());
    // The placing done by show() must not count as a move by the user, or the window would stop
    // being centred.
    EXPECT_FALSE(alert.windowIsMoved());
    alert.hide();
    EXPECT_FALSE(alert.window()->isVisible());
}

TEST(UniversalMonitor, AlertWindowIsCentredOnTheMonitorUnlessTheUserMovedIt) {
    app();
    auto monitor = std::dynamic_pointer_cast<WZTUniversalMonitorImp>(choose("QX90", choiceBundle()));
    ASSERT_TRUE(monitor);
    QWidget window;
    monitor->view()->setParent(&window);
    window.setGeometry(100, 100, 800, 600);
    window.show();
    WZTUniversalAlertWindowController alert(config("<ShowAlerts/>"), nullptr);
    // The controller gets a plain pointer. It is declared after the monitor and so is destroyed
    // first, which keeps the pointer valid for its whole life.
    alert.setUniversalMonitor(monitor.get());
    alert.updateAlert({"Cover open"}, {"Close the cover."});
    alert.show();
    const QRect m = window.frameGeometry();
    const QRect a = alert.window()->frameGeometry();
    // The alert's frame is centred on the frame of the monitor's window: with that frame at x 100
    // and 800 wide, an alert 400 wide belongs at 100 + (800 - 400) / 2 = 300. The tolerance of 1
    // covers the halving of odd differences.
    EXPECT_NEAR(a.x(), m.x() + (m.width() - a.width()) / 2, 1);
    EXPECT_NEAR(a.y(), m.y() + (m.height() - a.height()) / 2, 1);
    // The user moves it while it is the key window: it keeps that place next time.
    alert.window()->activateWindow();
    // Activation and moves reach the window as events, so they are processed before the state that
    // depends on them is read.
    QApplication::processEvents();
    if (!alert.window()->isActiveWindow()) GTEST_SKIP() << "the platform does not activate windows";
    alert.window()->move(10, 20);
    QApplication::processEvents();
    EXPECT_TRUE(alert.windowIsMoved());
    // The place is read back rather than taken as (10, 20), so the check holds even if the window
    // system adjusts the position.
    const QPoint moved = alert.window()->pos();
    alert.hide();
    alert.show();
    // A second show() would centre the window again if the move had not been remembered.
    EXPECT_EQ(alert.window()->pos(), moved);
    alert.hide();
    monitor->view()->setParent(nullptr);
}
