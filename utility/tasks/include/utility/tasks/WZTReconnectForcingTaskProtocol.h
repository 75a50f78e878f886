// WZTReconnectForcingTaskProtocol: tasks told the parameters of a change that waits for them.
#pragma once

#include "platform/foundation/Value.h"

// A task plug-in adopts it besides deriving from WZTTaskController; the host finds it with
// dynamic_cast. Main thread.
class WZTReconnectForcingTaskProtocol {
public:
    virtual ~WZTReconnectForcingTaskProtocol() = default;
    // The waiting change's parameters, or null once the decision was delivered.
    virtual void setReconnectParameters(const platform::Dictionary* parameters) = 0;
};
