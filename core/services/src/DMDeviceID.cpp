/*
 * Reads IEEE 1284 style device IDs, which are "KEY:value" fields separated by semicolons.
 * DelimitSubstring() is the shared base: it trims leading blanks and cuts at a delimiter, and
 * DeviceIDCreateValueList() and DeviceIDSupportedValue() build on its ranges. The two status
 * parsers pull out model, manufacturer and description, one into allocated C strings and one into
 * optional strings. CheckBiDiChannelExists() looks up a channel number in the "BD:" field.
 */
#include "core/services/DMDeviceID.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DMServiceText.h"

using dmservices::findIgnoreCase;

namespace {

constexpr auto npos = std::string_view::npos;

// Uses malloc so that C callers of ParseDeviceStatusString() can release the text with free().
// Returns null when memory runs out.
char* copyCString(std::string_view text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (!out) return nullptr;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return out;
}

}  // namespace

// Gives the range from the first non-blank character up to the delimiter, or to the end of the
// window if there is none. For "MDL: X1;SN:5" with ";", location 4 and length 8, the blank is
// skipped and the result is {5, 2}. A length of zero or less is returned unchanged, and a location
// outside the text gives an empty range at the nearer end.
DMRange DelimitSubstring(std::string_view string, std::string_view delimiter, std::ptrdiff_t location,
                         std::ptrdiff_t length) {
    if (length <= 0) return {location, length};
    const auto size = static_cast<std::ptrdiff_t>(string.size());
    if (location < 0 || location >= size) return {location < 0 ? 0 : size, 0};
    // Compared by subtraction, since location + length could overflow for a huge length.
    if (length > size - location) length = size - location;
    while (string[static_cast<std::size_t>(location)] == ' ') {
        ++location;
        // Returning at zero keeps location from running past the text when the window is all
        // blanks.
        if (--length == 0) return {location, 0};
    }
    const std::string_view window = string.substr(static_cast<std::size_t>(location), static_cast<std::size_t>(length));
    // An empty delimiter would be found at position 0 and make every range empty.
    if (delimiter.empty()) return {location, length};
    const auto at = findIgnoreCase(window, delimiter);
    if (at == npos) return {location, length};
    return {location, static_cast<std::ptrdiff_t>(at)};
}

// Tries the long key first and the short key only if the long one is absent. No value means that
// neither key occurs; an empty string means the key is there with nothing behind it, as in
// "MDL:;SN:5".
std::optional<std::string> DeviceIDCreateValueList(std::string_view deviceID, std::string_view longKey,
                                                   std::string_view shortKey) {
    if (deviceID.empty()) return std::nullopt;
    std::size_t at = npos;
    std::size_t keyLength = 0;
    if (!longKey.empty()) {
        at = findIgnoreCase(deviceID, longKey);
        keyLength = longKey.size();
    }
    if (at == npos && !shortKey.empty()) {
        at = findIgnoreCase(deviceID, shortKey);
        keyLength = shortKey.size();
    }
    if (at == npos) return std::nullopt;
    // The value begins right after the key, so a key must be passed with its colon to keep the
    // colon out of the value.
    const auto start = static_cast<std::ptrdiff_t>(at + keyLength);
    const DMRange range =
        DelimitSubstring(deviceID, ";", start, static_cast<std::ptrdiff_t>(deviceID.size()) - start);
    if (range.length <= 0) return std::string();
    return std::string(deviceID.substr(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length)));
}

// Long-key mode (the long key occurs in the device ID): an offered item may stand anywhere
// inside a value of the list, and the answer is that value's slot (from just after the
// preceding comma, blanks included) to the end of the list. Short-key mode: the item must
// start the value and reach the end of the list, so only a last value equal to the item,
// with no blank before it, matches; the answer is the item's own range.
DMRange DeviceIDSupportedValue(std::string_view values, std::string_view deviceID, std::string_view longKey,
                               std::string_view shortKey) {
    DMRange result{kDMRangeNotFound, 0};
    if (values.empty() || deviceID.empty()) return result;
    const auto field = DeviceIDCreateValueList(deviceID, longKey, shortKey);
    if (!field || field->empty()) return result;
    // Repeats the choice made in DeviceIDCreateValueList(), so the mode matches the key that
    // supplied the field.
    const bool longMode = !longKey.empty() && findIgnoreCase(deviceID, longKey) != npos;
    const auto listLength = static_cast<std::ptrdiff_t>(values.size());

    std::size_t itemStart = 0;
    // The outer loop takes the device's items in order and the inner one scans the whole list for
    // each, so the device's order decides which match wins.
    while (result.length == 0 && itemStart <= field->size()) {
        const std::size_t comma = field->find(',', itemStart);
        const std::size_t itemEnd = comma == npos ? field->size() : comma;
        const DMRange itemRange = DelimitSubstring(*field, ",", static_cast<std::ptrdiff_t>(itemStart),
                                                   static_cast<std::ptrdiff_t>(itemEnd - itemStart));
        const std::string_view item =
            itemRange.length > 0 ? std::string_view(*field).substr(static_cast<std::size_t>(itemRange.location),
                                                                   static_cast<std::size_t>(itemRange.length))
                                 : std::string_view();
        std::size_t slot = 0;
        // An empty item is skipped because findIgnoreCase() would find it at the start of any
        // value.
        while (!item.empty() && result.length == 0 && slot <= values.size()) {
            const std::size_t valueComma = values.find(',', slot);
            const std::size_t valueEnd = valueComma == npos ? values.size() : valueComma;
            const DMRange valueRange = DelimitSubstring(values, ",", static_cast<std::ptrdiff_t>(slot),
                                                        static_cast<std::ptrdiff_t>(valueEnd - slot));
            if (valueRange.length > 0) {
                const std::string_view value = values.substr(static_cast<std::size_t>(valueRange.location),
                                                             static_cast<std::size_t>(valueRange.length));
                const std::size_t hit = findIgnoreCase(value, item);
                if (longMode && hit != npos) {
                    // With values "PCL,PS,PDF" and item "PS", the slot starts at 4 and the result
                    // is {4, 6}.
                    result = {static_cast<std::ptrdiff_t>(slot), listLength - static_cast<std::ptrdiff_t>(slot)};
                } else if (!longMode && hit == 0) {
                    const auto hitLocation = valueRange.location;
                    const auto hitLength = static_cast<std::ptrdiff_t>(item.size());
                    // With "PCL,PS,PDF", item "PDF" fills the rest of the list from 7 and gives
                    // {7, 3}. Item "PS" gives {4, 0}; the zero length keeps both loops searching,
                    // and such a location can remain in the final result, so a match is told by
                    // its length.
                    result = hitLength == listLength - static_cast<std::ptrdiff_t>(slot)
                                 ? DMRange{hitLocation, hitLength}
                                 : DMRange{hitLocation, 0};
                }
            }
            if (valueComma == npos) break;
            slot = valueComma + 1;
        }
        if (comma == npos) break;
        itemStart = comma + 1;
    }
    return result;
}

