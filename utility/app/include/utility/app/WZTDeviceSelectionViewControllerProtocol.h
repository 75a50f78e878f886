// WZTDeviceSelectionViewControllerProtocol: what the shell and the window ask of the device
// list pane (found with implementorForInterface on the window's root controller).
#pragma once

#include <memory>
#include <vector>

#include "platform/foundation/Value.h"

class WZTDeviceInfo;

// The pane's delegate: the utility window controller. Main thread.
class WZTDeviceSelectionViewControllerDelegate {
public:
    virtual ~WZTDeviceSelectionViewControllerDelegate() = default;
    // The user chose device (null: no device); true when the window took it.
    virtual bool deviceSelectionViewControllerDidSelectDevice(std::shared_ptr<WZTDeviceInfo> device,
                                                              const platform::Dictionary& options) = 0;
};

// Contract: main thread only; the pane lives in the window's controller tree.
class WZTDeviceSelectionViewControllerProtocol {
public:
    virtual ~WZTDeviceSelectionViewControllerProtocol() = default;
    // Not owned; the window sets itself when it has installed its tree and clears it before
    // it goes.
    virtual void setDelegate(WZTDeviceSelectionViewControllerDelegate* delegate) { (void)delegate; }
    // Selects the device selected last time (kept by the pane).
    virtual void restoreRecentSelectedDeviceItem() = 0;
    // The device records listed, in order.
    virtual std::vector<std::shared_ptr<WZTDeviceInfo>> deviceItems() = 0;
    // The record of the selected item, or null.
    virtual std::shared_ptr<WZTDeviceInfo> selectedDeviceInfo() = 0;
    // The record selected most recently, or null.
    virtual std::shared_ptr<WZTDeviceInfo> recentDeviceInfo() = 0;
    // The list's own record equal to device (no smart group), or null.
    virtual std::shared_ptr<WZTDeviceInfo> itemWithDeviceInfo(const std::shared_ptr<WZTDeviceInfo>& device) = 0;
    // Adds device to the list; answers the list's record of it.
    virtual std::shared_ptr<WZTDeviceInfo> addItemWithDeviceInfo(const std::shared_ptr<WZTDeviceInfo>& device) = 0;
    // Selects the row of device (no smart group).
    virtual void selectDevice(const std::shared_ptr<WZTDeviceInfo>& device) = 0;
    // A click's launch runs.
    virtual bool isLaunchingDevice() = 0;
};
