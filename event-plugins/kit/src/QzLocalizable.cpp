/*
 * Turns event message keys into text for display by looking them up in the kit bundle's
 * "AlertMessage" table and filling the tokens in the result from the event's info dictionary.
 * localizeMessage is the hub: it translates, expands embedded keys, then either hands over to the
 * fax-archive or memory-error routine or goes on with supplies, media names and optional lines
 * itself. Supply lines are a translated colour plus a suffix built from the selectability and part
 * numbers. The shared state is the bundle in use, which a test can override under a lock. The
 * message code is compiled for the full kit; the bundle and model-settings functions are there in
 * both kinds of kit.
 */
#include "event-plugins/kit/QzLocalizable.h"

#include <mutex>

#include "common-lib/WZTLocalization.h"
#include "event-plugins/kit/ActivityLogger.h"
#include "event-plugins/kit/QzKitConstants.h"
#include "event-store/QzEventStoreConstants.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Format.h"
#include "QzKitUtilities.h"

namespace {

// The bundle being loaded while this copy's static initialisers run is the one it came from.
const std::shared_ptr<platform::Bundle> gLoadingBundle = platform::Bundle::loadingBundle();
// gLoadingBundle needs no lock because it is const once the static initialisers have run.
std::mutex gBundleLock;  // guards gTestBundle
std::shared_ptr<platform::Bundle> gTestBundle;

}  // namespace

// The pointer is copied while the lock is held, so a caller's bundle stays alive even if a test
// swaps the override straight afterwards. The result can be null, and localizedString copes with
// that.
std::shared_ptr<platform::Bundle> QZKIT_CLASS(KitBundle)() {
    std::lock_guard hold(gBundleLock);
    return gTestBundle ? gTestBundle : gLoadingBundle;
}

// Passing null drops the override, and KitBundle then goes back to the bundle this copy was loaded
// from.
void QZKIT_CLASS(SetKitBundleForTesting)(std::shared_ptr<platform::Bundle> bundle) {
    std::lock_guard hold(gBundleLock);
    gTestBundle = std::move(bundle);
}

// The class is looked up by name at run time, so a host without it gets nullopt. Callers cannot
// tell that case from a model that has no settings, and must treat both as "nothing known".
std::optional<platform::Dictionary> QZKIT_CLASS(ModelSettings)(std::string_view modelName) {
    auto utilities = platform::ClassRegistry::shared().make<QzUtilitiesInterface>(kQzUtilitiesClassName, kQzUtilitiesClassName);
    return utilities ? utilities->settingsForModel(modelName) : std::nullopt;
}

#if QZKIT_FULL

