/*
 * Keeps the device's values in a cache in front of the persistent storage. Updates go to the cache
 * and to the observer; they reach the storage only through saveToStorage, while lookups fall back
 * to the storage for keys the cache lacks. One mutex guards the cache and the storage calls made
 * here.
 */
#include "raster-filter/process/ARDDeviceInfo.h"

#include "platform/foundation/PropertyList.h"

std::shared_ptr<ARDDeviceInfo> ARDDeviceInfo::deviceInfoWithStorage(std::shared_ptr<ATLCSDeviceInfoStorage> storage) {
    return std::shared_ptr<ARDDeviceInfo>(new ARDDeviceInfo(std::move(storage)));
}

// Keys found nowhere are left out, and no hit at all gives nullopt, not an empty dictionary.
// Values read from storage are not added to the cache.
std::optional<platform::Dictionary> ARDDeviceInfo::deviceInfoForKeys(const std::vector<std::string>& keys) const {
    platform::Dictionary found;
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& key : keys) {
        if (const platform::Value* v = cache_.find(key)) {
            found.set(key, *v);
            continue;
        }
        if (!storage_) continue;
        // The pen alignment is stored as a serialized property list, so it is parsed here and
        // written as binary in saveToStorage.
        if (key == kRDPenAlignmentKey) {
            if (auto data = storage_->dataForKey(key))
                if (auto value = platform::PropertyList::read(*data)) found.set(key, std::move(*value));
        } else if (auto value = storage_->objectForDeviceStatusKey(key)) {
            found.set(key, std::move(*value));
        }
    }
    if (found.empty()) return std::nullopt;
    return found;
}

void ARDDeviceInfo::updateDeviceInfo(const platform::Dictionary& values) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& [key, value] : values) cache_.set(key, value);
    }
    // The lock is released first: the observer may ask for values, and this mutex cannot be locked
    // twice by one thread.
    if (auto observer = observer_.lock()) observer->updateValues(values);
}

void ARDDeviceInfo::saveToStorage() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!storage_) return;
    for (const auto& [key, value] : cache_) {
        if (key == kRDPenAlignmentKey) {
            if (auto data = platform::PropertyList::write(value, platform::PropertyList::Format::Binary))
                storage_->setData(std::move(*data), key);
        } else {
            storage_->setObjectForDeviceStatusKey(value, key);
        }
    }
}

std::string ARDDeviceInfo::description() const {
    platform::Array configuration, observed;
    // The observer is asked before the lock is taken, for the same reason as in updateDeviceInfo.
    if (auto o = observer_.lock()) {
        for (auto& k : o->configurationKeys()) configuration.emplace_back(k);
        for (auto& k : o->observedKeys()) observed.emplace_back(k);
    }
    std::lock_guard<std::mutex> guard(lock_);
    return "ARDDeviceInfo { Configuration keys: " + platform::Value(configuration).description() +
           ", keys to observe: " + platform::Value(observed).description() +
           ", device info: " + platform::Value(cache_).description() + "}";
}
