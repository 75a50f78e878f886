// QzLocalizable: the plug-in's texts in the user's language, with the tokens of a message
// filled from a token dictionary. Texts come from the "AlertMessage" table of the plug-in's
// own bundle; a missing text is its key.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "event-plugins/kit/QzKitPrefix.h"
#include "platform/foundation/Value.h"

namespace platform {
class Bundle;
}

// The bundle whose code registered this kit copy (none for a kit linked into a program).
std::shared_ptr<platform::Bundle> QZKIT_CLASS(KitBundle)();
// Tests: the bundle whose string tables the kit reads instead.
void QZKIT_CLASS(SetKitBundleForTesting)(std::shared_ptr<platform::Bundle> bundle);
// The model's settings from the class registered as "QzUtilities", or none (no such class,
// no settings for the model).
std::optional<platform::Dictionary> QZKIT_CLASS(ModelSettings)(std::string_view modelName);

#if QZKIT_FULL
// Contract: any thread; no state. Values of the wrong type in the token dictionary count as
// absent.
struct QzLocalizable {
    QzLocalizable() = delete;
    // The key's text in "AlertMessage", the key itself when it has none.
    static std::string localizedString(std::string_view key);
    static std::string localizeMessage(std::string_view message, const platform::Dictionary* additionalInfo);
    static std::string localizeFaxArchiveMessage(std::string_view text, const platform::Dictionary& info);
    static std::string localizeMemoryErrorMessage(std::string_view text, const platform::Dictionary* info);
    static std::string localizedSupplyMessage(std::string_view text, const std::vector<std::string>& colours,
                                              const platform::Dictionary& info);
    static std::optional<std::string> localizedSupplyColorForColor(const std::optional<std::string>& colour);
    static std::string localizedSupplyColor(std::string_view colour);
    static std::string localizedSupplyColorsFromColorList(const std::vector<std::string>& colours);
    static std::string supplySelectabilityNumberFromInfo(const platform::Dictionary& info);
    static std::string supplySelectabilityNumberFromInfoForColor(const platform::Dictionary& info, std::string_view colour);
    static std::string localizedRemoveOnlyWhenReplaceWarningMessage(std::string_view modelName);
    static std::string localizedFrontPanelAcceptButton();
};

// Replaces every occurrence of token in text.
void QzKitReplaceAll(std::string& text, std::string_view token, std::string_view value);
// Replaces the first occurrence; false when there is none.
bool QzKitReplaceFirst(std::string& text, std::string_view token, std::string_view value);
// The strings of an array value, in order; non-strings are skipped, a non-array is empty.
std::vector<std::string> QzKitStrings(const platform::Value* value);
#endif
