// outside::CUPSOptions: a job's option set ("name=value ..." of the CUPS command line).
//
// A mutable dictionary of strings in option order. One thread at a time.
#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace outside {

class CUPSOptions {
public:
    CUPSOptions() = default;
    // Parsed with cupsParseOptions (quotes, escapes and "noname" booleans as CUPS does).
    static CUPSOptions parse(std::string_view text);

    // The options themselves; changes made through it are the options' changes.
    platform::Dictionary& dictionaryRepresentation() { return options_; }
    const platform::Dictionary& dictionaryRepresentation() const { return options_; }
    void setDictionary(platform::Dictionary d) { options_ = std::move(d); }

    // The value as a string; empty when missing.
    std::string valueForKey(std::string_view key) const;
    // "k=v k2='v 2'" that parse() reads back to the same set.
    std::string toString() const;

private:
    platform::Dictionary options_;
};

}  // namespace outside