namespace {

// The angle-bracket tokens stand in the translated texts, not in the info dictionary. The key that
// supplies each value has a different name, so the code has to pair them, as the media table in
// localizeMessage does.
const std::string_view kCartridgeNameToken = "<CARTRIDGE_NAME>";
const std::string_view kTrayNameToken = "<TRAY_NAME>";
const std::string_view kPaperTypeToken = "<PAPER_TYPE>";
const std::string_view kPaperSizeToken = "<PAPER_SIZE>";
const std::string_view kCallerIDStringToken = "<CALLER_ID_STRING>";
const std::string_view kRequiresRemoveOnlyWhenReplacingWarning = "requiresRemoveOnlyWhenReplacingWarning";

// Keys a message may embed, replaced by their texts in this order.
const std::string_view kEmbeddedKeys[] = {
    "WZT__65851__SingleCartridge_EventDescription", "WZT__65851__MultipleCartridges_EventDescription",
    "WZTUnableToPrintUntilConnected", "WZTPrinterNeedsToBeConnectedToUpdateQzCartwiseStatus",
    "WZTPressInfoButtonToPrintInformationAboutReconnecting", "WZTPrintJobIsFormattedForDifferentPaperSize",
    "WZTUseEWSToChangeDefaultPaperSize", "WZTOpenOutputTray", "WZTCartridgeReplacementInfo",
    "WZTInkSensorWarningEventDescription", "WZTThanksInstallingSingleCQRCartridge",
    "WZTThanksInstallingMultipleCQRCartridges", "WZTRecommendedAlignWithCancelButton",
    "WZTRecommendedAlignSingleCartridge", "WZTRecommendedAlignMultipleCartridges", "WZTVisitCQRToLearnAndEnrollQzCQ",
    "WZTContactQzCartwise", "WZT__65538_65770__EventDescriptionPrefix", "WZT_65766_EventDescriptionForSingleCartridge",
    "WZT_65766_EventDescriptionForMultipleCartridges", "WZT__65684__SingleCartridge_EventDescription",
    "WZT__65684__MultipleCartridges_EventDescription",
};
// Kept apart from kEmbeddedKeys because its text comes from com_orvane_ch_localizedStringForKey
// and not from the kit bundle's own table.
const std::string_view kPrivacyStatementOnlineLinkKey = "WZTPrivacyStatementOnlineLink";

// Null means either that the key is missing or that its value is not a string, so a number stored
// here counts as absent. The pointer refers to text held by the dictionary and must not outlive
// it.
const std::string* stringEntry(const platform::Dictionary& info, std::string_view key) {
    const platform::Value* v = info.find(key);
    return v ? v->string() : nullptr;
}

// A value that is not a number reads as false, so the string "1" does not switch an option on.
bool boolEntry(const platform::Dictionary& info, std::string_view key) {
    const platform::Value* v = info.find(key);
    return v && v->isNumber() && v->toBool();
}

// When the flag is off the result is empty, and the caller's replacement then deletes the token
// from the message instead of leaving it visible.
std::string viewSuppliesStatusText(const platform::Dictionary& info) {
    return boolEntry(info, kViewSuppliesStatusKey) ? QzLocalizable::localizedString(kViewSuppliesStatusText) + "\r\r"
                                                   : std::string();
}

}  // namespace

// The search resumes behind the inserted value, so a value that contains the token is not expanded
// again. Replacing "a" by "aa" in "aba" gives "aaba", continues at index 2, and ends as "aabaa".
void QzKitReplaceAll(std::string& text, std::string_view token, std::string_view value) {
    // An empty token would be found at every position, and the loop would never end.
    if (token.empty()) return;
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
}

// Later occurrences stay as they are. The result tells whether the token was there, and an empty
// token counts as not found.
bool QzKitReplaceFirst(std::string& text, std::string_view token, std::string_view value) {
    const std::size_t at = token.empty() ? std::string::npos : text.find(token);
    if (at == std::string::npos) return false;
    text.replace(at, token.size(), value);
    return true;
}

// Entries that are not strings are dropped, so the result can be shorter than the array and its
// indexes need not match. A null pointer or a value that is not an array gives an empty list.
std::vector<std::string> QzKitStrings(const platform::Value* value) {
    std::vector<std::string> out;
    if (!value || !value->array()) return out;
    for (const platform::Value& v : *value->array())
        if (v.string()) out.push_back(*v.string());
    return out;
}

// Without a bundle the key itself is returned, so a message still shows something.
std::string QzLocalizable::localizedString(std::string_view key) {
    auto bundle = QZKIT_CLASS(KitBundle)();
    return bundle ? bundle->localizedString(key, "AlertMessage") : std::string(key);
}

