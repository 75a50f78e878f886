// Formatting helpers: format texts with %@ and printf conversions, always in the C locale.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

namespace platform {

// Formats a text such as "KPW_%@.log" or "%d of %lu": %@ takes the next
// argument's plain text (strings as they are, other values by description);
// %d, %i, %u, %ld, %lu, %lld, %llu, %x, %X, %f, %g, %e, %s, %c and %% with flags,
// width and precision behave as printf in the C locale. Missing arguments
// print nothing; the function never reads past args.
std::string formatText(std::string_view format, const std::vector<Value>& args);

// printf into a std::string in the C locale, whatever the process locale is.
std::string formatC(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Plain text of a value for %@: a string unchanged, a number in the C locale, else description().
std::string plainText(const Value& v);

// Locale-independent number parsing; false when text is not entirely a number.
bool parseInt64(std::string_view text, long long& out);
bool parseDouble(std::string_view text, double& out);

// True when text is well-formed UTF-8 (shortest forms, no surrogates).
bool isValidUtf8(std::string_view text);

}  // namespace platform
