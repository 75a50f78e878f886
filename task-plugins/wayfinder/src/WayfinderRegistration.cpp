// The bundle's principal class, registered when the bundle's code is loaded.
#include "WZTWayfinderTaskController.h"

PLATFORM_REGISTER_CLASS(WZTWayfinderTaskController, "WZTTaskController");
