/*
 * Keeps the process-wide resource bundle, opened on first use, and looks up texts in it; without a
 * bundle the key itself is the text.
 */
#include "utility/views/WZTUtilityResources.h"

#include "platform/foundation/Paths.h"

namespace utility {
namespace {

struct State {
    std::shared_ptr<platform::Bundle> bundle;
    bool looked = false;
};

State& state() {
    static State s;
    return s;
}

}  // namespace

std::shared_ptr<platform::Bundle> resourceBundle() {
    State& s = state();
    if (!s.bundle && !s.looked) {
        // Set before opening, so a failed open is not tried again.
        s.looked = true;
        s.bundle = platform::Bundle::open(platform::paths::libexec() + "/QX90 Utility");
    }
    return s.bundle;
}

void setResourceBundle(std::shared_ptr<platform::Bundle> bundle) {
    State& s = state();
    s.bundle = std::move(bundle);
    // A null bundle counts as looked up too, which keeps the default from being opened.
    s.looked = true;
}

std::string localizedString(std::string_view key) {
    auto bundle = resourceBundle();
    return bundle ? bundle->localizedString(key, "Localizable") : std::string(key);
}

}  // namespace utility
