/*
 * Keeps values of any type under string keys, with a lookup that returns an empty std::any on a
 * miss.
 */
#include "common-lib/WZTAssistantObjectCache.h"

std::any WZTAssistantObjectCache::cachedObjectForKey(std::string_view key) const {
    const auto it = objects_.find(key);
    return it == objects_.end() ? std::any{} : it->second;
}

void WZTAssistantObjectCache::setCachedObject(std::any object, std::string_view key) {
    // An empty value would look the same as a miss, so storing one removes the key.
    if (!object.has_value()) {
        removeCachedObjectForKey(key);
        return;
    }
    objects_.insert_or_assign(std::string(key), std::move(object));
}

void WZTAssistantObjectCache::removeCachedObjectForKey(std::string_view key) {
    if (const auto it = objects_.find(key); it != objects_.end()) objects_.erase(it);
}
