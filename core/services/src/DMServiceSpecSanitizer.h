// Sanitising of service specs read from archives (outside input).
#pragma once

#include "platform/foundation/Value.h"

namespace dmservices {

// spec without entries a spec cannot hold: data, dates and nulls at any depth, and designed
// keys of the wrong type (texts that are not strings, "params" that is not a dictionary,
// flags that are not numbers).
platform::Dictionary sanitizedSpec(const platform::Dictionary& spec);

}  // namespace dmservices
