/*
 * Reads a scanner module's Info.plist to tell whether the module watches the scan button itself.
 * The file is read anew on each call and nothing is cached, so a changed module is noticed at the
 * next question. The boolean and the module kind share the same helpers and therefore agree on how
 * the button key is read.
 */
#include "agent/devices/ICDeviceWZTExtensions.h"

#include "platform/foundation/PropertyList.h"

namespace {

// A module's Info.plist is small; anything larger is not one.
constexpr std::size_t kMaxInfoPlistSize = 1u << 20;

// A string's boolean reading: after blanks, a sign and leading zeros, "Y", "y", "T", "t"
// or a digit 1-9 is YES.
bool stringBoolValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i >= text.size()) return false;
    // The first character left decides: " +05" comes down to "5" and is YES, "NO" stops at "N" and
    // is NO, and "000" has run out above and is NO.
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// The key's value when it is a number or a string.
const platform::Value* buttonMonitorValue(const platform::Dictionary& info) {
    const platform::Value* v = info.find(kQzScanButtonMonitorKey);
    // A value of another type counts as an absent key, so the module kind is then decided by the
    // bundle identifier.
    if (!v || !(v->isNumber() || v->isString())) return nullptr;
    return v;
}

bool readsYes(const platform::Value& v) {
    if (v.isString()) return stringBoolValue(*v.string());
    return v.toDouble(0) != 0;
}

}  // namespace

std::optional<platform::Dictionary> com_qz_ch_moduleInfoPlistContent(const ICDevice& device) {
    if (!device.modulePath || device.modulePath->empty()) return std::nullopt;
    auto plist = platform::PropertyList::readFile(*device.modulePath + "/Contents/Info.plist", nullptr,
                                                  kMaxInfoPlistSize);
    if (!plist || !plist->dictionary()) return std::nullopt;
    return *plist->dictionary();
}

bool com_qz_ch_moduleMonitorsButtonPress(const ICDevice& device) {
    auto info = com_qz_ch_moduleInfoPlistContent(device);
    if (!info) return false;
    const platform::Value* v = buttonMonitorValue(*info);
    return v && readsYes(*v);
}

std::int64_t com_qz_ch_moduleType(const ICDevice& device) {
    // Tested here as well as in the reader, because the reader returns none both for a missing
    // path and for an unreadable file, and these are different kinds.
    if (!device.modulePath || device.modulePath->empty()) return kQzScanModuleNone;
    auto info = com_qz_ch_moduleInfoPlistContent(device);
    if (!info) return kQzScanModuleNoInfo;
    if (const platform::Value* v = buttonMonitorValue(*info))
        return readsYes(*v) ? kQzScanModuleWatchesButton : kQzScanModuleHostWatchesButton;
    const platform::Value* identifier = info->find("CFBundleIdentifier");
    const bool three = identifier && identifier->string() && *identifier->string() == kQzScanModule3BundleIdentifier;
    return three ? kQzScanModuleThree : kQzScanModuleOther;
}
