// Text readers shared by the info-tree classes: numbers and dates.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace dminfo {

// <0, 0, >0 comparing ASCII case-insensitively.
int compareCaseInsensitive(std::string_view a, std::string_view b);
std::string lowercase(std::string_view text);
// Leading blanks skipped, the longest numeric prefix read; 0 when there is none.
float floatFromText(std::string_view text);
// Leading blanks and sign, then decimal digits; 0 when there are none.
long long integerFromText(std::string_view text);
// "2026-12-19 02:10:00 +0000".
std::optional<platform::Date> dateFromText(std::string_view text);

}  // namespace dminfo
