/*
 * Builds data store paths from domain names and item keys and reads them back. The writers fill
 * format strings, while the readers match the openings and closings below by hand, so the two
 * sides must keep the same shape. Names and keys are not escaped, and a reader ends one at the
 * first double quote.
 */
#include "core/foundation/DMDataStoreStringExtension.h"

#include "platform/foundation/Format.h"

namespace {
constexpr std::string_view kDomainOpen = "domain[@name=\"";
constexpr std::string_view kItemOpen = "item[@key=\"";
constexpr std::string_view kFormClose = "\"]";
}  // namespace

std::string com_qz_kpw_stringByConvertingToDataStoreDomainName(std::string_view name) {
    return platform::formatText(kDMDataStoreDomainFormat, {std::string(name)});
}

std::string com_qz_kpw_stringByConvertingToDataStoreItemPath(std::string_view key) {
    return platform::formatText(kDMDataStoreItemFormat, {std::string(key)});
}

std::string com_qz_kpw_stringByAppendingDataStorePathComponent(std::string_view path, std::string_view key) {
    return platform::formatText(kDMDataStoreAppendFormat, {std::string(path), std::string(key)});
}

// Needs only the opening and a later quote; what follows the name is not looked at.
std::optional<std::string> com_qz_kpw_dataStoreDomainName(std::string_view path) {
    if (!path.starts_with(kDomainOpen)) return std::nullopt;
    const auto rest = path.substr(kDomainOpen.size());
    const auto quote = rest.find('"');
    if (quote == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(0, quote));
}

std::optional<std::vector<std::string>> com_qz_kpw_dataStoreKeyList(std::string_view path) {
    std::size_t pos = 0;
    if (path.starts_with(kDomainOpen)) {
        const auto quote = path.find('"', kDomainOpen.size());
        // An item must follow the domain, so a domain alone gives no list. substr stops at the end
        // of the path, which makes a short tail a plain mismatch.
        if (quote == std::string_view::npos || path.substr(quote, 3) != "\"]/") return std::nullopt;
        pos = quote + 3;
    }
    std::vector<std::string> keys;
    // item[@key="a"]/item[@key="b"] gives a, then b. Between two items there must be exactly one
    // slash.
    while (path.substr(pos).starts_with(kItemOpen)) {
        pos += kItemOpen.size();
        const auto quote = path.find('"', pos);
        if (quote == std::string_view::npos || path.substr(quote, kFormClose.size()) != kFormClose) return std::nullopt;
        keys.emplace_back(path.substr(pos, quote - pos));
        pos = quote + kFormClose.size();
        if (pos == path.size()) break;
        if (path[pos] != '/') return std::nullopt;
        ++pos;
    }
    if (keys.empty()) return std::nullopt;
    return keys;
}

bool com_qz_kpw_isValidDataStoreKey(std::string_view key) {
    // Characters, not bytes.
    std::size_t count = 0;
    for (const char c : key) {
        // UTF-8 continuation bytes have the form 10xxxxxx; skipping them counts é, two bytes,
        // once.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count >= 1 && count <= 100;
}
