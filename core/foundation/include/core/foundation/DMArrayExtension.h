// Array extensions.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <optional>
#include <utility>
#include <vector>

#include "platform/foundation/Value.h"

// An array holding value; an array value is returned as it is; null gives nullopt.
std::optional<platform::Array> com_qz_kpw_ArrayWithObject(const platform::Value& value);

// Inserts object before the first element e for which compare(e, object) > 0 (e
// orders after object, the descending result callers expect); appends when there is none.
// Equal elements keep their order and the new one goes after them.
template <class T, class Compare>
void com_qz_kpw_insertObject(std::vector<T>& array, T object, Compare compare) {
    auto it = array.begin();
    for (; it != array.end(); ++it) {
        if (compare(*it, object) > 0) break;
    }
    array.insert(it, std::move(object));
}

DM_EXPORT_END
