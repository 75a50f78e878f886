// ANameRegistry: a first-wins map from a name (or key) to a factory function.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

// Maps keys to factory functions. The first registration under a key wins; later ones
// are refused (answer false) and change nothing, so a class cannot be replaced by a
// second registration. An unknown key answers a null function.
//
// Registries are filled by explicit registration functions called from the filter's
// entry (or, for the built-in format and algorithm tables, by their factory's first
// use), never from static initialisers: those are dropped with unused objects of a
// static library. Lookups and registrations are serialised by an internal mutex.
template <class Function, class Key = std::string>
class ANameRegistry {
public:
    ANameRegistry() = default;
    ANameRegistry(const ANameRegistry&) = delete;
    ANameRegistry& operator=(const ANameRegistry&) = delete;

    // Stores function under key unless the key is taken or function is null.
    bool registerFactory(const Key& key, Function function) {
        if (!function) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_.emplace(key, function).second;
    }
    // The function registered under key, or null.
    Function factoryForName(const Key& key) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(key);
        return it == entries_.end() ? Function{} : it->second;
    }
    bool contains(const Key& key) const { return static_cast<bool>(factoryForName(key)); }
    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_.size();
    }

private:
    mutable std::mutex mutex_;  // guards entries_
    std::map<Key, Function> entries_;
};
