// DNS-SD TXT records: "key=value" strings from the network, read by the rules of DNS-SD
// (keys compared without case, the first of a key wins, a string with no "=" is a flag).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kDMTXTValueCap = 1024;  // longer values are cut
inline constexpr std::size_t kDMTXTEntryCap = 256;   // entries past this are ignored

class DMTXTRecord {
public:
    struct Entry {
        std::string key;    // printable ASCII, as first seen
        std::string value;  // capped, valid UTF-8
        bool hasValue;      // false for a flag ("key" with no "=")
    };

    // From the strings of a record (one "key=value" each). Outside input; never throws.
    static DMTXTRecord fromStrings(const std::vector<std::string_view>& strings);
    // From raw TXT rdata: length-prefixed strings. A string running past the end ends the
    // record; what came before is kept.
    static DMTXTRecord fromRData(std::string_view rdata);

    const std::vector<Entry>& entries() const { return entries_; }
    const Entry* find(std::string_view key) const;
    // The key's value; null for a missing key or a flag.
    std::optional<std::string> value(std::string_view key) const;

private:
    void add(std::string_view string);
    std::vector<Entry> entries_;
};
