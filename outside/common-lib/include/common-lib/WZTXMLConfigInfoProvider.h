// WZTXMLConfigInfoProvider: reads a configuration database for one model and connection type.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common-lib/WZTInfo.h"
#include "platform/foundation/Value.h"

// Keys of the error dictionary a failed read fills.
inline constexpr std::string_view kWZTXMLConfigErrorCodeKey = "WZTXMLConfigErrorCode";          // integer, below
inline constexpr std::string_view kWZTXMLConfigErrorDescriptionKey = "NSLocalizedDescription";  // readable text
inline constexpr std::string_view kWZTXMLConfigErrorPathKey = "WZTXMLConfigErrorPath";          // the file read, when known

// Error codes.
inline constexpr long long kWZTXMLConfigNotFoundError = 1;     // no file for the model and connection type
inline constexpr long long kWZTXMLConfigBadArgumentError = 2;  // model not a plain name, unknown connection type
inline constexpr long long kWZTXMLConfigTooLargeError = 3;     // file over kMaxDocumentSize
inline constexpr long long kWZTXMLConfigMalformedError = 4;    // not well-formed XML, or not a configuration
inline constexpr long long kWZTXMLConfigRefusedError = 5;      // a document type declaration (DTD, entities)
inline constexpr long long kWZTXMLConfigReadError = 6;         // the file could not be read

// A configuration database is a folder "<Name>.cdb" holding one XML document per model and
// connection type: "<model>/USB.xml", "<model>/Network.xml", "<model>/Bluetooth.xml". The
// document's root element is "Configuration"; its children are the configuration's infos.
//
// Contract:
// - The model is a plain name (never a path); connection types are 1 USB, 2 network,
//   3 Bluetooth.
// - Documents are size-checked before parsing and parsed by libxml2 without network
//   access; a document with a document type declaration is refused, so no entity is
//   ever defined or expanded.
// - A failure answers nothing and, when errorDictionary is given, fills it with the keys above.
// - Stateless; any thread.
class WZTXMLConfigInfoProvider {
public:
    static constexpr std::size_t kMaxDocumentSize = 1u << 20;  // bytes

    WZTXMLConfigInfoProvider() = delete;

    [[nodiscard]] static std::shared_ptr<WZTInfo> configForDataBasePath(const std::string& dataBasePath,
                                                                        std::string_view deviceModel,
                                                                        int connectionType,
                                                                        platform::Dictionary* errorDictionary = nullptr);

    // Parses one document's bytes (the fuzzer's and the tests' entry).
    [[nodiscard]] static std::shared_ptr<WZTInfo> configForData(std::string_view bytes,
                                                                platform::Dictionary* errorDictionary = nullptr);

    // "USB", "Network", "Bluetooth", or "" for another type.
    static std::string fileNameForConnectionType(int connectionType);
};
