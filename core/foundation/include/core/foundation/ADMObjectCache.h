// ADMObjectCache: a keyed cache whose entries are fresh for a given interval.
//
// An entry is fresh when |stored date - now| <= interval, so an entry dated in the
// future (the clock was set back) counts by its distance too. Stale entries stay
// stored. The empty string counts as a missing key: it logs "Invalid key specified"
// at "errors" and does nothing. Any thread (one recursive lock around the container).
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/foundation/Value.h"

class ADMObjectCache {
public:
    [[nodiscard]] static std::shared_ptr<ADMObjectCache> objectCache();

    // Stores (object, now) under key; an empty object stores nothing and keeps an older entry.
    void cacheObject(std::any object, std::string_view key);
    // The object when fresh within interval seconds; else empty.
    std::any cachedObjectForKey(std::string_view key, double interval);
    void removeObjectForKey(std::string_view key);
    void removeAllObjects();

    // For tests: stores under key with an explicit storage date.
    void cacheObjectWithDate(std::any object, std::string_view key, platform::Date date);

private:
    ADMObjectCache() = default;
    std::recursive_mutex lock_;  // guards container_
    std::map<std::string, std::pair<std::any, platform::Date>, std::less<>> container_;
};

DM_EXPORT_END
