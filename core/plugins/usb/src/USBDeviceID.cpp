/*
 * Asks a printer interface for its device ID over a control transfer and turns the answer into
 * text. USBReadDeviceID passes the bytes received to USBParseDeviceIDAnswer, which finds the
 * length in the first two bytes and has cleanUTF8 repair the rest.
 */
#include "core/plugins/usb/USBDeviceID.h"

#include <vector>

namespace {

// Appends text as valid UTF-8: NULs dropped, each bad sequence replaced by U+FFFD.
std::string cleanUTF8(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t c = bytes[i];
        if (c == 0) {
            ++i;
            continue;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // min is the smallest code point that needs this many bytes. It exposes overlong forms:
        // 0xC0 0xAF decodes to 0x2F, below 0x80, and is refused.
        std::size_t len = 0;
        std::uint32_t min = 0;
        if ((c & 0xE0) == 0xC0) { len = 2; min = 0x80; }
        else if ((c & 0xF0) == 0xE0) { len = 3; min = 0x800; }
        else if ((c & 0xF8) == 0xF0) { len = 4; min = 0x10000; }
        bool ok = len != 0 && i + len <= bytes.size();
        // Keeps the lead byte's payload bits: the mask is 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
        std::uint32_t cp = ok ? (c & (0xFF >> (len + 1))) : 0;
        for (std::size_t k = 1; ok && k < len; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (bytes[i + k] & 0x3F);
        }
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (ok) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), len);
            i += len;
        } else {
            // Moves on by one byte only, so valid text right after a bad lead byte is kept.
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> USBParseDeviceIDAnswer(std::span<const std::uint8_t> answer) {
    if (answer.size() > kUSBDeviceIDMaxLength) answer = answer.first(kUSBDeviceIDMaxLength);
    if (answer.size() < 2) return std::nullopt;
    const std::size_t big = (std::size_t{answer[0]} << 8) | answer[1];
    // The length counts its own two bytes. Big-endian is tried first: 32, 0 reads as 8192, which a
    // 32-byte answer cannot hold, so little-endian 32 is taken.
    const std::size_t little = (std::size_t{answer[1]} << 8) | answer[0];
    auto fits = [&](std::size_t n) { return n > 2 && n <= answer.size(); };
    std::size_t length = 0;
    if (fits(big)) length = big;
    else if (fits(little)) length = little;
    else return std::nullopt;
    std::string text = cleanUTF8(answer.subspan(2, length - 2));
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> USBReadDeviceID(USBDeviceHandle& handle, const USBInterfaceInfo& interface,
                                           unsigned timeoutMs) {
    std::vector<std::uint8_t> buffer(kUSBDeviceIDMaxLength);
    USBStatus status = USBStatus::ok;
    // The value is the configuration index; the index word holds the interface number above the
    // alternate, so interface 1, alternate 1 gives 0x0101.
    const int n = handle.controlTransfer(kUSBDeviceIDRequestType, kUSBDeviceIDRequest, interface.configIndex,
                                         static_cast<std::uint16_t>((interface.number << 8) | interface.alternate),
                                         buffer.data(), static_cast<std::uint16_t>(buffer.size()), timeoutMs,
                                         &status);
    if (n < 0) return std::nullopt;
    // Only the n bytes received are parsed, not the zeros behind them.
    return USBParseDeviceIDAnswer(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
}
