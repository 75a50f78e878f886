// WZTStatusMonitorControllerProtocol: what the tasks host, the window and the global mode ask
// of the controller in the monitor holder (the monitor host).
#pragma once

// The monitor holder's controller adopts it besides deriving from WZTBaseViewController; the
// callers find it with dynamic_cast. Main thread.
class WZTStatusMonitorControllerProtocol {
public:
    virtual ~WZTStatusMonitorControllerProtocol() = default;
    // Starts the shown device's status monitor (and watching for its loss); nothing without one.
    virtual void startStatusMonitor() = 0;
    // Stops it; it can be started again.
    virtual void stopStatusMonitor() = 0;
};
