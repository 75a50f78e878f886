// ADMTransportInfo: the "Transport" section of a model document.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/modelinfo/ADMInfo.h"

class ADMTransportInfo {
public:
    [[nodiscard]] static std::shared_ptr<ADMTransportInfo> create(std::shared_ptr<ADMInfo> info);

    // The children of "Dot4Locations".
    ADMInfoList dot4Locations() const;
    // The entries of the "IOChannel" of that name; empty for none.
    ADMInfoList ioChannelInfos(const std::string& channelName) const;
    // The names of the IOChannel elements, up to the first without a name.
    std::vector<std::string> availableIOChannelNames() const;

    // Attributes of one channel entry, with the defaults for missing ones.
    static std::uint8_t usbClass(const ADMInfo& entry);                // "class", 0
    static std::uint8_t usbSubclass(const ADMInfo& entry);             // "subclass", 0
    static std::uint8_t usbProtocol(const ADMInfo& entry);             // "protocol", 0
    static std::int16_t usbAlternate(const ADMInfo& entry);            // "alternate", -1
    static std::uint16_t port(const ADMInfo& entry);                   // "port", 0
    static std::string portOverride(const ADMInfo& entry);             // "port-override", "never"
    static std::string verifiable(const ADMInfo& entry);               // "verifiable", "true"
    static std::string ignored(const ADMInfo& entry);                  // "ignored", "false"
    static std::optional<std::string> protocol(const ADMInfo& entry);  // "protocol" as written
    static std::optional<std::string> channel(const ADMInfo& entry);   // "channel"
    static std::optional<std::string> ianaService(const ADMInfo& entry);   // child "IANAService"
    static std::optional<std::string> dnssdService(const ADMInfo& entry);  // child "DNS-SD"
    static std::uint16_t profileUUID(const ADMInfo& entry);            // "profile", 0

    const std::shared_ptr<ADMInfo>& info() const { return info_; }

private:
    explicit ADMTransportInfo(std::shared_ptr<ADMInfo> info) : info_(std::move(info)) {}
    std::shared_ptr<ADMInfo> info_;
};

DM_EXPORT_END
