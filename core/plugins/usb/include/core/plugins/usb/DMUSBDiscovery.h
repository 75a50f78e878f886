// USB discovery: one record per attached printer-class device of our maker, in the usb URI
// form, found and lost on the shared discovery thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/discovery/ADMDiscoveryProvider.h"
#include "core/discovery/ADMServiceDiscoveryBase.h"
#include "core/plugins/usb/USBBackend.h"

class ADMServiceInfo;
namespace platform {
class RunLoopSource;
class Timer;
}  // namespace platform

// Contract: start and stop from any thread; all browsing work (enumeration, hot-plug
// reports, libusb's descriptors) runs on the shared discovery thread. With hot-plug the
// backend's reports trigger a new look; without, the bus is enumerated every
// kRescanInterval (scaled by platform::TestClock).
class DMUSBDiscoveryProvider : public ADMDiscoveryProvider {
public:
    static constexpr double kRescanInterval = 2.0;  // seconds

    ~DMUSBDiscoveryProvider() override;
    int startDiscovery(const std::optional<std::string>& service, const std::optional<std::string>& scope) override;
    int stopDiscovery() override;

    // The spec of the record for a listed device, or empty when it is no printer of ours.
    static std::optional<platform::Dictionary> recordSpec(USBBackend& backend, const USBDeviceInfo& info);

private:
    static void startOnThread(void* self);
    static void stopOnThread(void* self);
    void rescan();

    std::shared_ptr<USBBackend> backend_;
    bool running_ = false;  // shared-thread only, like the members below
    std::map<std::uint32_t, std::shared_ptr<ADMServiceInfo>> records_;
    std::vector<std::shared_ptr<platform::RunLoopSource>> sources_;
    std::shared_ptr<platform::Timer> timer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class DMUSBServiceDiscovery : public ADMServiceDiscoveryBase {
public:
    bool initWithServiceName(const std::string& serviceName, const std::string& connectionType,
                             const platform::Dictionary& parameters) override;
};
