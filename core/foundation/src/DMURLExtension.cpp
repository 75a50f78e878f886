/*
 * Assembles a URL from scheme, host, path and optional parameters, passing every part but the
 * scheme through the URL encoder, and returns it only if libxml2 can parse it and finds a scheme.
 */
#include "core/foundation/DMURLExtension.h"

#include <libxml/uri.h>

#include "core/foundation/DMStringExtension.h"
#include "platform/foundation/Format.h"

std::optional<std::string> com_qz_kpw_URLWithScheme(const std::string* scheme, const std::string* host,
                                                    const std::string* path, const platform::Dictionary* parameters) {
    if (!scheme || !host || !path) return std::nullopt;
    std::string url = platform::formatText("%@://%@/%@", {*scheme, com_qz_kpw_stringByEncodingToURLNotation(*host),
                                                           com_qz_kpw_stringByEncodingToURLNotation(*path)});
    if (parameters && !parameters->empty()) {
        std::string query;
        for (const auto& [key, value] : *parameters) {
            // Each pair brings its own leading '&', and substr(1) below drops the first one:
            // "&a=1&b=2" becomes "?a=1&b=2".
            query += platform::formatText("&%@=%@", {com_qz_kpw_stringByEncodingToURLNotation(key),
                                                      com_qz_kpw_stringByEncodingToURLNotation(platform::plainText(value))});
        }
        url = platform::formatText("%@?%@", {url, query.substr(1)});
    }
    // The parse serves only as a check; the assembled string itself is returned.
    xmlURIPtr parsed = xmlParseURI(url.c_str());
    if (!parsed) return std::nullopt;
    const bool hasScheme = parsed->scheme != nullptr;
    xmlFreeURI(parsed);
    if (!hasScheme) return std::nullopt;
    return url;
}
