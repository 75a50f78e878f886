// platform::archive: the binary property list of an object's dictionary form.
#pragma once

#include <optional>

#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Value.h"

namespace platform::archive {

// Encodes a dictionary form as a binary property list. The same dictionary
// (same keys in the same order) always gives the same bytes, and
// archive(*unarchive(archive(d))) == archive(d). Fails only for values a
// property list cannot hold (null).
[[nodiscard]] std::optional<Data> archive(const Dictionary& form, Error* error = nullptr);

// Decodes bytes written by archive. Garbage, truncated input, input over maxSize
// or a top-level value that is not a dictionary give nullopt and an error.
[[nodiscard]] std::optional<Dictionary> unarchive(const Data& bytes, Error* error = nullptr,
                                                  std::size_t maxSize = PropertyList::kDefaultMaxSize);

}  // namespace platform::archive
