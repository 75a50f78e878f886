// Device-ID helpers: readers of IEEE 1284 device-ID text ("KEY:value;KEY:value;...").
//
// Positions and lengths are byte offsets into the UTF-8 text. Every function answers none,
// 0 or false for missing input, never reads outside the text it was given, and keeps no
// state. Any thread.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// A run of bytes; location kDMRangeNotFound means none.
struct DMRange {
    std::ptrdiff_t location = -1;
    std::ptrdiff_t length = 0;
    friend bool operator==(const DMRange&, const DMRange&) = default;
};
inline constexpr std::ptrdiff_t kDMRangeNotFound = -1;

// Device-ID field keys: long form, short form.
inline constexpr std::string_view kDMDeviceIDModelKey = "MODEL:";
inline constexpr std::string_view kDMDeviceIDModelShortKey = "MDL:";
inline constexpr std::string_view kDMDeviceIDVendorKey = "MANUFACTURER:";
inline constexpr std::string_view kDMDeviceIDVendorShortKey = "MFG:";
inline constexpr std::string_view kDMDeviceIDNameKey = "DESCRIPTION:";
inline constexpr std::string_view kDMDeviceIDNameShortKey = "DES:";
inline constexpr std::string_view kDMDeviceIDSerialKey = "SERN:";
inline constexpr std::string_view kDMDeviceIDSerialShortKey = "SN:";

// The value of the field named by longKey (else shortKey; keys compared without regard to
// case, an empty key is not given): from the first non-blank after the key to the next ";"
// or the end. nullopt when neither key occurs or deviceID is empty.
std::optional<std::string> DeviceIDCreateValueList(std::string_view deviceID, std::string_view longKey,
                                                   std::string_view shortKey);

// Within string[location, location + length): skips leading blanks, then answers the run up
// to the first delimiter (compared without regard to case), or the whole rest. A length of 0
// or less comes back unchanged. The range is first clamped to the string.
DMRange DelimitSubstring(std::string_view string, std::string_view delimiter, std::ptrdiff_t location,
                         std::ptrdiff_t length);

// Whether the device-ID field (longKey/shortKey) offers one of the comma-separated values and
// where that value stands in values; a length of 0 means no match. See the source for the
// two comparison modes.
DMRange DeviceIDSupportedValue(std::string_view values, std::string_view deviceID, std::string_view longKey,
                               std::string_view shortKey);

// Splits at ";" and each item at its first ":"; keys are matched by containment, case
// sensitive ("MFG"/"MANUFACTURER", "MDL"/"MODEL", "MODEL"/"DES"). Each given out-pointer is
// set to a malloc'd copy of its value or NULL; the caller frees them. 1, or 0 for no text.
extern "C" int ParseDeviceStatusString(const char* deviceID, char** model, char** manufacturer,
                                       char** description);

// For each given out-pointer, the field by DeviceIDCreateValueList (short key first). True
// only when every requested field was found; found fields are handed out either way.
bool ParseDeviceStatusCFString(std::string_view deviceID, std::optional<std::string>* model,
                               std::optional<std::string>* manufacturer, std::optional<std::string>* description);

// True when the first item starting with "BD:" lists channel (reduced to 16 bits).
extern "C" bool CheckBiDiChannelExists(const char* deviceID, unsigned channel);

DM_EXPORT_END
