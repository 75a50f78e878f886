// WZTOrvaneStatusStringTaskController: a task that also shows the device's status line.
#pragma once

#include <string>

#include "common-lib/WZTTaskController.h"

class WZTOrvaneStatusStringTaskController : public WZTTaskController {
public:
    ~WZTOrvaneStatusStringTaskController() override;
    // The device's status text changed (main thread). Base: nothing.
    virtual void updateWithOrvaneStatus(const std::string& status);
};
