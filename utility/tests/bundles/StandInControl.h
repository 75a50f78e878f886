// What the utility's tests set and read on their stand-in task plug-ins (the class lives in
// the bundle's code; the test reaches it through this interface).
#pragma once

#include <string>
#include <vector>

#include "platform/foundation/Value.h"

class StandInControl {
public:
    virtual ~StandInControl() = default;
    bool busy = false;
    bool changed = false;
    bool applySucceeds = true;
    bool applicable = true;  // what isApplicable answers
    int applyCount = 0;
    std::vector<std::string> log;  // the messages the task got, in order
    std::vector<std::pair<std::string, std::vector<std::string>>> actionsPerformed;
    // setReconnectParameters: the last value; "nil" after a null.
    std::vector<std::string> reconnectParameters;
};