// The order of steps matters: text brought in by one step can hold tokens that a later step fills,
// but not the other way round. A null info ends the work after the embedded keys, and tokens that
// need event data then stay in the text.
std::string QzLocalizable::localizeMessage(std::string_view message, const platform::Dictionary* info) {
    ActivityLogger::WriteNSStringToLog("localizeMessage:additionalInfo: %@", {std::string(message)});
    std::string text = localizedString(message);
    // Each pair is a token and the key of its text; the second member is looked up as well, not
    // inserted directly.
    const std::pair<const char*, const char*> fixed[] = {
        {kShopOnlineKey, kBuyNowMessage},           {kOnlinePrivacyKey, kOnlinePrivacyStatement},
        {kBrevoSupplySharedInfoKey, kBrevoSupplySharedInfo}, {kQzCartwiseSupportKey, kQzCartwiseSupportDesc},
        {kQzCartwiseDiscountKey, kQzCartwiseDiscountDesc},   {kMoreInformationKey, kMoreInformation},
    };
    // The token is searched for first so that the bundle is asked only for texts the message uses.
    for (const auto& [token, key] : fixed)
        if (text.find(token) != std::string::npos) QzKitReplaceAll(text, token, localizedString(key));
    // Keys are matched as plain substrings. A new key that forms part of another one must come
    // after the longer key, or it would break the longer one up before its turn.
    for (std::string_view key : kEmbeddedKeys)
        if (text.find(key) != std::string::npos) QzKitReplaceAll(text, key, localizedString(key));
    if (text.find(kPrivacyStatementOnlineLinkKey) != std::string::npos)
        QzKitReplaceAll(text, kPrivacyStatementOnlineLinkKey,
                        com_orvane_ch_localizedStringForKey(kPrivacyStatementOnlineLinkKey, ""));
    ActivityLogger::WriteNSStringToLog("localized message: %@", {text});
    if (!info) return text;
    // Only the presence of the marker key counts, not its value, and the fax marker wins if both
    // are set. Both branches return at once, so a token they need filled must be handled in their
    // own routines.
    if (info->contains(kFaxArchiveEvent)) return localizeFaxArchiveMessage(text, *info);
    if (info->contains(kMemoryErrorEvent)) return localizeMemoryErrorMessage(text, info);

    if (info->contains(kFrontPanelAcceptButtonKey)) QzKitReplaceAll(text, kFrontPanelAcceptButtonKey, localizedFrontPanelAcceptButton());
    // A colour list that is not an array is ignored, and the cartridge tokens then stay in the
    // text.
    if (const platform::Value* colours = info->find(kCartridgeListKey); colours && colours->array())
        text = localizedSupplyMessage(text, QzKitStrings(colours), *info);
    // The entry's value is the model name, which decides whether the warning or just a line break
    // takes the token's place.
    if (const std::string* model = stringEntry(*info, kRemoveOnlyWhenReplacingWarningKey))
        QzKitReplaceAll(text, kRemoveOnlyWhenReplacingWarningKey, localizedRemoveOnlyWhenReplaceWarningMessage(*model));
    // For these three, one string serves both as the dictionary key and as the token in the text.
    // A missing or non-string value leaves the token standing.
    for (const char* token : {kSDTaskNameKey, kFaxRecipientlist, kFriendlyNameKey})
        if (const std::string* value = stringEntry(*info, token)) QzKitReplaceAll(text, token, *value);
    // Each row holds the info key, the token it fills and the string table in which the value is
    // translated. Trays, paper types and sizes have separate tables, so one raw value can read
    // differently in each.
    const std::tuple<std::string_view, std::string_view, const char*> media[] = {
        {QzDeviceMonitoringInputBinKey, kTrayNameToken, "TrayName_mediaPrompt"},
        {QzDeviceMonitoringMediaTypeKey, kPaperTypeToken, "PaperType_mediaPrompt"},
        {QzDeviceMonitoringMediaSizeKey, kPaperSizeToken, "PaperSize_mediaPrompt"},
    };
    for (const auto& [key, token, table] : media)
        if (const std::string* value = stringEntry(*info, key))
            QzKitReplaceAll(text, token, com_orvane_ch_localizedStringForKey(*value, *value, {table}));
    // This token and the next are replaced whether or not their flags are set, because a
    // switched-off option must vanish from the text.
    QzKitReplaceAll(text, kViewSuppliesStatusKey, viewSuppliesStatusText(*info));
    QzKitReplaceAll(text, kShowEstimatedInkLevelKey,
                    boolEntry(*info, kShowEstimatedInkLevelKey) ? localizedString("WZTShowEstimatedInkLevelTitle") + "\r\r"
                                                                : std::string());
    return text;
}

