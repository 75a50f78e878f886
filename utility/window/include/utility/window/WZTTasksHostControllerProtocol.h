// WZTTasksHostControllerProtocol: what the utility window asks of the tasks host (the second
// pane of the root), found with implementorForInterface on the window's root controller.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

class WZTDeviceInfo;
class WZTTransport;

// Contract: main thread only. The tasks host lives in the window's controller tree; the
// window controller calls these from its device road (selecting, deselecting, task actions).
class WZTTasksHostControllerProtocol {
public:
    virtual ~WZTTasksHostControllerProtocol() = default;
    // Shows the device's tasks; all empty: the no-device state. modelDescription is the
    // model's configuration dictionary (WZTConfig).
    virtual void selectDevice(const std::shared_ptr<WZTDeviceInfo>& device, const platform::Dictionary& launchOptions,
                              const std::shared_ptr<WZTTransport>& printerConnection,
                              const platform::Dictionary* modelDescription) = 0;
    // Runs a task action of a launch request (the action names the task).
    virtual void performTaskAction(const std::string& action, const std::vector<std::string>& arguments) = 0;
    // The Option-key sequence typed so far (hidden tasks); true when it unhid a task.
    virtual bool unhideTaskWithSequence(const std::string& sequence) {
        (void)sequence;
        return false;
    }
    // Stops the status monitor of the shown device (before another device is shown).
    virtual void stopStatusMonitor() {}
};
