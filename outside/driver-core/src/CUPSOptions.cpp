/*
 * Converts between the option string of a CUPS job and a key-value dictionary, using libcups to
 * parse and its own quoting to write.
 */
#include "outside/driver-core/CUPSOptions.h"

#include <cups/cups.h>

namespace outside {

CUPSOptions CUPSOptions::parse(std::string_view text) {
    CUPSOptions out;
    // libcups needs a terminated string, which a view does not guarantee.
    const std::string t(text);
    cups_option_t* options = nullptr;
    int n = cupsParseOptions(t.c_str(), 0, &options);
    for (int i = 0; i < n; ++i) out.options_.set(options[i].name, std::string(options[i].value ? options[i].value : ""));
    cupsFreeOptions(n, options);
    return out;
}

// A missing key and an empty value both give an empty string.
std::string CUPSOptions::valueForKey(std::string_view key) const {
    const platform::Value* v = options_.find(key);
    if (!v) return {};
    if (const std::string* s = v->string()) return *s;
    return v->description();
}

std::string CUPSOptions::toString() const {
    std::string out;
    for (const auto& [key, value] : options_) {
        if (!out.empty()) out += ' ';
        out += key;
        out += '=';
        std::string v = value.string() ? *value.string() : value.description();
        // Quote with escapes so cupsParseOptions gives the value back unchanged.
        out += '\'';
        for (char c : v) {
            // For example, the value it's is written as 'it\'s'.
            if (c == '\'' || c == '\\') out += '\\';
            out += c;
        }
        out += '\'';
    }
    return out;
}

}  // namespace outside