// Expects text that is already translated and does no lookup of the message itself, unlike the
// memory-error routine.
std::string QzLocalizable::localizeFaxArchiveMessage(std::string_view translated, const platform::Dictionary& info) {
    std::string text(translated);
    const std::string* caller = stringEntry(info, kFaxCallerIDNumber);
    // The label token is dealt with only when the number token is present too, so that the label
    // does not stand without a number. An unknown caller removes both.
    if (text.find(kFaxCallerIDNumber) != std::string::npos) {
        if (caller) {
            // Only the first number token is filled, while the label is replaced wherever it
            // occurs.
            QzKitReplaceFirst(text, kFaxCallerIDNumber, *caller);
            QzKitReplaceAll(text, kCallerIDStringToken, localizedString("The fax was sent from"));
        } else {
            QzKitReplaceAll(text, kFaxCallerIDNumber, "");
            QzKitReplaceAll(text, kCallerIDStringToken, "");
        }
    }
    // A count that is missing or not a number leaves its token in the text.
    if (const platform::Value* count = info.find(kNoOfFaxArchived); count && count->isNumber())
        QzKitReplaceAll(text, kNoOfFaxArchived, std::to_string(static_cast<int>(count->toInt())));
    // Both values are shown in double quotes, so a folder named Faxes appears as "Faxes".
    for (const char* token : {kFaxArchiveLocation, kFaxArchiveVolume})
        if (const std::string* value = stringEntry(info, token)) QzKitReplaceAll(text, token, "\"" + *value + "\"");
    // The full stop depends on a non-empty caller number alone, not on whether the number was
    // actually placed in the text.
    if (caller && !caller->empty()) text += ".";
    return text;
}

// Does its own lookup, so it can be called directly with a message key. When localizeMessage calls
// it, the argument is the text translated there.
std::string QzLocalizable::localizeMemoryErrorMessage(std::string_view message, const platform::Dictionary* info) {
    ActivityLogger::WriteNSStringToLog("localizeMemoryErrorMessage: %@", {std::string(message)});
    std::string text = localizedString(message);
    if (!info) return text;
    // Only the first colour of the list is named. The suffix comes from the helper that takes no
    // colour, so it describes the event as a whole.
    if (const platform::Value* colours = info->find(kCartridgeListKey); colours && colours->array()) {
        const auto list = QzKitStrings(colours);
        if (!list.empty())
            QzKitReplaceAll(text, kCartridgeNameToken, localizedSupplyColor(list.front()) + supplySelectabilityNumberFromInfo(*info));
    }
    if (const std::string* tag = stringEntry(*info, kTagNumberkey)) QzKitReplaceAll(text, kTagNumberkey, *tag);
    QzKitReplaceAll(text, kViewSuppliesStatusKey, viewSuppliesStatusText(*info));
    return text;
}

// Handles two kinds of message: one naming a single cartridge and one with a list. The
// single-cartridge token takes precedence, and a list token in the same text is then left alone.
std::string QzLocalizable::localizedSupplyMessage(std::string_view message, const std::vector<std::string>& colours,
                                                  const platform::Dictionary& info) {
    std::string text(message);
    if (text.find(kCartridgeNameToken) != std::string::npos) {
        if (!colours.empty())
            QzKitReplaceFirst(text, kCartridgeNameToken,
                              localizedSupplyColor(colours.front()) + supplySelectabilityNumberFromInfoForColor(info, colours.front()));
        return text;
    }
    const std::size_t at = text.find(kCartridgeListKey);
    if (at == std::string::npos) return text;
    // Two supplies share a line only for rewards messages with at least four colours; three
    // colours still get a line each.
    const bool twoToALine = boolEntry(info, kRewardsMessageKey) && colours.size() > 3;
    std::string list;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        // A list at the very start of the text gets no leading line break. With four colours two
        // to a line, K, C, M and Y give "\rK, C\rM, Y" in mid-text and "K, C\rM, Y" at position 0.
        if (!(i == 0 && at == 0)) list += (twoToALine && i % 2 == 1) ? ", " : "\r";
        list += localizedSupplyColor(colours[i]) + supplySelectabilityNumberFromInfoForColor(info, colours[i]);
    }
    // With no colours the list is empty, so this just removes the token.
    text.replace(at, std::string_view(kCartridgeListKey).size(), list);
    return text;
}

