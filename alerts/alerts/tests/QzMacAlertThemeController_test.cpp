// labels: gui
// The theme controller with windows that record what happens to them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "AlertsTestSupport.h"
#include "alerts/QzMacAlertWindowController.h"
#include "alerts/QzMacAlertThemeController.h"
#include "platform/gui/testing/Screenshot.h"

using namespace alerts_test;

namespace {

// Drives the theme controller with fake windows that write "show X" and "close X" to one log, and
// with a fake manager that records the closes and renewals reported to it. Rig joins them: the
// controller's window factory makes a RecordingWindow for an alert and files it by identifier, so
// a test can play the user closing it. That close travels from the window to the theme controller
// and on to the manager. The last test uses a real alert window instead, to try the copy shortcut.
struct Log {
    std::vector<std::string> lines;
};

class RecordingWindow final : public QzAlertWindowController {
public:
    RecordingWindow(QzEventControllerRef c, Log& log) : controller_(std::move(c)), log_(log) {}
    const QzEventControllerRef& eventManagementController() const override { return controller_; }
    void setDelegate(QzAlertWindowControllerDelegate* d) override { delegate = d; }
    void cascade() override {}
    void showWindow() override { log_.lines.push_back("show " + id()); }
    // Only logs and leaves the delegate alone, so a close by the program can be told from one by
    // the user.
    void closeWindow() override { log_.lines.push_back("close " + id()); }
    void setClosedByProgram(bool) override {}
    // Plays the user's close by calling the delegate directly. It adds no "close" line, and the
    // theme must have set the delegate before.
    void userCloses() { delegate->windowWillCloseForEvent(controller_); }
    std::string id() const { return controller_->representedObject()->identifier(); }
    QzAlertWindowControllerDelegate* delegate = nullptr;

private:
    QzEventControllerRef controller_;
    Log& log_;
};

// What the theme controller reports to its manager.
class RecordingManager final : public QzAlertControllerDelegate {
public:
    double autodismissalTimeIntervalForEvent(QzBezelEvent&) override { return 0; }
    void showAlertForQzEvent(const std::shared_ptr<QzEvent>& e) override { renewed.push_back(e->identifier()); }
    void closeEvent(const QzEventControllerRef& c) override { closed.push_back(c->representedObject()->identifier()); }
    bool supportsDisplayOfAlert(QzBezelEvent&) override { return displays; }
    bool suportsAutoDisposalOfAlert(QzBezelEvent&) override { return false; }
    // The answer to whether the device may show alerts; the snooze test turns it off before a
    // wake.
    bool displays = true;
    std::vector<std::string> closed, renewed;
};

struct Rig {
    // The log, windows and manager come before the theme, so they are destroyed after it. The
    // theme holds a pointer to the manager and the windows hold a reference to the log.
    Log log;
    std::map<std::string, std::shared_ptr<RecordingWindow>> windows;
    RecordingManager manager;
    QzMacAlertThemeController theme{[this](const QzEventControllerRef& c) {
        auto w = std::make_shared<RecordingWindow>(c, log);
        // The map shares ownership, so a test can still reach a window after the theme has let go
        // of it. A later window with the same identifier replaces the entry.
        windows[w->id()] = w;
        return w;
    }};
    Rig() { theme.setDelegate(&manager); }

