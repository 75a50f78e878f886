// What the alert programs do around their run: the end signals and the exit wait for USB channels.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace platform {
class SignalSource;
}

inline constexpr std::string_view kQzApplicationWillTerminateNotification = "NSApplicationWillTerminateNotification";

// Contract:
// - SIGINT ends the process with status 0, SIGTERM with status 1: each through a signal
//   source of the main run loop (common modes), whose handler first posts
//   NSApplicationWillTerminateNotification (sender: application) on the default
//   notification centre, then calls exitProcess (std::exit when empty) with the status.
// - Call on the main thread before other threads start. The sources live for the process.
void QzAlertsInstallTerminationSignals(const void* application, std::function<void(int status)> exitProcess = {});

// Blocks new USB channel openings and waits until the process has none open.
void waitForUSBChannelsToClose();
// Registers waitForUSBChannelsToClose as a process-exit handler, once.
void QzAlertsRegisterUSBExitWait();
