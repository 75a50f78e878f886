// ATLCSDeviceInfoStorage: values about one print queue's device kept across jobs.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

class ComOrvaneATLCUPSEnvironment;

// Contract:
// - One binary property-list file per queue in the state folder; its name comes
//   from the queue name through fileNameForQueue, so no queue name can reach a
//   file outside the folder.
// - The file is read once at creation: a missing, unreadable or corrupt file
//   reads as empty (and is replaced by the next save). save() replaces the file
//   atomically (temporary file, fsync, rename).
// - Every method may be called from any thread; lock_ guards the values.
class ATLCSDeviceInfoStorage {
public:
    // The storage of the environment's queue ($PRINTER) in defaultDirectory().
    [[nodiscard]] static std::shared_ptr<ATLCSDeviceInfoStorage> storageWithCUPSEnvironment(
        const std::shared_ptr<ComOrvaneATLCUPSEnvironment>& environment, platform::Error* error = nullptr);
    // Null (and *error) for an empty queue name or directory.
    [[nodiscard]] static std::shared_ptr<ATLCSDeviceInfoStorage> storageWithQueueName(
        std::string_view queueName, std::string directory, platform::Error* error = nullptr);
    // /Library/Application Support/QZ/DeviceInfo mapped: <system application support>/DeviceInfo.
    static std::string defaultDirectory();
    // A plain file name for the queue: allow-listed names as they are, any other a hash.
    static std::string fileNameForQueue(std::string_view queueName);

    ATLCSDeviceInfoStorage(const ATLCSDeviceInfoStorage&) = delete;
    ATLCSDeviceInfoStorage& operator=(const ATLCSDeviceInfoStorage&) = delete;

    std::optional<platform::Value> objectForDeviceStatusKey(std::string_view key) const;
    void setObjectForDeviceStatusKey(platform::Value value, std::string_view key);
    std::optional<platform::Data> dataForKey(std::string_view key) const;
    void setData(platform::Data data, std::string_view key);
    std::optional<std::string> stringForKey(std::string_view key) const;
    void setString(std::string value, std::string_view key);
    void removeObjectForKey(std::string_view key);
    platform::Dictionary allValues() const;

    // Writes the values to the queue's file, creating the folder when needed.
    bool save(platform::Error* error = nullptr) const;
    const std::string& path() const { return path_; }

private:
    ATLCSDeviceInfoStorage(std::string directory, std::string path)
        : directory_(std::move(directory)), path_(std::move(path)) {}

    const std::string directory_;
    const std::string path_;
    mutable std::mutex lock_;  // guards values_
    platform::Dictionary values_;
};
