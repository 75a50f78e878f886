/*
 * Keeps objects by string key together with a date, and leaves the age limit to the reader, who
 * passes it with each lookup. One lock guards the container.
 */
#include "core/foundation/ADMObjectCache.h"

#include <cmath>

#include "core/foundation/KPWLog.h"

namespace {
void logInvalidKey() {
    if (DMIsLoggingEnabled()) KPWLog(kKPWLogErrors, "Invalid key specified");
}
}  // namespace

std::shared_ptr<ADMObjectCache> ADMObjectCache::objectCache() {
    return std::shared_ptr<ADMObjectCache>(new ADMObjectCache());
}

void ADMObjectCache::cacheObject(std::any object, std::string_view key) {
    cacheObjectWithDate(std::move(object), key, platform::Date::now());
}

void ADMObjectCache::cacheObjectWithDate(std::any object, std::string_view key, platform::Date date) {
    if (key.empty()) {
        logInvalidKey();
        return;
    }
    if (!object.has_value()) return;
    std::lock_guard lock(lock_);
    // An existing entry under the same key is replaced, date included.
    container_[std::string(key)] = {std::move(object), date};
}

std::any ADMObjectCache::cachedObjectForKey(std::string_view key, double interval) {
    if (key.empty()) {
        logInvalidKey();
        return {};
    }
    std::lock_guard lock(lock_);
    auto it = container_.find(key);
    if (it == container_.end()) return {};
    // The distance is absolute, so a date in the future ages too. With an interval of 60, an entry
    // dated 1000 is returned at 1060 but not at 1061; it stays in the container either way.
    if (std::fabs(it->second.second.seconds - platform::Date::now().seconds) > interval) return {};
    return it->second.first;
}

void ADMObjectCache::removeObjectForKey(std::string_view key) {
    std::lock_guard lock(lock_);
    if (auto it = container_.find(key); it != container_.end()) container_.erase(it);
}

void ADMObjectCache::removeAllObjects() {
    std::lock_guard lock(lock_);
    container_.clear();
}
