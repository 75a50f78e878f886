// ADMCoreUtilities: the user's locale string and supply colour names.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <optional>
#include <string>

class ADMCoreUtilities {
public:
    ADMCoreUtilities() = delete;
    // "language-region" of the user's first preferred language (LANGUAGE, else LC_ALL,
    // LC_MESSAGES, LANG), e.g. "en-US"; cached for 1.0 s. nullopt when there is none
    // (also for "C" and "POSIX") or it cannot be converted.
    static std::optional<std::string> systemLocaleString();
    // Lower-cased, cut at the first of " ink", " cartridge", " toner", " supply",
    // letters only: "Photo Black Ink" -> "photoblack". nullopt for nullptr.
    static std::optional<std::string> canonicalColorName(const std::string* name);
    static bool isScriptManagerSupported() { return true; }
};

DM_EXPORT_END
