// What the utility's tests set and read on the stand-in status monitor (the class lives in the
// bundle's code; the test reaches it through this interface).
#pragma once

#include <string>
#include <vector>

class StandInMonitorControl {
public:
    virtual ~StandInMonitorControl() = default;
    int starts = 0;
    int stops = 0;
    std::vector<std::string> states;  // setDeviceState, in order
    // Posts WZTDeviceIsUnreachableNotification as the monitor does when the device is gone.
    virtual void reportUnreachable() = 0;
    // The strip's two lines as shown now.
    virtual std::string deviceLine() const = 0;
    virtual std::string suppliesLine() const = 0;
};
