// Any text as a device URI, and any property list as a record's fields: a record or nothing,
// equality consistent with hashing, never a crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common-lib/WZTConstants.h"
#include "common-lib/WZTDeviceInfo.h"
#include "common-lib/WZTUniversalURITool.h"
#include "platform/foundation/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const WZTUniversalURITool tool(text);
    if (!tool.isURIInKPWUniversalFormat() && tool.connectionType() != kWZTUniversalURIConnectionTypeUnknown) std::abort();

    if (auto d = WZTDeviceInfo::deviceInfoWithURI(text)) {
        // Normalising twice changes nothing, so equal records hash alike.
        const std::string once = d->normalizedURI();
        if (WZTDeviceInfo::normalizeURI(once) != once) std::abort();
        (void)d->connectionType();
        (void)d->isAvailable();
    } else if (!text.empty()) {
        std::abort();
    }

    if (auto value = platform::PropertyList::read(text, nullptr, 1u << 20); value && value->dictionary()) {
        if (auto d = WZTDeviceInfo::deviceInfoWithDictionary(*value->dictionary())) {
            (void)d->name();
            (void)d->model();
            (void)d->serialNumber();
            (void)d->queueID();
            (void)d->isQueueRemoved();
            (void)d->connectionType();
            if (d->uri().empty()) std::abort();
        }
    }
    return 0;
}
