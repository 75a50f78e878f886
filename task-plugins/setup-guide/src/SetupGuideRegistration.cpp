// The bundle's principal class, registered when the bundle's code is loaded.
#include "WZTOrvaneSetupGuideAssistantTaskController.h"

PLATFORM_REGISTER_CLASS(WZTOrvaneSetupGuideAssistantTaskController, "WZTTaskController");
