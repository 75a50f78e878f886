// DMSNMPIdentity: what a printer says about itself over SNMP v2c (IEEE 1284 device ID,
// Printer-MIB serial number, sysName, first ifPhysAddress).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct DMSNMPIdentity {
    std::optional<std::string> deviceID;
    std::optional<std::string> serialNumber;
    std::optional<std::string> sysName;
    std::optional<std::string> macAddress;  // "aa:bb:cc:dd:ee:ff"
};

// One varbind of an answer as received: its OID, its ASN.1 type byte and its raw value.
struct DMSNMPVarbind {
    std::vector<unsigned long> oid;
    unsigned char type = 0;
    std::string value;
};

inline constexpr std::size_t kDMSNMPDeviceIDCap = 4096;  // longest device ID kept
inline constexpr std::size_t kDMSNMPTextCap = 255;       // longest serial or sysName kept
inline constexpr int kDMSNMPDefaultPort = 161;

struct variable_list;  // net-snmp's netsnmp_variable_list

// The varbinds of a parsed answer (string values capped at 64 KiB before the identity caps).
std::vector<DMSNMPVarbind> DMSNMPVarbindsOf(const variable_list* variables);

// The identity in varbinds of an answer: values of another type or OID are ignored, texts
// capped and invalid UTF-8 replaced. Outside input; never throws.
DMSNMPIdentity DMSNMPIdentityFromVarbinds(const std::vector<DMSNMPVarbind>& varbinds);

// Asks host:port (numeric address or name) within timeout seconds. nullopt: no answer (or
// an answer without any identity value). The community comes from the "SNMPReadCommunity"
// default of the "com.orvane.core" domain ("public"). Any thread; blocking.
std::optional<DMSNMPIdentity> DMReadSNMPIdentity(const std::string& host, int port, double timeout);

// The read community described above.
std::string DMSNMPReadCommunity();

// text cut to at most cap bytes (never inside a character), invalid UTF-8 replaced by U+FFFD.
std::string DMSanitizedText(std::string_view text, std::size_t cap);
