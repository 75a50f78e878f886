/*
 * Extracts the scheme of a device URI and removes user and password from one, returning it
 * unchanged when there is nothing to remove.
 */
#include "outside/driver-core/DeviceURI.h"

#include <cctype>

namespace outside {

std::string deviceURIScheme(std::string_view uri) {
    std::size_t colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme;
    for (char c : uri.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme;
}

std::string deviceURIWithoutCredentials(std::string_view uri) {
    std::string scheme = deviceURIScheme(uri);
    if (scheme.empty()) return std::string(uri);
    // The lowered scheme is as long as the original, so its size locates the colon.
    std::size_t start = scheme.size() + 1;
    if (uri.substr(start, 2) != "//") return std::string(uri);
    start += 2;
    std::size_t end = uri.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = uri.size();
    // The last @ before the path counts, as a password may contain one: "u:a@b@host" becomes
    // "host".
    std::size_t at = uri.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string_view::npos || at < start) return std::string(uri);
    return std::string(uri.substr(0, start)) + std::string(uri.substr(at + 1));
}

}  // namespace outside
