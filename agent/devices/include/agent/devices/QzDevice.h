// QzDevice: the agent's handle on a printer reached over one connection (the protocol is
// shared with the other programs through monitoring-common).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "monitoring-common/QzDevice.h"

// "USB" 1, "Rendezvous" 2, "IP" 5, anything else 0.
std::int64_t QzConnectivityCodeForConnectionType(const std::optional<std::string>& connectionType);
