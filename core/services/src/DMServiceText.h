// Text helpers of Core services: ASCII case folding, searching and splitting.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

namespace dmservices {

inline char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lowerASCII(c);
    return out;
}

inline bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerASCII(x) == lowerASCII(y);
           });
}

inline bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// Position of needle in text at or after from, compared without regard to ASCII case.
inline std::size_t findIgnoreCase(std::string_view text, std::string_view needle, std::size_t from = 0) {
    if (needle.empty()) return from <= text.size() ? from : std::string_view::npos;
    if (needle.size() > text.size()) return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (equalsIgnoreCase(text.substr(i, needle.size()), needle)) return i;
    }
    return std::string_view::npos;
}

// Splits at every separator, keeping empty pieces ("a..b" gives "a", "", "b").
inline std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// The string under key of a dictionary (nullptr-safe), or nullptr.
inline const std::string* stringIn(const platform::Dictionary* dictionary, std::string_view key) {
    if (!dictionary) return nullptr;
    const platform::Value* value = dictionary->find(key);
    return value ? value->string() : nullptr;
}


// The value under key, or a null value (never inserts, unlike Dictionary::operator[]).
inline const platform::Value& valueIn(const platform::Dictionary& dictionary, std::string_view key) {
    const platform::Value* value = dictionary.find(key);
    return value ? *value : platform::Value::null();
}

}  // namespace dmservices
