// The colour-device registry in use; by default one that knows no device.
#include "platform/printing/ColorDevices.h"

#include <mutex>

namespace platform::printing {
namespace {

// Keeps one process-wide colour-device registry behind a mutex and falls back to an implementation
// that knows no device, so callers can use the answer without a null check.
class EmptyRegistry : public ColorDeviceRegistry {
public:
    std::optional<std::uint32_t> deviceIDForPrinter(const std::string&) override { return std::nullopt; }
    std::vector<ColorProfile> profiles(std::uint32_t) override { return {}; }
    std::optional<ColorProfile> currentProfile(std::uint32_t) override { return std::nullopt; }
};

std::mutex gMutex;  // guards gRegistry
std::shared_ptr<ColorDeviceRegistry> gRegistry;

}  // namespace

std::shared_ptr<ColorDeviceRegistry> currentColorDeviceRegistry() {
    std::lock_guard lock(gMutex);
    // Also runs after null was installed, which is how null brings the empty registry back.
    if (!gRegistry) gRegistry = std::make_shared<EmptyRegistry>();
    return gRegistry;
}

void setCurrentColorDeviceRegistry(std::shared_ptr<ColorDeviceRegistry> registry) {
    std::lock_guard lock(gMutex);
    // Callers holding the former registry keep it alive through their own shared_ptr.
    gRegistry = std::move(registry);
}

}  // namespace platform::printing
