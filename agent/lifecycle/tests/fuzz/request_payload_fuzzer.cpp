// The distributed requests the agent receives: any user info, decoded and served with no device.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/lifecycle/QzDeviceMonitor.h"
#include "agent/monitor/DMNotificationHelper.h"
#include "monitoring-common/QzDeviceMonitorConstants.h"
#include "platform/foundation/PropertyList.h"

// Byte 0 steers the run and the rest is the serialized user info. For 0x83, 131 % 6 = 5 picks
// "other" and the set high bit makes the sender the agent's own.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const std::string names[] = {std::string(kMsg_AddEventObserver), std::string(kMsg_RemoveEventObserver),
                                        std::string(kMsg_ProbeDevice),
                                        std::string(agent::kQzComputerNameModifiedNotification),
                                        std::string(agent::kQzNetworkedDevicesNotification), "other"};
    const std::string& name = names[data[0] % 6];
    const bool own = (data[0] & 0x80) != 0;
    // With a one-byte input this is an empty view, which is still valid to pass.
    auto value = platform::PropertyList::readIPC(
        std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    if (!value || !value->dictionary()) return 0;
    // A monitor without devices, bus or discovery: every handler runs its no-device path.
    static std::shared_ptr<agent::QzDeviceMonitor> monitor = [] {
        // Runs once, at the first input that decodes to a dictionary; the monitor then lives on,
        // so state can carry over from one input to the next. The empty poster is in place before
        // the monitor is created, so notices sent through the helper go nowhere.
        DMNotificationHelper::setDistributedPoster([](const std::string&, const platform::Dictionary&) {});
        agent::QzDeviceMonitorEnvironment environment;
        environment.userName = "fuzz";
        environment.startConnection = false;
        environment.watchSystem = false;
        environment.importLegacySettings = false;
        environment.defaults = std::make_shared<platform::UserDefaults>("com.orvane.devicemonitor.fuzz");
        environment.newDiscovery = [] { return std::shared_ptr<ADMDiscovery>(); };
        return agent::QzDeviceMonitor::create(std::move(environment));
    }();
    auto request = agent::decodeAgentRequest(name, *value->dictionary(), own);
    // The rule under test: whatever the payload claims, a request from a foreign sender must not
    // decode as "all events". The trap ends the process, which the fuzzer reports as a crash, and
    // unlike assert it stays active under NDEBUG.
    if (request.allEvents && !own) __builtin_trap();
    monitor->receiveNotification(name, *value->dictionary(), own);
    return 0;
}
