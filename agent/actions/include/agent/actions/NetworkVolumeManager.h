// NetworkVolumeManager: the memory-card share of a network printer, mounted through GVfs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

class ADMServiceInfo;

// Entries of the manager's additional information.
inline constexpr std::string_view kNVMDeviceIPAddressKey = "Device IP Address";
inline constexpr std::string_view kNVMMountStatusKey = "Network volume mount status";
inline constexpr std::string_view kNVMMountVolumeNameKey = "Mount Volume Name";
// The printer's share, and the agent settings that say who mounts it.
inline constexpr std::string_view kNVMShareName = "memory_card";
inline constexpr std::string_view kNVMDefaultsDomain = "com.orvane.devicemonitor";
inline constexpr std::string_view kNVMShareUserKey = "MemoryCardUser";  // empty or absent: anonymous
inline constexpr std::string_view kNVMSharePortKey = "MemoryCardPort";  // 0 or absent: SMB's own port
// Error codes of the Cocoa error domain the mount answers.
inline constexpr std::string_view kNVMCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr std::int64_t kNVMErrorMountedAlready = -96;
inline constexpr std::int64_t kNVMErrorNotMounted = -99;
inline constexpr std::int64_t kNVMErrorUnmountNotMounted = 2;

// Contract:
// - Made for one image-unload event on its dispatch thread and used only there; mounting,
//   unmounting and resolving block that thread (resolving runs its run loop up to 3 s).
// - The password comes only from the secret store (an internet password for the share's
//   URL smb://<address>/memory_card); it is handed to gio on its standard input and is in
//   no URL, argument or log line. Without a stored password the share is mounted as guest.
// - A share is this device's only when the mount's host and share equal the device's
//   address and "memory_card" exactly; another host's share is never taken.
// - The volume name is the mount's path below GVfs's mount root ($XDG_RUNTIME_DIR/gvfs/,
//   which stands where the design has "/Volumes/").
class NetworkVolumeManager {
public:
    NetworkVolumeManager(const std::optional<std::string>& uri, const std::optional<std::string>& modelName);
    NetworkVolumeManager(const NetworkVolumeManager&) = delete;
    NetworkVolumeManager& operator=(const NetworkVolumeManager&) = delete;

    bool mountNetworkVolume();
    bool unMountNetworkVolume();
    bool isNetworkVolumeMounted();
    // The name below the mount root, none for a path elsewhere; marks the share mounted.
    std::optional<std::string> getVolumeMountPoint(const std::string& mountPath);
    const std::optional<platform::Error>& lastError() const { return m_pError; }
    std::optional<std::string> volumeName() const;
    std::optional<std::string> getIPAddressWithURI(const std::optional<std::string>& uri,
                                                   const std::optional<std::string>& modelName);
    // Resolves record on the calling thread's run loop for up to timeout seconds.
    static bool resolveService(const std::shared_ptr<ADMServiceInfo>& record, double timeout);
    const platform::Dictionary& additionalInfo() const { return m_pAdditionalInfo; }

    // The mount root that stands for "/Volumes/".
    static std::string volumesRoot();
    // gio and the mount table used; tests point them elsewhere.
    void setGioProgram(std::string gio) { gio_ = std::move(gio); }
    void setMountInfoPath(std::string path) { mountinfo_ = std::move(path); }

private:
    std::optional<std::string> ipAddress() const;
    std::uint16_t sharePort() const;
    void setError(std::int64_t code);

    platform::Dictionary m_pAdditionalInfo;
    std::optional<platform::Error> m_pError;
    std::string gio_;
    std::string mountinfo_ = "/proc/self/mountinfo";
};
