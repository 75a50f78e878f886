// Any bytes as a GET_DEVICE_ID answer: text or nothing, never a crash.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/plugins/usb/USBDeviceID.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)USBParseDeviceIDAnswer(std::span<const std::uint8_t>(data, size));
    return 0;
}
