// Commands to a device: command documents and raw command text, posted to its command path.
#pragma once

#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

class DMDeviceRefresher;

// Posts <command name=…><target>…</target><param name=…>…</param></command>; true on 200.
// name and parameter names must be XML names; values are escaped.
bool DMSendDeviceCommand(const DMDeviceRefresher& device, std::string_view name, std::string_view target,
                         const platform::Dictionary& params, double timeout, platform::Error* error);
// Posts raw command text (text/plain); true on 200.
bool DMSendRawDeviceCommand(const DMDeviceRefresher& device, std::string_view text, double timeout,
                            platform::Error* error);
// Maps an exchange's outcome to the umbrella's errors: true for 200.
bool DMCheckDeviceAnswer(long status, platform::Error* error);
bool DMIsXMLName(std::string_view name);
std::string DMEscapeXML(std::string_view text);
