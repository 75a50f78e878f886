// ARDDeviceInfo: the filter's cache of values read from the device, backed by the
// driver core's per-queue storage and feeding the renderer.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "outside/driver-core/ATLCSDeviceInfoStorage.h"
#include "platform/foundation/Value.h"

// The one key whose stored form is a binary property list.
inline constexpr std::string_view kRDPenAlignmentKey = "QzPenAlignment";

// The renderer's side; all required.
class IRDDeviceInfoObserver {
public:
    virtual ~IRDDeviceInfoObserver() = default;
    virtual std::vector<std::string> configurationKeys() const = 0;  // read once per session
    virtual std::vector<std::string> observedKeys() const = 0;       // polled every 2 s
    virtual void updateValues(const platform::Dictionary& values) = 0;
};

// Contract: main run loop, except saveToStorage, which any thread may call;
// lock_ guards the cache. The observer is held weakly.
class ARDDeviceInfo {
public:
    [[nodiscard]] static std::shared_ptr<ARDDeviceInfo> deviceInfoWithStorage(
        std::shared_ptr<ATLCSDeviceInfoStorage> storage);

    // Cached values first, else the storage's ("QzPenAlignment" decoded from its
    // property list). nullopt when no key has a value.
    std::optional<platform::Dictionary> deviceInfoForKeys(const std::vector<std::string>& keys) const;
    // Adds values to the cache, then hands the same dictionary to the observer.
    void updateDeviceInfo(const platform::Dictionary& values);
    // Writes the cache into the storage (not to disk: the storage's save() does that).
    void saveToStorage();

    void setObserver(std::weak_ptr<IRDDeviceInfoObserver> observer) { observer_ = std::move(observer); }
    std::shared_ptr<IRDDeviceInfoObserver> observer() const { return observer_.lock(); }
    const std::shared_ptr<ATLCSDeviceInfoStorage>& deviceInfoStorage() const { return storage_; }
    std::string description() const;

private:
    explicit ARDDeviceInfo(std::shared_ptr<ATLCSDeviceInfoStorage> storage) : storage_(std::move(storage)) {}
    const std::shared_ptr<ATLCSDeviceInfoStorage> storage_;
    mutable std::mutex lock_;  // guards cache_
    platform::Dictionary cache_;
    std::weak_ptr<IRDDeviceInfoObserver> observer_;
};
