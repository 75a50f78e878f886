// The smart group editor for the device list's UI services.
#include "utility/devicelist/WZTSmartGroupEditorAdapter.h"

#include "common-lib/WZTConstants.h"

WZTSmartGroupEditorAdapter::WZTSmartGroupEditorAdapter() : controller_(std::make_unique<WZTSmartGroupWindowController>()) {
    // Listens to this controller alone and posts its finish again under the adapter's own sender,
    // the one the UI services observe.
    finished_ = platform::NotificationCenter::defaultCenter().addObserver(
        kWZTSmartGroupWindowDidFinishNotification, static_cast<const void*>(controller_.get()),
        [this](const platform::Notification&) { postDidFinish(); });
}

// Stops listening before the controller is destroyed.
WZTSmartGroupEditorAdapter::~WZTSmartGroupEditorAdapter() { finished_ = {}; }

