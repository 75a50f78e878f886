// labels: gui
// The main run loop served by Qt: default-mode work waits under modal panels and menus,
// common-mode work goes on, and a window-modal sheet stops nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/gui/Application.h"
#include "platform/gui/DelayedPerform.h"
#include "platform/gui/SheetHost.h"
#include "platform/gui/testing/EventWait.h"

using namespace platform;
using namespace platform::gui;
using platform::gui::testing::spinFor;
using platform::gui::testing::waitUntil;

namespace {

// Each case brings up a modal dialog, a menu or a sheet, schedules one piece of work, and samples
// the fire count, the current mode and the number of run loop passes while it is up. schedule()
// uses either a Timer on the main run loop or DelayedPerform, and both raise the counter in the
// same Target. The work is scheduled just before exec for dialogs, and only once the menu or sheet
// is showing for the others, so that it falls due while they are up. After closing, the shared
// checks at the end require that the work has fired exactly once in total.
enum class Up { ModalDialog, ModalDialogFromRunLoop, MenuPopup, Sheet };
enum class Kind { Timer, Delayed };

struct Case {
    const char* name;
    Up up;
    Kind kind;
    bool common;        // scheduled in the common modes, else the default mode
    // Whether the work fires while the panel is up. If not, it must still fire after closing.
    bool firesDuring;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in its messages
// instead of the raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr double kUpFor = 0.25;    // seconds the panel, menu or sheet stays up
constexpr double kDelay = 0.02;    // the timer's delay: due well before it closes

// Shared between the test and the scheduled work, so the count can be read after the work has run.
struct Target {
    int fired = 0;
};

class RunLoopModes : public ::testing::TestWithParam<Case> {};

// Schedules the work of the case; fired counts its calls.
std::shared_ptr<Timer> schedule(const Case& c, const std::shared_ptr<Target>& target) {
    std::string mode(c.common ? kCommonRunLoopModes : kDefaultRunLoopMode);
    if (c.kind == Kind::Timer) {
        auto timer = Timer::createWithDelay(secondsToDuration(kDelay), false, [target](Timer&) { ++target->fired; });
        // The callers drop the returned pointer, so the timer depends on the run loop to keep it
        // until it fires.
        RunLoop::main()->addTimer(timer, mode);
        return timer;
    }
    DelayedPerform::perform<Target>(target, "fire", [](Target& t, const Value&) { ++t.fired; }, Value(), kDelay,
                                    {mode});
    // Delayed work has no timer object to hand back.
    return nullptr;
}

TEST_P(RunLoopModes, WorkFiresOnlyInItsModes) {
    const Case& c = GetParam();
    auto target = std::make_shared<Target>();
    // Stays -1 if the sample is never taken, which matches neither expected count.
    int firedWhileUp = -1;
    std::string modeWhileUp;
    auto* app = Application::instance();
    ASSERT_NE(app, nullptr);
    unsigned long long passesBefore = 0, passesWhileUp = 0;

    switch (c.up) {
    case Up::ModalDialog:
    case Up::ModalDialogFromRunLoop: {
        QDialog dialog;
        dialog.setWindowTitle(QStringLiteral("modal"));
        auto openIt = [&] {
            // exec() blocks until the dialog closes, so sampling and closing are arranged
            // beforehand, with a Qt timer and not with the run loop under test. The 0.25 s become
            // 250 ms.
            QTimer::singleShot(static_cast<int>(kUpFor * 1000), &dialog, [&] {
                // The samples come before done(), while the dialog's mode is still in force.
                firedWhileUp = target->fired;
                modeWhileUp = Application::currentMode();
                passesWhileUp = app->passCount() - passesBefore;
                dialog.done(0);
            });
            schedule(c, target);
            passesBefore = app->passCount();
            dialog.exec();
        };
        if (c.up == Up::ModalDialog) {
            openIt();
        } else {
            // From inside a pass of the run loop, as a timer's handler would.
            bool done = false;
            RunLoop::main()->perform([&] {
                openIt();
                done = true;
            });
            // The block runs in a later pass, and it uses the dialog, openIt and done by
            // reference, so this scope must not end before it has finished.
            ASSERT_TRUE(waitUntil([&] { return done; }));
        }
        break;
    }
    case Up::MenuPopup: {
        QMenu menu;
        menu.addAction(QStringLiteral("Item"));
        menu.popup(QPoint(10, 10));
        // popup() returns at once. Work scheduled before the menu is the active popup could still
        // fire in the default mode and spoil the sample.
        ASSERT_TRUE(waitUntil([&] { return QApplication::activePopupWidget() == &menu; }));
        schedule(c, target);
        passesBefore = app->passCount();
        // Nothing blocks here as exec() does, so the test turns the event loop itself for as long
        // as the menu stays up.
        spinFor(kUpFor);
        firedWhileUp = target->fired;
        modeWhileUp = Application::currentMode();
        passesWhileUp = app->passCount() - passesBefore;
        menu.hide();
        break;
    }
    case Up::Sheet: {
        QWidget window;
        window.resize(400, 300);
        window.show();
        auto* sheet = new QDialog;
        int code = 0;
        // The window becomes the dialog's parent here and so deletes it in the end.
        ASSERT_TRUE(SheetHost::forWindow(&window)->beginSheet(sheet, [&](int rc) { code = rc; }));
        schedule(c, target);
        passesBefore = app->passCount();
        spinFor(kUpFor);
        firedWhileUp = target->fired;
        modeWhileUp = Application::currentMode();
        passesWhileUp = app->passCount() - passesBefore;
        // The handler runs within this call, so the code can be checked on the next line without
        // turning the loop.
        SheetHost::forWindow(&window)->endSheet(5);
        EXPECT_EQ(code, 5);
        break;
    }
    }

    EXPECT_EQ(firedWhileUp, c.firesDuring ? 1 : 0) << c.name;
    // A menu reports the modal panel mode just as a dialog does, while a sheet leaves the default
    // mode in place.
    EXPECT_EQ(modeWhileUp, std::string(c.up == Up::Sheet ? kDefaultRunLoopMode : kModalPanelRunLoopMode));
    // Due default-mode work under a panel must not make Qt call back in a spin.
    EXPECT_LT(passesWhileUp, 100u) << c.name;
    // Everything fires once the panel or menu is gone.
    EXPECT_TRUE(waitUntil([&] { return target->fired == 1; }, 3.0)) << c.name;
    // Gives a wrong second firing time to show up before the final count.
    spinFor(0.05);
    EXPECT_EQ(target->fired, 1) << c.name;
}

// Under a dialog or a menu, default-mode work waits and common-mode work fires. The sheet rows are
// the only ones where default-mode work fires while something is up.
const Case kCases[] = {
    {"DefaultTimerWaitsUnderExec", Up::ModalDialog, Kind::Timer, false, false},
    {"DefaultDelayedWaitsUnderExec", Up::ModalDialog, Kind::Delayed, false, false},
    {"CommonTimerFiresUnderExec", Up::ModalDialog, Kind::Timer, true, true},
    {"CommonDelayedFiresUnderExec", Up::ModalDialog, Kind::Delayed, true, true},
    {"DefaultTimerWaitsUnderExecFromRunLoop", Up::ModalDialogFromRunLoop, Kind::Timer, false, false},
    {"CommonTimerFiresUnderExecFromRunLoop", Up::ModalDialogFromRunLoop, Kind::Timer, true, true},
    {"DefaultTimerWaitsUnderMenu", Up::MenuPopup, Kind::Timer, false, false},
    {"DefaultDelayedWaitsUnderMenu", Up::MenuPopup, Kind::Delayed, false, false},
    {"CommonTimerFiresUnderMenu", Up::MenuPopup, Kind::Timer, true, true},
    {"CommonDelayedFiresUnderMenu", Up::MenuPopup, Kind::Delayed, true, true},
    {"DefaultTimerFiresUnderSheet", Up::Sheet, Kind::Timer, false, true},
    {"DefaultDelayedFiresUnderSheet", Up::Sheet, Kind::Delayed, false, true},
};

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, RunLoopModes, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
