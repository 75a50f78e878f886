/*
 * Translates between country names and codes with two maps parsed from an embedded property list.
 * The first lookup loads both under a once-guard, and later ones read them without a lock, since
 * nothing here changes them afterwards. Names are lower-cased at load and at lookup, so their case
 * does not matter. If the list cannot be read, both maps stay empty and lookups find no match.
 */
#include "core/foundation/ADMCountryCodes.h"

#include <mutex>

#include "DMText.h"
#include "core/foundation/KPWLog.h"
#include "platform/foundation/PropertyList.h"

// The embedded "CountryCodes" resource (generated from iso-codes at build time).
extern const std::string_view kDMCountryCodesPlist;

namespace {

struct Tables {
    platform::Dictionary nameToCode;  // lower-case name -> code
    platform::Dictionary codeToName;  // code -> name
};

const Tables& tables() {
    static std::once_flag once;
    static Tables* loaded = nullptr;
    std::call_once(once, [] {
        // Assigned before parsing, so the early return below still leaves valid, empty tables to
        // dereference.
        loaded = new Tables;
        platform::Error error;
        auto plist = platform::PropertyList::read(kDMCountryCodesPlist, &error);
        if (!plist || !plist->dictionary()) {
            if (DMIsLoggingEnabled())
                KPWLog(kKPWLogErrors, "Failed to read CountryCodes: %@", error.localizedDescription());
            return;
        }
        if (const auto* names = (*plist)["NameToCountryAndRegion"].dictionary()) {
            // Lower-cased again with full Unicode rules, the same the lookups use.
            for (const auto& [name, code] : *names) loaded->nameToCode.set(dmtext::lowercase(name), code);
        }
        if (const auto* codes = (*plist)["CodeToName"].dictionary()) loaded->codeToName = *codes;
    });
    return *loaded;
}

}  // namespace

std::optional<std::string> ADMCountryCodes::countryAndRegionForName(const std::string* name) {
    if (!name) return std::nullopt;
    const auto* code = tables().nameToCode.find(dmtext::lowercase(*name));
    // An unknown name gives "other"; nullopt is kept for a null argument.
    if (!code || !code->string()) return std::string("other");
    return *code->string();
}

std::optional<std::string> ADMCountryCodes::nameForCountryAndRegion(const std::string* code) {
    if (!code) return std::nullopt;
    const auto& map = tables().nameToCode;
    // Scans the whole map for the upper-case code before trying the lower-case one. The result is
    // the lower-cased name, the first in map order when several share a code.
    for (const std::string& wanted : {dmtext::uppercase(*code), dmtext::lowercase(*code)}) {
        for (const auto& [name, value] : map) {
            if (value.string() && *value.string() == wanted) return name;
        }
    }
    return std::nullopt;
}

std::optional<std::string> ADMCountryCodes::countryISOCodeForCode(const std::string* code) {
    if (!code) return std::nullopt;
    const auto* name = tables().codeToName.find(*code);
    // Goes from code to name and back to a code. Input that is no known code is itself looked up
    // as a name.
    if (name && name->string()) return countryAndRegionForName(name->string());
    return countryAndRegionForName(code);
}

const platform::Dictionary& ADMCountryCodes::nameToCountryAndRegionMap() { return tables().nameToCode; }