// Returns 0 only for a null device ID, and 1 even if no field was recognised. Each output may be
// null; the others are reset first and receive text that the caller must free().
extern "C" int ParseDeviceStatusString(const char* deviceID, char** model, char** manufacturer,
                                       char** description) {
    if (model) *model = nullptr;
    if (manufacturer) *manufacturer = nullptr;
    if (description) *description = nullptr;
    if (!deviceID) return 0;
    const std::string_view text(deviceID);
    std::size_t start = 0;
    while (start <= text.size()) {
        // A last field without a semicolon ends at the end of the text.
        const std::size_t end = std::min(text.find(';', start), text.size());
        const std::string_view item = text.substr(start, end - start);
        start = end + 1;
        const std::size_t colon = item.find(':');
        if (colon == npos) {
            if (end >= text.size()) break;
            continue;
        }
        const std::string_view key = item.substr(0, colon);
        const std::string_view value = item.substr(colon + 1);
        auto has = [&](const char* word) { return key.find(word) != npos; };
        // Keys match by containing the word, in upper case only, and the first value found is
        // kept. The order matters: a MODEL field goes to the model while that is still wanted and
        // empty, otherwise it can serve as the description.
        if (manufacturer && !*manufacturer && (has("MFG") || has("MANUFACTURER"))) {
            *manufacturer = copyCString(value);
        } else if (model && !*model && (has("MDL") || has("MODEL"))) {
            *model = copyCString(value);
        } else if (description && !*description && (has("MODEL") || has("DES"))) {
            *description = copyCString(value);
        }
        if (end >= text.size()) break;
    }
    return 1;
}

// Returns true only if every requested output was found; null outputs do not count, and a key with
// an empty value counts as found.
bool ParseDeviceStatusCFString(std::string_view deviceID, std::optional<std::string>* model,
                               std::optional<std::string>* manufacturer, std::optional<std::string>* description) {
    if (model) model->reset();
    if (manufacturer) manufacturer->reset();
    if (description) description->reset();
    if (deviceID.empty()) return false;
    bool all = true;
    auto read = [&](std::optional<std::string>* out, std::string_view shortKey, std::string_view longKey) {
        if (!out) return;
        *out = DeviceIDCreateValueList(deviceID, shortKey, longKey);
        all = all && out->has_value();
    };
    read(model, kDMDeviceIDModelShortKey, kDMDeviceIDModelKey);
    read(manufacturer, kDMDeviceIDVendorShortKey, kDMDeviceIDVendorKey);
    read(description, kDMDeviceIDNameShortKey, kDMDeviceIDNameKey);
    return all;
}

// Searches the first "BD:" field only. With "BD:1,2, 5;" channel 5 exists and channel 3 does not.
extern "C" bool CheckBiDiChannelExists(const char* deviceID, unsigned channel) {
    if (!deviceID) return false;
    const std::string_view text(deviceID);
    std::optional<std::string_view> list;
    for (std::string_view item : dmservices::split(text, ';')) {
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        if (item.substr(0, 3) == "BD:") {
            list = item.substr(3);
            break;
        }
    }
    if (!list) return false;
    // Only the low 16 bits of the channel are compared, so 0x10005 asks for channel 5.
    const unsigned wanted = channel & 0xFFFFu;
    for (std::string_view piece : dmservices::split(*list, ',')) {
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t' || piece.front() == '\n' ||
                                  piece.front() == '\r' || piece.front() == '\v' || piece.front() == '\f'))
            piece.remove_prefix(1);
        unsigned long value = 0;
        std::size_t digits = 0;
        while (digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9') {
            // Stops adding digits once the value exceeds 65535, so a long number cannot overflow
            // and wrap round to a valid channel. The largest value reached is 655359.
            if (value <= 65535) value = value * 10 + static_cast<unsigned long>(piece[digits] - '0');
            ++digits;
        }
        // A piece with no leading digit is skipped, so it is not taken for channel 0.
        if (digits == 0) continue;
        if (value <= 65535 && value == wanted) return true;
    }
    return false;
}
