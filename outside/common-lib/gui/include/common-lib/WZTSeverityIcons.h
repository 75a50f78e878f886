// The severity icons of alerts and events, by their design names.
#pragma once

#include <string_view>

#include <QIcon>

// The icon named kWZTInformationIconName, kWZTMinorWarningIconName or kWZTCriticalErrorIconName:
// the library bundle's PNG of that name when installed, else the style's information,
// warning or critical icon. Any other name gives a null icon. Main thread.
QIcon WZTSeverityIcon(std::string_view name);