    std::shared_ptr<TestController> controller(const std::string& id, const std::string& cls, const std::string& model,
                                               const std::string& colour, std::optional<int> priority = std::nullopt,
                                               const std::string& serial = "SN1") {
        // An empty colour becomes an empty list, not a list with one empty string, so the event
        // truly has no colour.
        auto e = makeEvent(id, cls, 1, serial, model, colour.empty() ? std::vector<std::string>{} : std::vector{colour});
        // Without a priority the key is not set at all, which differs from a priority of 0.
        if (priority) e->setValue(platform::Value(*priority), "Event: Alert Priority");
        return std::make_shared<TestController>(e);
    }
    std::vector<std::string> queue(const std::string& key) {
        // The key is the serial number followed directly by the colour, so serial SN1 with colour
        // K gives "SN1K".
        std::vector<std::string> ids;
        for (auto& c : theme.supplyQueue(key)) ids.push_back(c->representedObject()->identifier());
        return ids;
    }
};

const std::string kMissing = "com.orvane.printer.state.supply.status.missing";
using Lines = std::vector<std::string>;

TEST(QzMacAlertThemeController, BriscaQueueOrderDisplacementAndRequeue) {
    Rig rig;
    auto a = rig.controller("A", kMissing, "Brisca QX90", "K", 50);
    auto b = rig.controller("B", kMissing, "Brisca QX90", "K", 50);  // equal priority: waits
    auto c = rig.controller("C", kMissing, "Brisca QX90", "K", 10);  // lower number: higher priority
    auto d = rig.controller("D", kMissing, "Brisca QX90", "C", 99);  // another colour: its own queue
    // Nothing is shown for SN1K yet, so A opens at once. B has the same 50 and cannot displace it,
    // so it waits.
    rig.theme.addEvent(a);
    rig.theme.addEvent(b);
    EXPECT_EQ(rig.log.lines, (Lines{"show A"}));
    EXPECT_EQ(rig.queue("SN1K"), (Lines{"B"}));
    // 10 is below A's 50, so A's window closes before C's opens, and A goes back to the queue
    // instead of being lost.
    rig.theme.addEvent(c);
    EXPECT_EQ(rig.log.lines, (Lines{"show A", "close A", "show C"}));
    EXPECT_EQ(rig.queue("SN1K"), (Lines{"B", "A"}));  // A back in priority order, after the equal B
    rig.theme.addEvent(d);
    EXPECT_EQ(rig.log.lines.back(), "show D");
    // C for black and D for cyan: one window for each colour of the device.
    EXPECT_EQ(rig.theme.shownCount(), 2u);
    EXPECT_TRUE(rig.manager.closed.empty());  // the displacement is not reported
    // The user closes C: the next of its queue shows.
    rig.windows["C"]->userCloses();
    // The user's close writes no log line of its own, so the last line is the next alert opening.
    // B comes before A because it was already waiting when A was put back.
    EXPECT_EQ(rig.log.lines.back(), "show B");
    EXPECT_EQ(rig.manager.closed, (Lines{"C"}));
    EXPECT_EQ(rig.queue("SN1K"), (Lines{"A"}));
    // eventControllersForEventWithClassID: shown and queued ones of the device.
    EXPECT_EQ(rig.theme.eventControllersForEventWithClassID(kMissing, "SN1").size(), 3u);  // B, D shown; A queued
    // The class matches but the serial number does not, so the device is part of the match.
    EXPECT_TRUE(rig.theme.eventControllersForEventWithClassID(kMissing, "SN9").empty());
    // A resolve closing the waiting A takes it out of its queue, with no window.
    std::size_t before = rig.log.lines.size();
    // A has no window at this point; a changed log would mean that one was opened or closed for
    // it.
    rig.theme.removeEvent(a);
    EXPECT_TRUE(rig.queue("SN1K").empty());
    EXPECT_EQ(rig.log.lines.size(), before);
    // Removing the shown B closes it, unreported, and shows nothing more.
    rig.theme.removeEvent(b);
    // Unlike a user's close, removal tells the manager nothing: its list still holds only C. The K
    // queue is empty by now, so D's window is the one left.
    EXPECT_EQ(rig.log.lines.back(), "close B");
    EXPECT_EQ(rig.theme.shownCount(), 1u);
    EXPECT_EQ(rig.manager.closed, (Lines{"C"}));
    EXPECT_TRUE(rig.theme.eventControllersForEventWithClassID(kMissing, "SN9").empty());
}

TEST(QzMacAlertThemeController, OtherModelsAndClassesEachGetAWindow) {
    Rig rig;
    // With queueing, B's 10 would displace A's 50. Both stay open because the model name has no
    // "Brisca" in it.
    rig.theme.addEvent(rig.controller("A", kMissing, "QX90", "K", 50));
    rig.theme.addEvent(rig.controller("B", kMissing, "QX90", "K", 10));
    // Here the model fits but the class is not the missing-supply one, so this alert is not queued
    // either.
    rig.theme.addEvent(rig.controller("C", "com.orvane.printer.state.supply.low", "Brisca", "K", 10));
    rig.theme.addEvent(rig.controller("D", kMissing, "brisca", "K"));  // the name test is case-sensitive
    EXPECT_EQ(rig.log.lines, (Lines{"show A", "show B", "show C", "show D"}));
    // A queued alert without a colour is dropped.
    rig.theme.addEvent(rig.controller("E", kMissing, "Brisca", ""));
    EXPECT_EQ(rig.theme.shownCount(), 4u);
}

TEST(QzMacAlertThemeController, ForcedOpenOnceAndClosedByTheUser) {
    Rig rig;
    auto a = rig.controller("A", "c", "QX90", "");
    rig.theme.showEventFromMessageCenter(a);
    // This is a new controller object for an equal identifier, so the duplicate is found by
    // identifier and not by pointer.
    rig.theme.showEventFromMessageCenter(rig.controller("A", "c", "QX90", ""));  // same identifier
    EXPECT_EQ(rig.theme.messageCenterCount(), 1u);
    auto shown = rig.controller("B", "c", "QX90", "");
    rig.theme.addEvent(shown);
    // B already has an ordinary window, so forcing it open adds nothing to the message center
    // count.
    rig.theme.showEventFromMessageCenter(rig.controller("B", "c", "QX90", ""));
    EXPECT_EQ(rig.theme.messageCenterCount(), 1u);
    EXPECT_TRUE(rig.theme.isAlertDisplayedForEvent(a->representedObject()));
    rig.windows["A"]->userCloses();
    EXPECT_EQ(rig.theme.messageCenterCount(), 0u);
    EXPECT_EQ(rig.manager.closed, (Lines{"A"}));
    // B's ordinary window is still open; closing the forced one did not touch it.
    EXPECT_TRUE(rig.theme.hasDisplayedAlerts());
}

TEST(QzMacAlertThemeController, SnoozeWakeAndAWakeOnADeviceNowOff) {
    Rig rig;
    auto a = rig.controller("A", "c", "QX90", "");
    auto alertA = std::make_shared<TestAlert>(a->representedObject());
    rig.theme.addSnoozedEvent(a, alertA);
    // The second add must leave one entry, or the single wake below would still leave a snoozed
    // event behind.
    rig.theme.addSnoozedEvent(a, alertA);  // once
    EXPECT_TRUE(rig.theme.hasSnoozedEvent());
    EXPECT_FALSE(rig.theme.hasDisplayedAlerts());
    // Adding an alert that is already snoozed opens no window; that waits for the wake.
    EXPECT_TRUE(rig.log.lines.empty());
    rig.theme.awakeSnoozedAlert(*a);
    EXPECT_EQ(rig.log.lines, (Lines{"show A"}));
    EXPECT_TRUE(rig.theme.isSnoozedAlertDisplayed());
    EXPECT_FALSE(rig.theme.hasSnoozedEvent());
    // Snoozed by its controller, then woken while the device's alerts are off: closed and reported.
    rig.theme.snoozeAlert(*a);
    EXPECT_EQ(rig.log.lines.back(), "close A");
    EXPECT_TRUE(rig.theme.hasSnoozedEvent());
    auto b = rig.controller("B", "c", "QX90", "");
    rig.theme.addSnoozedEvent(b, std::make_shared<TestAlert>(b->representedObject()));
    rig.manager.displays = false;
    // The manager now refuses display, so the wake ends with the window closed and the event
    // reported, not put back to sleep.
    rig.theme.awakeSnoozedAlert(*b);
    EXPECT_EQ(rig.log.lines.back(), "close B");
    EXPECT_EQ(rig.manager.closed, (Lines{"B"}));
    // A is snoozed again and B has just been closed, so no window counts as shown.
    EXPECT_EQ(rig.theme.shownCount(), 0u);
    // Snoozed by its controller (no alert object kept), woken with the device's alerts on: shown.
    rig.manager.displays = true;
    auto c = rig.controller("C", "c", "QX90", "");
    rig.theme.addEvent(c);
    rig.theme.snoozeAlert(*c);
    // The wake has to work from the controller alone, as addSnoozedEvent was not called for C and
    // no alert was handed over.
    rig.theme.awakeSnoozedAlert(*c);
    EXPECT_EQ(rig.log.lines.back(), "show C");
    EXPECT_EQ(rig.theme.shownCount(), 1u);
    // Removing a snoozed alert clears its controller's delegate.
    a->setDelegate(&rig.theme);
    rig.theme.removeSnoozedEvent(a);
    EXPECT_EQ(a->delegate(), nullptr);
    // A was the last one asleep: B was closed on its wake and C is shown.
    EXPECT_FALSE(rig.theme.hasSnoozedEvent());
}

TEST(QzMacAlertThemeController, RenewAndCloseByTheController) {
    Rig rig;
    auto a = rig.controller("A", "c", "QX90", "");
    rig.theme.addEvent(a);
    rig.theme.renewAlert(*a);
    // Renewing closes the window, reports the close and asks the manager to show the event again.
    // This manager only records the request, so no window comes back and the count is 0.
    EXPECT_EQ(rig.manager.renewed, (Lines{"A"}));
    EXPECT_EQ(rig.manager.closed, (Lines{"A"}));
    EXPECT_EQ(rig.theme.shownCount(), 0u);
    auto b = rig.controller("B", "c", "QX90", "");
    rig.theme.closeAlert(*b);  // no window: nothing
    EXPECT_EQ(rig.manager.closed.size(), 1u);
    rig.theme.addEvent(b);
    // A close asked for by the alert's own controller is reported to the manager, whereas
    // removeEvent stays silent.
    rig.theme.closeAlert(*b);
    EXPECT_EQ(rig.manager.closed, (Lines{"A", "B"}));
}

TEST(QzMacAlertThemeController, LaunchURLAndOrderPageWithoutADevice) {
    Rig rig;
    std::vector<std::string> opened;
    // Stands in for the system's opener, so the test launches nothing and can see whether a link
    // was opened.
    rig.theme.setURLOpener([&](const std::string& u) {
        opened.push_back(u);
        return true;
    });
    // Only SN1 has a printer address. Nullopt for other serial numbers stands for a device that
    // cannot be found.
    rig.theme.setURILookup([](const std::string& serial) -> std::optional<std::vector<std::string>> {
        if (serial == "SN1") return std::vector<std::string>{"ipp://10.0.0.5/ipp/print"};
        return std::nullopt;
    });
    auto a = rig.controller("A", "c", "QX90", "");
    auto url = rig.theme.launchUtilityURLForDeviceAlertViewController(*a, "com.orvane.messagecenter.launcher.action.showprefrence");
    ASSERT_TRUE(url);
    // rfind with position 0 tests for a prefix, so the action's value is left open. The printer
    // address must be percent-encoded, ":" as %3A and "/" as %2F, to fit inside the query.
    EXPECT_EQ(url->rfind("qx90utility://launch?uri=ipp%3A%2F%2F10.0.0.5%2Fipp%2Fprint&serialNumber=SN1&action=", 0), 0u);
    auto none = rig.controller("N", "c", "QX90", "", std::nullopt, "SN2");
    // No address for SN2 means no link at all, not one with an empty address.
    EXPECT_FALSE(rig.theme.launchUtilityURLForDeviceAlertViewController(*none, "x"));
    // No link for an unknown model and no shop class: nothing opens.
    auto unknown = rig.controller("U", "c", "Nomodel", "");
    EXPECT_FALSE(rig.theme.launchOrderSuppliesPageForDeviceAlertViewController(*unknown));
    // Covers the calls above as well: launchUtilityURLForDeviceAlertViewController returns its
    // link and leaves the opening to the caller.
    EXPECT_TRUE(opened.empty());
}

// The copy shortcut in a real alert window: Ctrl (Command) + C and a plain "c" copy; other
// modifiers pass the key on.
TEST(QzMacAlertThemeController, CopyShortcutOffscreen) {
    QzMacAlertThemeController theme;
    auto c = std::make_shared<TestController>(makeEvent("A", "c", 1));
    auto frame = QzMacAlertWindowController::initWithEventManagementController(c, {.observeNotifications = false});
    auto* edit = new QLineEdit("ink low");
    // The layout gives the edit to the message view as its child, so the window's widgets delete
    // it.
    frame->eventMessageView()->layout()->addWidget(edit);
    frame->showWindow();
    edit->setFocus();
    // Focus only takes effect in the active window, so the window is activated for the edit to
    // receive keys as it would in use.
    QApplication::setActiveWindow(frame->window());
    struct KeyCase {
        Qt::KeyboardModifiers modifiers;
        bool copies;
    };
    // The whole set of modifiers has to match: Ctrl alone copies, while Ctrl with Alt does not,
    // although it contains Ctrl.
    const KeyCase cases[] = {
        {Qt::ControlModifier, true},
        {Qt::NoModifier, true},
        {Qt::ControlModifier | Qt::AltModifier, false},
        {Qt::AltModifier, false},
        {Qt::ShiftModifier, false},
        {Qt::MetaModifier, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(int(k.modifiers));
        // A fresh marker for each case, so text copied by an earlier case cannot pass for a copy
        // made by this one.
        QApplication::clipboard()->setText("before");
        // A key that is passed on may type over the selection, so the text and the selection are
        // restored each time.
        edit->setText("ink low");
        edit->selectAll();
        // With Ctrl held the event carries no text; otherwise it carries "c", which a line edit
        // would type in place of the selected text.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_C, k.modifiers, k.modifiers & Qt::ControlModifier ? QString() : "c");
        QApplication::sendEvent(edit, &press);
        // Compares both ways: the text must arrive for the copying cases and must not for the
        // others.
        EXPECT_EQ(QApplication::clipboard()->text() == "ink low", k.copies);
        if (k.copies) {
            EXPECT_EQ(edit->text(), "ink low");  // swallowed, never typed
        }
    }
}

}  // namespace
