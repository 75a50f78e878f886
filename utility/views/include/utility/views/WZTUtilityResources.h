// The utility's application bundle, whose Resources/ hold the string tables and images
// of its views.
#pragma once

#include <memory>

#include "platform/foundation/Bundle.h"

namespace utility {

// The installed bundle paths::libexec() + "/QX90 Utility" unless another was set; empty
// when neither exists (texts then fall back to their keys, images are missing).
// Main thread.
std::shared_ptr<platform::Bundle> resourceBundle();
// Replaces the bundle resourceBundle answers (a program run from the build tree, tests).
void setResourceBundle(std::shared_ptr<platform::Bundle> bundle);

// The text of key in table "Localizable" of resourceBundle(), or the key.
std::string localizedString(std::string_view key);

}  // namespace utility
