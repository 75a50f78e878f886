// platform::StringTable: localized texts from Resources/<lang>.lproj/<Table>.strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform {

// A .strings file is a property list dictionary (XML or binary) or the old
// "key" = "value"; form (with /* */ and // comments, \n \t \" \\ \Uxxxx escapes,
// UTF-8 or UTF-16 with a byte-order mark).
//
// Lookups try the requested languages in order, then "en", then "Base"; a key
// found in none gives back the key itself. Language and table names are plain
// names; others are skipped. Immutable after load, so safe to share between threads.
class StringTable {
public:
    StringTable() = default;

    static StringTable load(const std::string& resourcesDir, std::string_view table,
                            const std::vector<std::string>& languages = {});

    // Parses the contents of one .strings file.
    [[nodiscard]] static std::optional<Dictionary> parse(std::string_view bytes, Error* error = nullptr);

    std::string text(std::string_view key) const;
    bool contains(std::string_view key) const;
    // The languages whose files were found, in lookup order.
    const std::vector<std::string>& languages() const { return languages_; }

private:
    std::vector<std::string> languages_;
    std::vector<Dictionary> tables_;  // parallel to languages_
};

}  // namespace platform
