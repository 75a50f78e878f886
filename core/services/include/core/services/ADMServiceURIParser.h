// ADMServiceURIParser: turns a service URI into spec components (the entries a record adds
// to its spec).
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/services/DMURIReference.h"
#include "platform/foundation/Value.h"

// Contract:
// - Plain URIs follow the scheme table ("usb", "ippusb", "mdns", "dnssd", "bluetooth",
//   "socket", "ipp", "lpd", matched in lower case); any other scheme is read as a universal
//   URI ("<scheme>://QzKPW/v=1&key=value...").
// - A URI naming a vendor other than Orvane is refused.
// - The USB, query and universal rules split the raw text at "/", "?", "&" and "=" before
//   decoding each piece, so encoded values survive a round trip.
// - One thread at a time per parser; the tables are built once per process.
class ADMServiceURIParser {
public:
    explicit ADMServiceURIParser(std::string_view uri) : uri_(uri) {}

    // Parses the kept URI; false leaves the components empty or partial.
    bool parse();
    bool parseURI(std::string_view uri);
    const std::string& uri() const { return uri_; }
    // nullopt when empty.
    std::optional<platform::Dictionary> components() const;
    // The scheme (lower case) is in the scheme table or the parsed type is a known type.
    bool isStandardURI() const;

    static const std::set<std::string, std::less<>>& knownConnectionTypes();
    // IPP over USB is served on this platform (ipp-usb); see docs/decisions.md.
    static bool isIPPOverUSBAvailable() { return true; }

    // The rules; each answers whether it succeeded and writes into the components.
    bool parseUSB();
    bool parseIPPUSB();
    bool parseMDNS();
    bool parseBluetooth();
    bool parseSocket();
    bool parseUniversalURI(const DMURIReference& url);
    bool parseQuery(std::string_view query, platform::Dictionary& container);

private:
    platform::Dictionary& params();

    std::string uri_;
    platform::Dictionary components_;
};

DM_EXPORT_END
