// The screens' sleep and wake from the screen saver and from system sleep, as one pair of notices.
#include "utility/monitor/WZTWorkspaceScreenNotices.h"

#include <memory>

#include "platform/foundation/RunLoop.h"
#include "platform/system/ScreenSleepMonitor.h"
#include "platform/system/SleepMonitor.h"

namespace {

// The two flags hold the sources' last reports and are combined in update(), which must follow
// each change to them.
struct Sources {
    std::unique_ptr<platform::system::ScreenSleepMonitor> screenSaver;
    std::unique_ptr<platform::system::SleepMonitor> system;
    bool screenSaverActive = false;
    bool systemSleeping = false;
    bool asleep = false;  // what was posted last
};

// Kept for the process's life: bus sources must not be torn down by static destruction.
Sources& sources() {
    static Sources* s = new Sources;
    return *s;
}

// If the screen saver starts, sleep is posted; system sleep on top of it changes nothing, nor does
// the saver ending first. When the system wakes as well, wake is posted once.
void update() {
    Sources& s = sources();
    const bool asleep = s.screenSaverActive || s.systemSleeping;
    if (asleep == s.asleep) return;
    // Stored before the synchronous post, so an observer that calls screensAreAsleep() gets the
    // new state.
    s.asleep = asleep;
    WZTWorkspaceScreenNotices::center().post(asleep ? NSWorkspaceScreensDidSleepNotification
                                                    : NSWorkspaceScreensDidWakeNotification);
}

// The handlers capture nothing and reach the state through sources(), so they suit the bus source
// and the busless one alike.
platform::system::ScreenSleepMonitor::Handlers screenSaverHandlers() {
    return {[] {
                sources().screenSaverActive = true;
                update();
            },
            [] {
                sources().screenSaverActive = false;
                update();
            }};
}

std::vector<std::string> modes() { return {std::string(platform::kCommonRunLoopModes)}; }

}  // namespace

platform::NotificationCenter& WZTWorkspaceScreenNotices::center() {
    static platform::NotificationCenter* workspace = new platform::NotificationCenter;
    return *workspace;
}

void WZTWorkspaceScreenNotices::startWatching() {
    Sources& s = sources();
    auto loop = platform::RunLoop::main();
    // A source that exists is kept, so calling this again does not double the reports.
    if (!s.screenSaver) s.screenSaver = platform::system::ScreenSleepMonitor::create(loop, modes(), screenSaverHandlers());
    if (!s.system)
        s.system = platform::system::SleepMonitor::create(
            loop, modes(),
            {[] {
                 sources().systemSleeping = true;
                 update();
             },
             [] {
                 sources().systemSleeping = false;
                 update();
             }},
            "The status monitor pauses while the system sleeps");
}

platform::system::ScreenSleepMonitor& WZTWorkspaceScreenNotices::watchWithoutBus() {
    Sources& s = sources();
    if (s.screenSaver) s.screenSaver->invalidate();
    s.screenSaver = platform::system::ScreenSleepMonitor::createWithoutBus(screenSaverHandlers());
    // The old source's last report no longer counts; unless the system is sleeping, this can post
    // a wake.
    s.screenSaverActive = false;
    update();
    return *s.screenSaver;
}

void WZTWorkspaceScreenNotices::stopWatching() {
    Sources& s = sources();
    if (s.screenSaver) s.screenSaver->invalidate();
    if (s.system) s.system->invalidate();
    s.screenSaver.reset();
    s.system.reset();
    s.screenSaverActive = false;
    s.systemSleeping = false;
    // One update after both flags are cleared: if the screens counted as asleep, a single wake
    // goes out and observers waiting for it are not left paused.
    update();
}

bool WZTWorkspaceScreenNotices::screensAreAsleep() { return sources().asleep; }
