// outside::deviceURIWithoutCredentials: a device URI as it may be shown or logged.
#pragma once

#include <string>
#include <string_view>

namespace outside {

// The URI with any "user:password@" of its authority removed; text that is not a
// URI with an authority is returned unchanged.
std::string deviceURIWithoutCredentials(std::string_view uri);

// The URI's scheme in lower case, or empty.
std::string deviceURIScheme(std::string_view uri);

}  // namespace outside
