/*
 * Builds percent-escaped URIs for mock devices and finds the manager object that serves them. The
 * URI builder runs the model name and each parameter value through the escaper, so a '&' or '/'
 * inside them can't be read as a separator. The manager lookup goes through the shared class
 * registry and tries a second time after a service record has been requested for the mock scheme.
 */
#include "agent/connection/QzAgentSupport.h"

#include "core/services/ADMServiceInfo.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Format.h"

std::string QzPercentEscapeUnreserved(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High four bits first, then the low four: a space (0x20) becomes "%20".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string mockDeviceURIWithConnectionType(std::string_view connectionType, std::string_view modelName,
                                            const platform::Dictionary& parameters) {
    std::string uri = "wzttest://QzKPW/v=1&connectionType=" + std::string(connectionType) +
                      "&modelName=" + QzPercentEscapeUnreserved(modelName);
    for (const auto& [key, value] : parameters)
        uri += "&" + key + "=" + QzPercentEscapeUnreserved(platform::plainText(value));
    return uri + "/";
}

std::shared_ptr<platform::Object> sharedMockKPWManager() {
    auto& registry = platform::ClassRegistry::shared();
    auto cls = registry.classNamed(kQzMockKPWManagerClassName);
    if (!cls) {
        // Making the record is what loads the scheme's plug-in; the record itself is not needed.
        (void)ADMServiceInfo::serviceInfoWithURI(std::string(kQzMockKPWScheme) + "://test");
        cls = registry.classNamed(kQzMockKPWManagerClassName);
    }
    // Null when the class is still not registered after the second lookup.
    return cls ? cls->make() : nullptr;
}
