/*
 * Ignores the status strings it is given and registers the class with WZTTaskController.
 */
#include "common-lib/WZTOrvaneStatusStringTaskController.h"

WZTOrvaneStatusStringTaskController::~WZTOrvaneStatusStringTaskController() = default;

void WZTOrvaneStatusStringTaskController::updateWithOrvaneStatus(const std::string&) {}

PLATFORM_REGISTER_CLASS(WZTOrvaneStatusStringTaskController, "WZTTaskController");
