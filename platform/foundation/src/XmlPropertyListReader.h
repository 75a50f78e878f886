// The XML property-list reader: a single pass over the text with its own stack.
#pragma once

#include <optional>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform::xmlplist {

// Decodes an XML property list. Containers are tracked on a heap stack, so nesting
// costs no call depth; more than maxDepth open containers, entities other than the
// five predefined ones, unknown elements and malformed scalars are errors that name
// the line. Strings handed out are valid UTF-8.
std::optional<Value> read(std::string_view text, int maxDepth, Error* error);

}  // namespace platform::xmlplist