std::optional<std::string> QzLocalizable::localizedSupplyColorForColor(const std::optional<std::string>& colour) {
    if (!colour) return std::nullopt;
    return localizedSupplyColor(*colour);
}

// The colour name serves directly as a key in the message table.
std::string QzLocalizable::localizedSupplyColor(std::string_view colour) { return localizedString(colour); }

// Each colour is preceded by a line break, the first one included, so the result can be appended
// straight to a sentence. An empty list gives an empty string.
std::string QzLocalizable::localizedSupplyColorsFromColorList(const std::vector<std::string>& colours) {
    std::string out;
    for (const auto& c : colours) out += "\r" + localizedSupplyColor(c);
    return out;
}

// The selectability value may be one string for the whole event or a dictionary by colour. With
// number "12" and part "P7" the suffix is ": 12 (P7)"; a dictionary that lacks the colour gives ":
// P7". A value of some other kind gives no suffix, even when a part number exists.
std::string QzLocalizable::supplySelectabilityNumberFromInfoForColor(const platform::Dictionary& info, std::string_view colour) {
    const platform::Value* s = info.find(QzDeviceMonitoringSupplySelectabilityNumberKey);
    const std::string* p = stringEntry(info, QzDeviceMonitoringSupplyPartNumberKey);
    const std::string* entry = nullptr;
    if (s && s->dictionary())
        if (const platform::Value* e = s->dictionary()->find(colour)) entry = e->string();
    // A stored null is treated like a missing entry, which leaves the part number alone to be
    // shown.
    if (s && !s->isNull()) {
        const std::string* named = s->string() ? s->string() : entry;
        if (p) {
            if (named) return ": " + *named + " (" + *p + ")";
            return s->dictionary() ? ": " + *p : std::string();
        }
        return named ? ": " + *named : std::string();
    }
    return p ? ": " + *p : std::string();
}

// Has no colour to look up, so a selectability value that is not a string goes in as its
// description. The part number follows in brackets if both exist, and nothing is returned if
// neither does.
std::string QzLocalizable::supplySelectabilityNumberFromInfo(const platform::Dictionary& info) {
    const platform::Value* s = info.find(QzDeviceMonitoringSupplySelectabilityNumberKey);
    const std::string* p = stringEntry(info, QzDeviceMonitoringSupplyPartNumberKey);
    const bool hasS = s && !s->isNull();
    const std::string sText = !hasS ? std::string() : s->string() ? *s->string() : s->description();
    if (hasS && p) return ": " + sText + " (" + *p + ")";
    if (hasS) return ": " + sText;
    if (p) return ": " + *p;
    return {};
}

// Missing settings, a missing entry and a false one all give "\r", so the token turns into a line
// break when no warning is needed.
std::string QzLocalizable::localizedRemoveOnlyWhenReplaceWarningMessage(std::string_view modelName) {
    auto settings = QZKIT_CLASS(ModelSettings)(modelName);
    if (settings) {
        const platform::Value* v = settings->find(kRequiresRemoveOnlyWhenReplacingWarning);
        if (v && v->isNumber() && v->toBool()) return localizedString(kRemoveOnlyWhenReplacingWarningMessage);
    }
    return "\r";
}

std::string QzLocalizable::localizedFrontPanelAcceptButton() { return localizedString("OK"); }

#endif
