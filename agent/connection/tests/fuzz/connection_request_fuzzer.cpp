// Agent connection requests as a peer may send them: the first byte picks the member,
// the rest is the IPC payload. Decoding never crashes; a decoded request is well formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "agent/connection/QzDeviceMonitorConnection.h"
#include "platform/foundation/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char* const kMembers[] = {
        "ResolveLegacySettingsFromDeviceURIsToSerialNumbers", "SettingsForFeatureForDeviceWithSerialNumber",
        "SetSettingsForFeatureForDeviceWithSerialNumber",    "DisableAllFeaturesForDeviceWithSerialNumber",
        "DisableAllFeaturesForDevicesExcludedFromSet",       "SerialNumberForDeviceWithURI",
        "NoteSetupAssistantIsRunning",                       "AddObserverDeviceAlerts",
        "RemoveAlertsObserverDevice",                        "Unknown",
    };
    if (size == 0) return 0;
    const char* member = kMembers[data[0] % std::size(kMembers)];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    auto value = platform::PropertyList::readIPC(bytes, nullptr, platform::kBusPayloadMaxSize);
    if (!value || !value->array()) return 0;
    platform::Error error;
    auto request = agent::decodeDeviceMonitorRequest(member, *value->array(), &error);
    if (!request && error.code() == 0) std::abort();
    return 0;
}
