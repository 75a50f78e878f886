// The agent's device handle (QzDevice) together with Core's connection-type constants.
#pragma once

#include "core/services/DMServiceConstants.h"

#include "monitoring-common/QzDevice.h"
