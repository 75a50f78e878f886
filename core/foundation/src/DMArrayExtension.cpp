/*
 * Makes an array of a value: null gives nullopt, an array is copied, and anything else becomes its
 * single element.
 */
#include "core/foundation/DMArrayExtension.h"

std::optional<platform::Array> com_qz_kpw_ArrayWithObject(const platform::Value& value) {
    if (value.isNull()) return std::nullopt;
    if (const auto* array = value.array()) return *array;
    return platform::Array{value};
}
