// ADMCountryCodes: country names and country-and-region codes, from Core's
// "CountryCodes" resource (generated from iso-codes). Tables load once; any thread.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

class ADMCountryCodes {
public:
    ADMCountryCodes() = delete;
    // The code for the lower-cased name, "other" when it is not listed.
    static std::optional<std::string> countryAndRegionForName(const std::string* name);
    // A name whose code is the upper-cased code, else the lower-cased; nullopt otherwise.
    static std::optional<std::string> nameForCountryAndRegion(const std::string* code);
    // countryAndRegionForName of the "CodeToName" entry for code (or of code itself).
    static std::optional<std::string> countryISOCodeForCode(const std::string* code);
    // The "NameToCountryAndRegion" table (keys lower-cased).
    static const platform::Dictionary& nameToCountryAndRegionMap();
};

DM_EXPORT_END
