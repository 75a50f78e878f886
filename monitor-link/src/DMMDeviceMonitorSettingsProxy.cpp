// The settings proxy: pending layers per feature, typed getters with the clients' defaults, commits.
#include "monitor-link/DMMDeviceMonitorSettingsProxy.h"

#include <cctype>

#include "monitor-link/DMMDeviceMonitorManager.h"

using platform::Array;
using platform::Dictionary;
using platform::Error;
using platform::Value;

namespace {

// Reads and edits per-feature settings of one device on top of a manager, which supplies the
// committed values and delivers changes. Setters write into the newest pending layer of a feature,
// and getters search those layers newest first before asking the manager. A commit sends a copy of
// the newest layer and opens a fresh one above it, while a discard empties the newest layer. The
// mutex guards the layer map and is not held while the manager is called. Typed helpers turn
// missing or mistyped values into defaults, and the URL helpers convert between stored plain text
// and percent-escaped text.
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The caller must have checked the character with isHex, since other characters give meaningless
// numbers. Both cases work: 'B' is lowered to 'b', which gives 1 + 10 = 11.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    return (std::tolower(static_cast<unsigned char>(c)) - 'a') + 10;
}

// Bytes that stand as they are in a URL text.
bool keptInURL(unsigned char c) {
    if (std::isalnum(c)) return true;
    static constexpr std::string_view kept = "-._~:/?#[]@!$&'()*+,;=";
    return kept.find(static_cast<char>(c)) != std::string_view::npos;
}

// Walks the text one character at a time, taking the length from the lead byte and then checking
// the bytes that follow. Empty text passes.
bool validUTF8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t more;
        // The lead byte tells how many bytes must follow: 0x41 needs none, 0xC3 one, 0xE2 two,
        // 0xF0 three. Stray continuation bytes (0x80 to 0xBF), 0xC0, 0xC1 and everything above
        // 0xF4 match no branch and are refused.
        if (c < 0x80) more = 0;
        else if (c >= 0xC2 && c <= 0xDF) more = 1;
        else if ((c >> 4) == 0xE) more = 2;
        else if (c >= 0xF0 && c <= 0xF4) more = 3;
        else return false;
        // Refuses a character cut off by the end of the text, and keeps the loop below from
        // reading past it. A lone 0xC3 has i = 0, more = 1 and size 1, so it fails here.
        if (i + more >= s.size() && more > 0) return false;
        // Continuation bytes have the top bits 10, so shifting right by six must leave 2.
        for (std::size_t k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
        i += more + 1;
    }
    return true;
}

// Keeps "no usable answer" apart from false, so that callers can apply their own default to a
// missing or non-numeric value.
std::optional<bool> asBool(const std::optional<Value>& v) {
    if (!v || !v->isNumber()) return std::nullopt;
    return v->toBool();
}

}  // namespace

