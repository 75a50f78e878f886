// Log calls of the model-information code, through the Core log.
#pragma once

#include <string>

#include <fmt/format.h>

namespace modelinfo_log {

// Whether the Core log takes lines at all; callers skip building text otherwise.
bool enabled();
void error(const std::string& text);
void warning(const std::string& text);
void debug(const std::string& text);
void debug2(const std::string& text);

}  // namespace modelinfo_log
