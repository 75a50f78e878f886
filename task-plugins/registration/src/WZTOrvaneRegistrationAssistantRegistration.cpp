// The bundle's principal class, registered when the bundle's code is loaded.
#include "WZTOrvaneRegistrationAssistantTaskController.h"

PLATFORM_REGISTER_CLASS(WZTOrvaneRegistrationAssistantTaskController, "WZTOrvaneStatusStringTaskController");