// Escapes byte by byte, so a character of several UTF-8 bytes becomes several escapes. Escapes
// already present are kept, which means text that is already escaped does not get escaped twice.
std::string DMMAddPercentEscapes(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A percent sign followed by two hex digits is copied alone; the digits are letters or
        // numbers and pass through on the next two rounds. Any other percent sign falls to the
        // last branch and becomes %25.
        if (c == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
            out += text[i];
        } else if (keptInURL(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High half first, then low half: a space is 0x20 and gives %20.
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

// Unlike the escaping direction, this one can fail: a broken escape or a result that does not pass
// validUTF8 yields nullopt, never partly decoded text.
std::optional<std::string> DMMRemovePercentEscapes(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            if (!isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
            // For %41 this is 4 * 16 + 1 = 65, the letter A. The index then skips the two digits
            // so they are not copied as text.
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    // The check has to wait for the whole result, because one character may be spread over several
    // escapes, as in %C3%A9. A lone %FF decodes to a byte that is refused here.
    if (!validUTF8(out)) return std::nullopt;
    return out;
}

bool DMMIsURL(std::string_view text) {
    // Working on the escaped form makes a space or other unusual byte in the scheme show up as a
    // percent sign, which the loop below refuses.
    const std::string escaped = DMMAddPercentEscapes(text);
    const auto colon = escaped.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    if (!std::isalpha(static_cast<unsigned char>(escaped[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = escaped[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// ---- life ----

void DMMDeviceMonitorSettingsProxy::attach(std::shared_ptr<DMMDeviceMonitorManager> manager, std::string serialNumber) {
    manager_ = std::move(manager);
    serialNumber_ = std::move(serialNumber);
}

// Drops uncommitted changes of all features along with the device link. Until attach is called
// again, getters fall back to their defaults.
void DMMDeviceMonitorSettingsProxy::reset() {
    std::lock_guard<std::mutex> guard(modifiedSettingsLock_);
    modifiedSettings_.reset();
    serialNumber_.clear();
    manager_.reset();
}

// Hands out a copy made under the lock, so the caller can walk it while other threads keep
// changing settings. It is nullopt until the first setSetting after construction or reset.
std::optional<std::map<std::string, std::vector<DMMDeviceMonitorSettingsProxy::Layer>>>
DMMDeviceMonitorSettingsProxy::modifiedSettings() {
    std::lock_guard<std::mutex> guard(modifiedSettingsLock_);
    return modifiedSettings_;
}

// ---- generic ----

std::optional<Value> DMMDeviceMonitorSettingsProxy::settingForKey(const std::string& key, const std::string& feature,
                                                                  const std::optional<Value>& defaultValue) {
    {
        // This inner block ends the lock before the manager is asked, so a slow answer does not
        // hold up other users of the layers.
        std::lock_guard<std::mutex> guard(modifiedSettingsLock_);
        if (modifiedSettings_) {
            auto it = modifiedSettings_->find(feature);
            if (it != modifiedSettings_->end())
                for (const Layer& layer : it->second)
                    if (const Value* v = layer.find(key)) {
                        // A pending null means the setting was cleared. It ends the search with
                        // nullopt, so neither an older layer, the manager nor defaultValue can
                        // bring a value back.
                        if (v->isNull()) return std::nullopt;
                        return *v;
                    }
        }
    }
    if (!manager_) return defaultValue;
    return manager_->settingForKey(key, feature, serialNumber_, defaultValue);
}

// Passing nullopt and passing a null Value differ. nullopt takes the pending change back, letting
// older layers or the manager show through, while a null Value is itself a pending change that
// hides them and is sent with the next commit.
void DMMDeviceMonitorSettingsProxy::setSetting(const std::optional<Value>& value, const std::string& key,
                                               const std::string& feature) {
    std::lock_guard<std::mutex> guard(modifiedSettingsLock_);
    if (!modifiedSettings_) modifiedSettings_.emplace();
    auto& layers = (*modifiedSettings_)[feature];
    // The front layer is the one being edited, so each feature in the map needs at least one
    // before front() is used.
    if (layers.empty()) layers.emplace_back();
    if (value) layers.front().set(key, *value);
    else layers.front().erase(key);
}

void DMMDeviceMonitorSettingsProxy::discardChangesForFeature(const std::string& feature) {
    std::lock_guard<std::mutex> guard(modifiedSettingsLock_);
    if (!modifiedSettings_) return;
    auto it = modifiedSettings_->find(feature);
    // The layer is emptied but stays in the list, and only the front one is touched. Values
    // already handed to a commit sit in a layer below and remain visible to getters.
    if (it != modifiedSettings_->end() && !it->second.empty()) it->second.front().clear();
}

// Returns true when there is nothing to send, without contacting the manager. The lock is taken
// twice, around the hand-over and around the failure handling, and is free during delivery, so
// getters and setters can run meanwhile.
bool DMMDeviceMonitorSettingsProxy::commitChangesForFeature(const std::string& feature, Error* error) {
    Layer sending;
    {
        std::lock_guard<std::mutex> guard(modifiedSettingsLock_);
        if (!modifiedSettings_) return true;
        auto it = modifiedSettings_->find(feature);
        if (it == modifiedSettings_->end() || it->second.empty() || it->second.front().empty()) return true;
        // A copy is sent and the layer itself stays in the list, so getters keep showing these
        // values while delivery is under way.
        sending = it->second.front();
        // Changes made while the message travels go to a layer of their own.
        it->second.insert(it->second.begin(), Layer());
    }
    // Having no manager counts as a failed delivery too; in that case nothing is written to error.
    if (manager_ && manager_->commitSettings(sending, feature, serialNumber_, error)) return true;
    // Not delivered: the oldest layer goes back under the newer ones, whether or not the
    // caller asked for the error, so no value shows that the agent never got.
    std::lock_guard<std::mutex> guard(modifiedSettingsLock_);
    // The state must be looked up afresh, since reset may have run while the lock was free. With
    // fewer than two layers there is nothing to merge into.
    if (modifiedSettings_) {
        auto it = modifiedSettings_->find(feature);
        if (it != modifiedSettings_->end() && it->second.size() >= 2) {
            Layer oldest = std::move(it->second.back());
            it->second.pop_back();
            // Taken after pop_back, so this is the layer that lay directly above the removed one.
            // Its own keys win: if {a:1, b:2} was sent from the only layer and a was set to 3
            // meanwhile, the result is {a:3, b:2}, and the next commit sends both.
            Layer& target = it->second.back();
            for (const auto& [k, v] : oldest)
                if (!target.contains(k)) target.set(k, v);
        }
    }
    return false;
}

// Goes straight to the manager and leaves pending layers as they are. Without a manager it does
// nothing.
void DMMDeviceMonitorSettingsProxy::disableAllFeatures() {
    if (manager_) manager_->disableAllFeaturesForDevice(serialNumber_);
}

// ---- typed helpers ----

bool DMMDeviceMonitorSettingsProxy::boolSetting(const char* key, std::string_view feature,
                                                std::optional<bool> defaultValue) {
    // The default is used twice: it goes along with the request to the manager, and it is applied
    // again here if the answer is missing or not a number. Without a default nothing goes along,
    // and the fallback is false.
    std::optional<Value> passed;
    if (defaultValue) passed = Value(*defaultValue);
    return asBool(settingForKey(key, std::string(feature), passed)).value_or(defaultValue.value_or(false));
}

std::optional<std::string> DMMDeviceMonitorSettingsProxy::stringSetting(const char* key, std::string_view feature,
                                                                        bool withDefault) {
    // A null default keeps the agent from being started for a key that has no default.
    auto v = settingForKey(key, std::string(feature), withDefault ? std::optional<Value>(Value()) : std::nullopt);
    // A value of another type is treated like a missing one, so callers see either a real string
    // or nullopt.
    if (!v || !v->string()) return std::nullopt;
    return *v->string();
}

// In contrast to boolSetting, the default stays local and is not passed to the manager. It also
// applies when a pending null hides the value or the value is not a number.
double DMMDeviceMonitorSettingsProxy::doubleSetting(const char* key, std::string_view feature, double defaultValue) {
    auto v = settingForKey(key, std::string(feature), std::nullopt);
    if (!v || !v->isNumber()) return defaultValue;
    return v->toDouble();
}

// ---- "alertSettings" ----

bool DMMDeviceMonitorSettingsProxy::displaysAlerts() { return boolSetting("displaysAlerts", kDMMAlertSettingsFeature, false); }
void DMMDeviceMonitorSettingsProxy::setDisplaysAlerts(bool v) { setSetting(Value(v), "displaysAlerts", "alertSettings"); }
// Asks whether the setting exists, not whether it is on: a stored false still gives true. A
// pending null counts as absent.
bool DMMDeviceMonitorSettingsProxy::hasVirtualAlertsSettings() {
    return settingForKey("displaysCloudAlerts", "alertSettings", std::nullopt).has_value();
}
void DMMDeviceMonitorSettingsProxy::setDisplaysVirtualAlerts(bool v) {
    setSetting(Value(v), "displaysCloudAlerts", "alertSettings");
}
std::string DMMDeviceMonitorSettingsProxy::alertCategoryToDisplay() {
    return stringSetting("alertCategoryToDisplay", kDMMAlertSettingsFeature, false)
        .value_or(std::string(kDMMAllAlertsCategory));
}
void DMMDeviceMonitorSettingsProxy::setAlertCategoryToDisplay(const std::string& c) {
    setSetting(Value(c), "alertCategoryToDisplay", "alertSettings");
}
// No default goes to the manager here; a missing value simply reads as false.
bool DMMDeviceMonitorSettingsProxy::autodismissesAlerts() {
    return boolSetting("autodismissesAlerts", kDMMAlertSettingsFeature, std::nullopt);
}
void DMMDeviceMonitorSettingsProxy::setAutodismissesAlerts(bool v) {
    setSetting(Value(v), "autodismissesAlerts", "alertSettings");
}
std::string DMMDeviceMonitorSettingsProxy::alertCategoryToAutodismiss() {
    return stringSetting("alertCategoryToAutodismiss", kDMMAlertSettingsFeature, false)
        .value_or(std::string(kDMMInformationalAlertsCategory));
}
void DMMDeviceMonitorSettingsProxy::setAlertCategoryToAutodismiss(const std::string& c) {
    setSetting(Value(c), "alertCategoryToAutodismiss", "alertSettings");
}
// Five seconds apply when no number is stored.
double DMMDeviceMonitorSettingsProxy::autodismissalTimeInterval() {
    return doubleSetting("autodismissalTimeInterval", kDMMAlertSettingsFeature, 5.0);
}
void DMMDeviceMonitorSettingsProxy::setAutodismissalTimeInterval(double s) {
    setSetting(Value(s), "autodismissalTimeInterval", "alertSettings");
}
bool DMMDeviceMonitorSettingsProxy::commitAlertSettingsChangesWithError(Error* error) {
    return commitChangesForFeature("alertSettings", error);
}
void DMMDeviceMonitorSettingsProxy::discardAlertSettingsChanges() { discardChangesForFeature("alertSettings"); }

// ---- "emailAlertSettings" ----

bool DMMDeviceMonitorSettingsProxy::sendsEmailAlerts() {
    return boolSetting("sendsEmailAlerts", kDMMEmailAlertSettingsFeature, false);
}
void DMMDeviceMonitorSettingsProxy::setSendsEmailAlerts(bool v) {
    setSetting(Value(v), "sendsEmailAlerts", "emailAlertSettings");
}
// nullopt means no list is set, which differs from a list that is set but empty.
std::optional<Array> DMMDeviceMonitorSettingsProxy::emailAlertRecipients() {
    auto v = settingForKey("emailAlertRecipients", "emailAlertSettings", std::nullopt);
    if (!v || !v->array()) return std::nullopt;
    return *v->array();
}
void DMMDeviceMonitorSettingsProxy::setEmailAlertRecipients(const std::optional<Array>& recipients) {
    if (!recipients) {
        // Stores a null instead of passing nullopt, so the clearing is itself a change that hides
        // the committed list and reaches the manager on commit.
        setSetting(Value(), "emailAlertRecipients", "emailAlertSettings");
        return;
    }
    Array copies;  // Values copy deeply: later changes of the caller's maps stay out
    for (const Value& r : *recipients) copies.push_back(r);
    setSetting(Value(std::move(copies)), "emailAlertRecipients", "emailAlertSettings");
}
bool DMMDeviceMonitorSettingsProxy::commitEmailAlertSettingsChangesWithError(Error* error) {
    return commitChangesForFeature("emailAlertSettings", error);
}
void DMMDeviceMonitorSettingsProxy::discardEmailAlertSettingsChanges() { discardChangesForFeature("emailAlertSettings"); }

// ---- "scanToComputerSettings" ----

bool DMMDeviceMonitorSettingsProxy::scansToComputer() {
    return boolSetting("scansToComputer", kDMMScanToComputerSettingsFeature, false);
}
void DMMDeviceMonitorSettingsProxy::setScansToComputer(bool v) {
    setSetting(Value(v), "scansToComputer", "scanToComputerSettings");
}
bool DMMDeviceMonitorSettingsProxy::hasScanToComputerSettings() {
    return settingForKey("scansToComputer", "scanToComputerSettings", std::nullopt).has_value();
}
bool DMMDeviceMonitorSettingsProxy::configuredForNetworkConnections() {
    return boolSetting("configuredForNetworkConnections", kDMMScanToComputerSettingsFeature, std::nullopt);
}
void DMMDeviceMonitorSettingsProxy::setConfiguredForNetworkConnections(bool v) {
    setSetting(Value(v), "configuredForNetworkConnections", "scanToComputerSettings");
}
bool DMMDeviceMonitorSettingsProxy::commitScanToComputerSettingsChangesWithError(Error* error) {
    return commitChangesForFeature("scanToComputerSettings", error);
}
void DMMDeviceMonitorSettingsProxy::discardScanToComputerSettingsChanges() {
    discardChangesForFeature("scanToComputerSettings");
}

// ---- "digitalFaxArchiveSettings" ----

bool DMMDeviceMonitorSettingsProxy::archivesFaxes() {
    return boolSetting("archivesFaxes", kDMMDigitalFaxArchiveSettingsFeature, false);
}
void DMMDeviceMonitorSettingsProxy::setArchivesFaxes(bool v) {
    setSetting(Value(v), "archivesFaxes", "digitalFaxArchiveSettings");
}
std::optional<std::string> DMMDeviceMonitorSettingsProxy::faxArchiveDestinationURL() {
    auto stored = stringSetting("faxArchiveDestinationURL", kDMMDigitalFaxArchiveSettingsFeature, false);
    if (!stored || !DMMIsURL(*stored)) return std::nullopt;
    return DMMAddPercentEscapes(*stored);
}
void DMMDeviceMonitorSettingsProxy::setFaxArchiveDestinationURL(const std::optional<std::string>& url) {
    std::optional<std::string> plain;
    // A URL that cannot be decoded leaves plain empty and is therefore stored as null, just as if
    // the caller had cleared the destination.
    if (url) plain = DMMRemovePercentEscapes(*url);
    setSetting(plain ? Value(*plain) : Value(), "faxArchiveDestinationURL", "digitalFaxArchiveSettings");
}
std::optional<std::string> DMMDeviceMonitorSettingsProxy::faxArchiveDestinationPasswordUUID() {
    return stringSetting("faxArchiveDestinationPasswordUUID", kDMMDigitalFaxArchiveSettingsFeature, false);
}
void DMMDeviceMonitorSettingsProxy::setFaxArchiveDestinationPasswordUUID(const std::optional<std::string>& uuid) {
    setSetting(uuid ? Value(*uuid) : Value(), "faxArchiveDestinationPasswordUUID", "digitalFaxArchiveSettings");
}
bool DMMDeviceMonitorSettingsProxy::notifiesOfArchivedFaxes() {
    // Bypasses boolSetting because the fallback is true: boolSetting would also send that default
    // to the manager, whereas here it is applied only locally.
    auto v = asBool(settingForKey("notifiesOfArchivedFaxes", "digitalFaxArchiveSettings", std::nullopt));
    return v.value_or(true);
}
void DMMDeviceMonitorSettingsProxy::setNotifiesOfArchivedFaxes(bool v) {
    setSetting(Value(v), "notifiesOfArchivedFaxes", "digitalFaxArchiveSettings");
}
bool DMMDeviceMonitorSettingsProxy::addsMetadataToArchivedFaxes() {
    return boolSetting("addsMetadataToArchivedFaxes", kDMMDigitalFaxArchiveSettingsFeature, std::nullopt);
}
void DMMDeviceMonitorSettingsProxy::setAddsMetadataToArchivedFaxes(bool v) {
    setSetting(Value(v), "addsMetadataToArchivedFaxes", "digitalFaxArchiveSettings");
}
double DMMDeviceMonitorSettingsProxy::faxArchiveDestinationRetryTimeInterval() {
    return doubleSetting("faxArchiveDestinationRetryTimeInterval", kDMMDigitalFaxArchiveSettingsFeature, 120.0);
}
void DMMDeviceMonitorSettingsProxy::setFaxArchiveDestinationRetryTimeInterval(double s) {
    setSetting(Value(s), "faxArchiveDestinationRetryTimeInterval", "digitalFaxArchiveSettings");
}
bool DMMDeviceMonitorSettingsProxy::commitDigitalFaxArchiveSettingsChangesWithError(Error* error) {
    return commitChangesForFeature("digitalFaxArchiveSettings", error);
}
void DMMDeviceMonitorSettingsProxy::discardDigitalFaxArchiveSettingsChanges() {
    discardChangesForFeature("digitalFaxArchiveSettings");
}

// ---- "productResearchSettings" ----

bool DMMDeviceMonitorSettingsProxy::notifiesForRapidSnapshots() {
    return boolSetting("notifiesForRapidSnapshots", kDMMProductResearchSettingsFeature, false);
}
void DMMDeviceMonitorSettingsProxy::setNotifiesForRapidSnapshots(bool v) {
    setSetting(Value(v), "notifiesForRapidSnapshots", "productResearchSettings");
}
bool DMMDeviceMonitorSettingsProxy::commitProductResearchSettingsChangesWithError(Error* error) {
    return commitChangesForFeature("productResearchSettings", error);
}
void DMMDeviceMonitorSettingsProxy::discardProductResearchSettingsChanges() {
    discardChangesForFeature("productResearchSettings");
}

// ---- "deviceInformation" ----

std::optional<std::string> DMMDeviceMonitorSettingsProxy::modelName() {
    // Passes true so that a null default goes with the request, unlike the other string getters
    // here, which send none. A missing name still comes back as nullopt.
    return stringSetting("modelName", kDMMDeviceInformationFeature, true);
}
