/*
 * Reads DNS-SD TXT data into a list of entries and finds them again by key. Both factories pass
 * their strings through add(), which enforces the rules, so the list holds valid, distinct keys in
 * order of arrival. Lookups scan that list from the front, and add() uses the same lookup to spot
 * repeated keys.
 */
#include "DMTXTRecord.h"

#include <algorithm>

#include "core/plugins/common/DMSNMPIdentity.h"

namespace {

bool sameKey(std::string_view a, std::string_view b) {
    // Folds ASCII letters by hand, so the result does not depend on the locale.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

bool validKey(std::string_view key) {
    if (key.empty()) return false;
    return std::all_of(key.begin(), key.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

}  // namespace

void DMTXTRecord::add(std::string_view string) {
    if (entries_.size() >= kDMTXTEntryCap) return;
    const auto eq = string.find('=');
    // With no "=", eq is npos and the whole string becomes the key. A string that starts with "="
    // has an empty key and is dropped.
    const std::string_view key = string.substr(0, eq);
    if (!validKey(key) || find(key)) return;  // a key seen again is ignored
    Entry entry{std::string(key), {}, eq != std::string_view::npos};
    if (entry.hasValue) entry.value = DMSanitizedText(string.substr(eq + 1), kDMTXTValueCap);
    entries_.push_back(std::move(entry));
}

DMTXTRecord DMTXTRecord::fromStrings(const std::vector<std::string_view>& strings) {
    DMTXTRecord record;
    for (auto s : strings) record.add(s);
    return record;
}

DMTXTRecord DMTXTRecord::fromRData(std::string_view rdata) {
    DMTXTRecord record;
    std::size_t at = 0;
    while (at < rdata.size()) {
        const std::size_t length = static_cast<unsigned char>(rdata[at++]);
        // The length byte has been passed, so at is at most rdata.size() and the subtraction
        // cannot wrap. A length of 5 with 2 bytes left stops here.
        if (length > rdata.size() - at) break;
        record.add(rdata.substr(at, length));
        at += length;
    }
    return record;
}

const DMTXTRecord::Entry* DMTXTRecord::find(std::string_view key) const {
    for (const auto& e : entries_)
        if (sameKey(e.key, key)) return &e;
    return nullptr;
}

std::optional<std::string> DMTXTRecord::value(std::string_view key) const {
    const auto* e = find(key);
    if (!e || !e->hasValue) return std::nullopt;
    return e->value;
}
