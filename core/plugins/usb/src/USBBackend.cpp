/*
 * Packs a device's bus and port path into one 32-bit location, and holds the process-wide backend,
 * built on first use and guarded by gMutex.
 */
#include "core/plugins/usb/USBBackend.h"

#include <mutex>

#include "core/plugins/usb/LibusbBackend.h"

namespace {
std::mutex gMutex;
std::shared_ptr<USBBackend> gBackend;
}  // namespace

std::uint32_t USBLocationID(const USBDeviceInfo& info) {
    std::uint32_t id = std::uint32_t{info.bus} << 24;
    // Bus 2, port 5 gives 0x02500000; ports past the sixth are left out.
    for (std::size_t i = 0; i < info.portPath.size() && i < 6; ++i)
        id |= std::uint32_t{info.portPath[i] & 0x0Fu} << (20 - 4 * i);
    return id;
}

std::shared_ptr<USBBackend> USBBackend::shared() {
    std::lock_guard lock(gMutex);
    if (!gBackend) gBackend = std::make_shared<LibusbBackend>();
    return gBackend;
}

// After null, the next shared() builds a LibusbBackend.
void USBBackend::setSharedForTesting(std::shared_ptr<USBBackend> backend) {
    std::lock_guard lock(gMutex);
    gBackend = std::move(backend);
}
