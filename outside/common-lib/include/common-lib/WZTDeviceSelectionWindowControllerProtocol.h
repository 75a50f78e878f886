// WZTDeviceSelectionWindowControllerProtocol: a window that adds to the device list, opened by
// the utility's Devices menu.
#pragma once

// Main thread.
class WZTDeviceSelectionWindowControllerProtocol {
public:
    virtual ~WZTDeviceSelectionWindowControllerProtocol();
    // Brings the window up (to the front when it already is).
    virtual void showWindow() = 0;
};
