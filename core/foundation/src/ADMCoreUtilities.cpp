/*
 * Derives a locale string from the process environment and reduces the names of printing supplies
 * to bare colour words. The locale path takes the first usable language setting, normalises it to
 * a form such as "en-US" and keeps it in an object cache associated with the class, which later
 * calls ask first. The class lock covers creating that cache and reading the environment, but not
 * the calls on the cache itself. The colour path works on its argument alone and shares no state.
 */
#include "core/foundation/ADMCoreUtilities.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "DMText.h"
#include "core/foundation/ADMObjectCache.h"
#include "core/foundation/DMObjectExtension.h"

namespace {

inline constexpr char kLocaleStringObjectCache[] = "LocaleStringObjectCache";
constexpr std::string_view kLanguageIdentifier = "LanguageIdentifier";
constexpr std::size_t kMaxLocaleString = 64;

// Allocated once and not destroyed, so a call made while the process exits still finds a valid
// lock.
std::recursive_mutex& classLock() {
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

// LANGUAGE is a colon-separated list whose first non-empty item wins: ":de:en" gives "de". A list
// of nothing but colons falls through to the single-value variables below.
std::string firstPreferredLanguage() {
    if (const char* languages = std::getenv("LANGUAGE"); languages && *languages) {
        std::string_view list(languages);
        while (!list.empty()) {
            const auto colon = list.find(':');
            const auto item = list.substr(0, colon);
            if (!item.empty()) return std::string(item);
            if (colon == std::string_view::npos) break;
            list.remove_prefix(colon + 1);
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(name); value && *value) return value;
    }
    return {};
}

bool allOf(std::string_view s, bool (*pred)(char)) {
    for (char c : s) {
        if (!pred(c)) return false;
    }
    return true;
}
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiAlnum(char c) { return isAsciiLetter(c) || (c >= '0' && c <= '9'); }

// "en_US.UTF-8@euro", "en-US" or "de" to "en-US" / "de"; nullopt when it is no language.
std::optional<std::string> localeStringFor(std::string_view language) {
    language = language.substr(0, language.find_first_of(".@"));
    if (language.empty() || language == "C" || language == "POSIX") return std::nullopt;
    // The region is everything after the first separator, so a second separator fails the
    // letters-and-digits test and "zh_Hant_TW" gives nullopt.
    const auto sep = language.find_first_of("_-");
    const std::string_view lang = language.substr(0, sep);
    const std::string_view region = sep == std::string_view::npos ? std::string_view() : language.substr(sep + 1);
    if (lang.size() < 2 || lang.size() > 8 || !allOf(lang, &isAsciiLetter)) return std::nullopt;
    if (sep != std::string_view::npos && (region.empty() || region.size() > 8 || !allOf(region, &isAsciiAlnum)))
        return std::nullopt;
    std::string out = dmtext::lowercase(lang);
    if (!region.empty()) {
        out += '-';
        // Only a two-character region is upper-cased: "en_us" becomes "en-US", while a longer one
        // keeps its case.
        out += region.size() == 2 ? dmtext::uppercase(region) : std::string(region);
    }
    if (out.size() > kMaxLocaleString) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::string> ADMCoreUtilities::systemLocaleString() {
    std::shared_ptr<ADMObjectCache> cache;
    {
        std::lock_guard lock(classLock());
        cache = com_qz_kpw_associatedObjectForKey<ADMObjectCache>(DMClassOf<ADMCoreUtilities>(), kLocaleStringObjectCache);
        if (!cache) {
            cache = ADMObjectCache::objectCache();
            com_qz_kpw_setStrongAssociatedObject(DMClassOf<ADMCoreUtilities>(), cache, kLocaleStringObjectCache, true);
        }
    }
    const std::any cached = cache->cachedObjectForKey(kLanguageIdentifier, 1.0);
    // The pointer form of any_cast gives null for an empty value, so a cache miss goes on to the
    // environment instead of throwing.
    if (const auto* s = std::any_cast<std::string>(&cached)) return *s;

    std::optional<std::string> result;
    {
        std::lock_guard lock(classLock());
        const std::string language = firstPreferredLanguage();
        if (language.empty()) return std::nullopt;
        result = localeStringFor(language);
    }
    // Only a success is cached; after a nullopt the next call reads the environment again.
    if (result) cache->cacheObject(*result, kLanguageIdentifier);
    return result;
}

std::optional<std::string> ADMCoreUtilities::canonicalColorName(const std::string* name) {
    if (!name) return std::nullopt;
    std::string lower = dmtext::lowercase(*name);
    // The leading space keeps "pink" whole. Everything from the word on is dropped, so "Light Cyan
    // Ink Cartridge" is cut to "light cyan" and ends as "lightcyan".
    for (std::string_view word : {" ink", " cartridge", " toner", " supply"}) {
        if (const auto at = lower.find(word); at != std::string::npos) {
            lower.erase(at);
            break;
        }
    }
    std::vector<char32_t> cps;
    std::string out;
    // Text that is not valid UTF-8 cannot be tested by code point, so only its ASCII letters are
    // kept.
    if (!dmtext::decodeUTF8(lower, cps)) {
        for (char c : lower) {
            if (isAsciiLetter(c)) out.push_back(c);
        }
        return out;
    }
    for (char32_t cp : cps) {
        if (dmtext::isLetter(cp)) dmtext::appendUTF8(out, cp);
    }
    return out;
}
