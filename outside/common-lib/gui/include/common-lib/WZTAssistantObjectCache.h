// WZTAssistantObjectCache: the objects the set-up assistant's steps share, by key.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <string>
#include <string_view>

// Contract: main thread only. An empty std::any is never stored: setting one removes the key.
class WZTAssistantObjectCache {
public:
    std::any cachedObjectForKey(std::string_view key) const;
    // The object under key when it is a std::shared_ptr<T>, else empty.
    template <class T>
    std::shared_ptr<T> cachedObjectAs(std::string_view key) const {
        const auto value = cachedObjectForKey(key);
        if (const auto* p = std::any_cast<std::shared_ptr<T>>(&value)) return *p;
        return nullptr;
    }
    void setCachedObject(std::any object, std::string_view key);
    void removeCachedObjectForKey(std::string_view key);
    void removeAllCachedObjects() { objects_.clear(); }
    std::size_t count() const { return objects_.size(); }

private:
    std::map<std::string, std::any, std::less<>> objects_;
};
