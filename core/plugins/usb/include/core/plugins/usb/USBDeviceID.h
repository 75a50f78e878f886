// The printer-class GET_DEVICE_ID request and its answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/plugins/usb/USBBackend.h"

inline constexpr std::uint8_t kUSBPrinterClass = 7;
inline constexpr std::uint8_t kUSBDeviceIDRequestType = 0xA1;  // class, interface, device to host
inline constexpr std::uint8_t kUSBDeviceIDRequest = 0;
// The device ID is outside input: never more than this is asked for or kept.
inline constexpr std::size_t kUSBDeviceIDMaxLength = 8 * 1024;

// The text of an answer: a 2-byte length counting itself (big-endian; little-endian when
// big-endian cannot be right), then the text. NULs are dropped, bad UTF-8 becomes U+FFFD.
// nullopt for an answer shorter than its length, a length below 3, or no text left.
std::optional<std::string> USBParseDeviceIDAnswer(std::span<const std::uint8_t> answer);

// Asks the open device for the device ID of the interface.
std::optional<std::string> USBReadDeviceID(USBDeviceHandle& handle, const USBInterfaceInfo& interface,
                                           unsigned timeoutMs);
