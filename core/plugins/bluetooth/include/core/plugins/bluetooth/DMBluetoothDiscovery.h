// Bluetooth discovery: the printers bluetoothd knows, found and lost through its objects on
// the system bus, on the shared discovery thread.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include <systemd/sd-bus.h>

#include "core/discovery/ADMDiscoveryProvider.h"
#include "core/discovery/ADMServiceDiscoveryBase.h"
#include "core/plugins/bluetooth/BlueZObjects.h"
#include "platform/foundation/Value.h"

class ADMServiceInfo;
namespace platform {
class FdSource;
class Timer;
}  // namespace platform

// Contract: start and stop from any thread; every bus call and callback runs on the shared
// discovery thread, the bus connection being one of its run loop's sources. Until
// "org.bluez" has an owner nothing is found; when it gets one, its objects are read again.
// Discovery (StartDiscovery) is started on each powered adapter and stopped at stop on the
// adapters it was started on. Each printer is reported once found and once gone.
class DMBluetoothDiscoveryProvider : public ADMDiscoveryProvider {
public:
    ~DMBluetoothDiscoveryProvider() override;
    int startDiscovery(const std::optional<std::string>& service, const std::optional<std::string>& scope) override;
    int stopDiscovery() override;

    // The spec of the record of a printer: URI "bluetooth://MAC", "MACAddress", "deviceName".
    static std::optional<platform::Dictionary> recordSpec(const BlueZDevice& device);

private:
    static void startOnThread(void* self);
    static void stopOnThread(void* self);
    static int onNameOwnerChanged(sd_bus_message* m, void* self, sd_bus_error*);
    static int onNameOwner(sd_bus_message* m, void* self, sd_bus_error*);
    static int onManagedObjects(sd_bus_message* m, void* self, sd_bus_error*);
    static int onInterfacesAdded(sd_bus_message* m, void* self, sd_bus_error*);
    static int onInterfacesRemoved(sd_bus_message* m, void* self, sd_bus_error*);
    static int onPropertiesChanged(sd_bus_message* m, void* self, sd_bus_error*);
    static int onStartDiscovery(sd_bus_message* m, void* self, sd_bus_error*);

    bool fromBlueZ(sd_bus_message* m) const;
    void ownerChanged(const std::string& owner);
    int readInterfaces(sd_bus_message* m, const std::string& path);
    void evaluate();
    void forgetAll();
    void pump();

    // Shared-thread only, like every member below.
    bool running_ = false;
    int startStatus_ = 1;
    sd_bus* bus_ = nullptr;
    std::shared_ptr<platform::FdSource> source_;
    std::shared_ptr<platform::Timer> timer_;
    std::string owner_;  // unique name of bluetoothd, empty while it is not there
    std::map<std::string, BlueZAdapter> adapters_;
    std::map<std::string, BlueZDevice> devices_;
    std::set<std::string> started_;  // adapters discovery was started on
    std::set<std::string> refused_;  // adapters that refused it; asked again once powered anew
    std::map<std::uint64_t, std::string> pendingStarts_;  // StartDiscovery cookie -> adapter
    std::map<std::string, std::shared_ptr<ADMServiceInfo>> records_;
    std::uint16_t profile_ = kBluetoothSerialPortProfile;
};

class DMBluetoothServiceDiscovery : public ADMServiceDiscoveryBase {
public:
    bool initWithServiceName(const std::string& serviceName, const std::string& connectionType,
                             const platform::Dictionary& parameters) override;
};
