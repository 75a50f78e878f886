// String helpers of the event store: new identifiers and placeholder replacement.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A new random (version 4) UUID: 32 upper-case hexadecimal digits in groups of
// 8-4-4-4-12 joined by hyphens. Thread-safe.
std::string stringWithUUID();

// For each index in order, every occurrence of from[i] in receiver is replaced by to[i].
// Arrays of unequal length, and empty strings in from, leave the receiver unchanged.
std::string replaceArray(std::string_view receiver, const std::vector<std::string>& from,
                         const std::vector<std::string>& to);
