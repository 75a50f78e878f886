// Small services of the agent: the mock device framework hooks (and, shared with the alert
// programs, the snoozed-event reader).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "monitoring-common/QzAPrefrence.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

// ADMServiceURI(WZTMockKPW): "wzttest://QzKPW/v=1&connectionType=<type>&modelName=<model>&k=v.../";
// the model name and the values are escaped outside the unreserved set, so "&", "=" and "/"
// in them add no parameters.
std::string mockDeviceURIWithConnectionType(std::string_view connectionType, std::string_view modelName,
                                            const platform::Dictionary& parameters);
// Percent-escapes every byte outside ALPHA / DIGIT / "-" / "." / "_" / "~".
std::string QzPercentEscapeUnreserved(std::string_view text);

// ADMCoreFactory(WZTMockKPW): the mock device framework's manager. The class
// "WZTMockKPWManager" is looked up by name; when it is not loaded, a record for
// "wzttest://test" has Core load the mock plug-in of the "wzttest" scheme and the lookup is
// repeated. The class's registered factory stands for its "sharedManager": what it makes is
// the answer. None when the class is nowhere.
std::shared_ptr<platform::Object> sharedMockKPWManager();
inline constexpr std::string_view kQzMockKPWManagerClassName = "WZTMockKPWManager";
inline constexpr std::string_view kQzMockKPWScheme = "wzttest";
