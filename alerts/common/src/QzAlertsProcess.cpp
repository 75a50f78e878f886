/*
 * Ties the end of an alert program to its run loop and its USB channels. A signal arrives as a run
 * loop event, so its handler can post the notification and call the exit function as ordinary
 * code. With the default std::exit, that call also runs the USB wait if it was registered.
 */
#include "alerts-common/QzAlertsProcess.h"

#include <csignal>
#include <cstdlib>
#include <vector>

#include "core/channels/ADMDataChannelFactory.h"
#include "core/channels/IDMChannelsTracker.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopSource.h"

void QzAlertsInstallTerminationSignals(const void* application, std::function<void(int status)> exitProcess) {
    // Static, so the sources outlive this call.
    static std::vector<std::shared_ptr<platform::SignalSource>> sources;
    // Shared, because both handlers need the one exit function.
    auto exitWith = std::make_shared<std::function<void(int)>>(
        exitProcess ? std::move(exitProcess) : std::function<void(int)>([](int status) { std::exit(status); }));
    for (const auto& entry : {std::pair{SIGINT, 0}, std::pair{SIGTERM, 1}}) {
        // Plain copies: older compilers cannot capture structured bindings.
        const int signo = entry.first;
        const int status = entry.second;
        auto source = platform::SignalSource::create(signo, [application, exitWith, status](int, int) {
            platform::NotificationCenter::defaultCenter().post(kQzApplicationWillTerminateNotification, application);
            (*exitWith)(status);
        });
        if (!source) continue;
        platform::RunLoop::main()->addSource(source, platform::kCommonRunLoopModes);
        sources.push_back(std::move(source));
    }
}

void waitForUSBChannelsToClose() {
    auto tracker = ADMDataChannelFactory::channelsTrackerWithChannelType("DMChannelTypeUSB");
    if (!tracker) return;
    // Blocking comes first; otherwise a channel could open while the wait is under way.
    tracker->setShouldBlockChannelsOpening(true);
    tracker->waitForAllChannelsClosed();
}

void QzAlertsRegisterUSBExitWait() {
    // The static initialiser runs once even with concurrent callers, so repeated calls add no
    // second handler.
    static const bool registered = [] {
        std::atexit([] { waitForUSBChannelsToClose(); });
        return true;
    }();
    (void)registered;
}
