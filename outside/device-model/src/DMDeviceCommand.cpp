// Command documents, escaped, and the device's answers mapped to errors.
#include "DMDeviceCommand.h"

#include "DMDeviceRefresher.h"
#include "device-model/ADMHTTPRequest.h"
#include "device-model/DMConstants.h"

// Builds XML command documents or takes raw command text, posts either to the device's command
// path, and turns the HTTP outcome into true or an error. Both senders take the URL from the
// refresher's current snapshot and hand the status to the same check. The name test here guards
// what goes into the document unescaped: 1 to 128 characters, ASCII only, starting with a letter
// or underscore, and not starting with "xml" in any letter case. Text that is free in form goes
// through the escaper instead.
bool DMIsXMLName(std::string_view name) {
    if (name.empty() || name.size() > 128) return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!letter(name[0])) return false;
    if (name.size() >= 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' && (name[2] | 0x20) == 'l') return false;
    for (char c : name)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
    return true;
}

std::string DMEscapeXML(std::string_view text) {
    std::string out;
    // Read as unsigned, so UTF-8 bytes from 0x80 up pass through; as signed chars they would be
    // below 0x20 and be dropped.
    for (unsigned char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;  // XML cannot carry them
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool DMCheckDeviceAnswer(long status, platform::Error* error) {
    if (status == 200) return true;
    // Leaves error untouched, so the cause the exchange stored is not overwritten by a made-up
    // HTTP status.
    if (status == 0) return false;  // the exchange set the error
    platform::setError(error, platform::Error::withDescription(std::string(kDMDeviceModelErrorDomain), kDMErrorDeviceRefused,
                                                              "the device answered HTTP " + std::to_string(status)));
    return false;
}

namespace {
std::string commandsURL(const DMDeviceRefresher& device) {
    // Holding the pointer keeps this discovery alive while it is read, even if the refresher swaps
    // in a newer snapshot.
    auto s = device.snapshot();
    return device.urlForPath(xdm::at(s->discovery.content, "commands").stringOr("/xdm/command"));
}
}  // namespace

bool DMSendDeviceCommand(const DMDeviceRefresher& device, std::string_view name, std::string_view target,
                         const platform::Dictionary& params, double timeout, platform::Error* error) {
    if (!DMIsXMLName(name) || params.size() > 32) {
        platform::setError(error, platform::Error::withDescription(std::string(kDMDeviceModelErrorDomain), kDMErrorBadArgument,
                                                                  "not a command the device can take"));
        return false;
    }
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<command xmlns=\"urn:orvane:device-tree:1\" name=\"" +
                      std::string(name) + "\">";
    if (!target.empty()) doc += "<target>" + DMEscapeXML(target) + "</target>";
    for (const auto& [key, value] : params) {
        // Keys go into the attribute unescaped, so this test is what keeps quotes and markup out.
        // One bad key ends the call before anything is sent.
        if (!DMIsXMLName(key)) {
            platform::setError(error, platform::Error::withDescription(std::string(kDMDeviceModelErrorDomain),
                                                                      kDMErrorBadArgument, "bad parameter name"));
            return false;
        }
        doc += "<param name=\"" + key + "\">" + DMEscapeXML(value.stringOr()) + "</param>";
    }
    doc += "</command>\n";
    return DMCheckDeviceAnswer(DMHTTPExchange(commandsURL(device), kDMHTTPPostMethod, doc, "application/xml", timeout, nullptr, error),
                               error);
}

bool DMSendRawDeviceCommand(const DMDeviceRefresher& device, std::string_view text, double timeout, platform::Error* error) {
    return DMCheckDeviceAnswer(
        DMHTTPExchange(commandsURL(device), kDMHTTPPostMethod, std::string(text), "text/plain", timeout, nullptr, error), error);
}
