// What a resolved DNS-SD service becomes: its record, its connection parameters and the maker
// and model its TXT record names. Pure functions over outside input; none throws.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "DMDNSSDBrowser.h"
#include "platform/foundation/Value.h"

class ADMServiceInfo;

// "_ipp._tcp" and "_ipp._tcp." both give "_ipp._tcp." (the form records keep); the bare form
// without the final point is what Avahi takes.
std::string DMWithFinalPoint(std::string_view text);
std::string DMWithoutFinalPoint(std::string_view text);

struct DMTXTIdentity {
    std::optional<std::string> vendor, model;
};
// Maker and model from "usb_MFG" and "usb_MDL", else from "ty" ("<maker> <model>").
DMTXTIdentity DMIdentityFromTXT(const DMTXTRecord& txt);
bool DMIsSupportedVendor(const std::optional<std::string>& vendor);

// An "_ipp._tcp" service offered on the loopback interface: a USB printer served over IPP by
// a local daemon.
bool DMIsIPPOverUSB(const DMDNSSDService& service, int loopbackInterface);

// The connection parameters of a resolved service: the Bonjour keys, "HostName", "IPAddress"
// (the address a peer can reach, when there is one), "AllIPAddresses" (every address), "IPPort"
// and the TXT record as a dictionary of texts.
platform::Dictionary DMParamsOfService(const DMDNSSDService& service);

// The record of a resolved service: the generated "dnssd://" URI (or "ippusb://" for IPP over
// USB), then the parameters, maker, model and instance name merged in. Empty when no URI can be
// made from it, or when its name, type or domain is not valid UTF-8 of at most 255 bytes.
std::shared_ptr<ADMServiceInfo> DMRecordOfService(const DMDNSSDService& service, bool ippOverUSB);
