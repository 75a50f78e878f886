// The transport section: IO channels and their entries.
#include "core/modelinfo/ADMTransportInfo.h"

#include "DMInfoValueParsing.h"
#include "core/modelinfo/DMModelInfoConstants.h"

// Gives typed access to the transport section of a model's information tree. The object wraps a
// non-null section element, and its methods return the channel names, the entries of one channel
// or the Dot4 locations. Those entries are plain ADMInfo elements, which the caller passes to the
// static readers at the end to get single settings. The readers keep no state: numbers and some
// texts have a fixed default for a missing attribute, while the others return nullopt.
std::shared_ptr<ADMTransportInfo> ADMTransportInfo::create(std::shared_ptr<ADMInfo> info) {
    if (!info) return nullptr;
    return std::shared_ptr<ADMTransportInfo>(new ADMTransportInfo(std::move(info)));
}

ADMInfoList ADMTransportInfo::dot4Locations() const {
    auto locations = info_->infoNamed("Dot4Locations");
    return locations ? locations->allInfos() : ADMInfoList{};
}

ADMInfoList ADMTransportInfo::ioChannelInfos(const std::string& channelName) const {
    auto channel = info_->infoNamedWithPropertyValue(std::string(kDMIOChannelKey), channelName, "name");
    return channel ? channel->allInfos() : ADMInfoList{};
}

// Collection stops at the first channel that is missing or has no name, so channels after an
// unnamed one are not listed.
std::vector<std::string> ADMTransportInfo::availableIOChannelNames() const {
    std::vector<std::string> names;
    for (std::uint64_t i = 0;; ++i) {
        auto channel = info_->infoNamedAtIndex(std::string(kDMIOChannelKey), i);
        auto name = channel ? channel->property("name") : std::nullopt;
        if (!name) break;
        names.push_back(*name);
    }
    return names;
}

namespace {
long long integerAttribute(const ADMInfo& entry, const char* key, long long fallback) {
    auto text = entry.property(key);
    // The fallback stands only for a missing attribute. If the attribute is there, the result is
    // whatever integerFromText() makes of its text.
    return text ? dminfo::integerFromText(*text) : fallback;
}
std::string stringAttribute(const ADMInfo& entry, const char* key, const char* fallback) {
    return entry.property(key).value_or(fallback);
}
// Reads the text of a child element, where the two helpers above read attributes of the entry
// itself. A missing child and a child without text both give nullopt.
std::optional<std::string> childText(const ADMInfo& entry, const char* name) {
    auto child = entry.infoNamed(name);
    if (!child) return std::nullopt;
    const platform::Value text = child->stringValue();
    if (const std::string* s = text.string()) return *s;
    return std::nullopt;
}
}  // namespace

// The cast keeps the low 8 bits, so 255 stays 255 but 256 becomes 0. A missing attribute also
// reads as 0, here and in the next two readers.
std::uint8_t ADMTransportInfo::usbClass(const ADMInfo& e) { return static_cast<std::uint8_t>(integerAttribute(e, "class", 0)); }
std::uint8_t ADMTransportInfo::usbSubclass(const ADMInfo& e) { return static_cast<std::uint8_t>(integerAttribute(e, "subclass", 0)); }
std::uint8_t ADMTransportInfo::usbProtocol(const ADMInfo& e) { return static_cast<std::uint8_t>(integerAttribute(e, "protocol", 0)); }
// The type is signed and the default is -1, so a missing attribute can be told from alternate
// setting 0.
std::int16_t ADMTransportInfo::usbAlternate(const ADMInfo& e) { return static_cast<std::int16_t>(integerAttribute(e, "alternate", -1)); }
// Port 0 means that the entry names no port. Values above 65535 lose their upper bits in the cast.
std::uint16_t ADMTransportInfo::port(const ADMInfo& e) { return static_cast<std::uint16_t>(integerAttribute(e, "port", 0)); }
// This setting and the next two are returned as text, not as booleans, so callers have to compare
// strings. The defaults apply only when the attribute is absent.
std::string ADMTransportInfo::portOverride(const ADMInfo& e) { return stringAttribute(e, "port-override", "never"); }
std::string ADMTransportInfo::verifiable(const ADMInfo& e) { return stringAttribute(e, "verifiable", "true"); }
std::string ADMTransportInfo::ignored(const ADMInfo& e) { return stringAttribute(e, "ignored", "false"); }
std::optional<std::string> ADMTransportInfo::protocol(const ADMInfo& e) { return e.property("protocol"); }
std::optional<std::string> ADMTransportInfo::channel(const ADMInfo& e) { return e.property("channel"); }
// The service names are stored as child elements of the entry, not as attributes, hence
// childText() here and in the next reader.
std::optional<std::string> ADMTransportInfo::ianaService(const ADMInfo& e) { return childText(e, "IANAService"); }
std::optional<std::string> ADMTransportInfo::dnssdService(const ADMInfo& e) { return childText(e, "DNS-SD"); }
std::uint16_t ADMTransportInfo::profileUUID(const ADMInfo& e) { return static_cast<std::uint16_t>(integerAttribute(e, "profile", 0)); }
