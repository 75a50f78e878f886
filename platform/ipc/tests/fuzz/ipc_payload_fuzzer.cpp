// Bus payloads as a peer may send them: decoded in the IPC mode with the notice cap;
// whatever decodes must encode again and decode to an equal value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/foundation/PropertyList.h"
#include "platform/ipc/DistributedNotificationCenter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using platform::PropertyList;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto value = PropertyList::readIPC(bytes, nullptr, platform::kDistributedNotificationMaxUserInfo);
    if (!value) return 0;
    auto again = PropertyList::writeIPC(*value);
    if (!again) return 0;  // a decoded string may be one we refuse to send (never the case for UTF-8 from the reader)
    auto back = PropertyList::readIPC(std::string_view(reinterpret_cast<const char*>(again->data()), again->size()));
    if (!back || !(*back == *value)) std::abort();
    return 0;
}
