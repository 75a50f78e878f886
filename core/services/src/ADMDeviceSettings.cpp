/*
 * Checks, stores and describes device settings. A model holds the values plus tables of allowed
 * values, ranges, character sets, validators and calls, each found by a name built like a
 * selector; a validator may correct a value instead of refusing it. The proxy stands in front of
 * the model: it drops writes to unsupported or read-only keys, records which keys were set, and
 * forwards calls named by a selector string. Setting a value does not validate it, so a caller
 * that wants the checks runs validateValue first.
 */
#include "core/services/ADMDeviceSettings.h"

#include <algorithm>
#include <ctime>
#include <functional>

#include "DMObjectDescription.h"
#include "DMServiceText.h"
#include "core/foundation/ADMClassLoader.h"
#include "core/foundation/DMStringExtension.h"

namespace {

platform::Error validationError() {
    return platform::Error(std::string(kDMDeviceSettingsDomain), kDMDeviceSettingsValidationError);
}

// Returns false so that a validator can report and leave in one statement; error may be null.
bool fail(platform::Error* error) {
    if (error) *error = validationError();
    return false;
}

// One code point of a UTF-8 string and the bytes it takes; a malformed byte stands alone.
struct Character {
    char32_t cp;
    std::size_t offset;
    std::size_t size;
};

// Splits text into code points. The lead byte gives the length and the first bits, and each
// continuation byte adds six more: C3 A9 has length 2, starts at 3 and becomes 3 * 64 + 0x29 =
// 0xE9. Offsets and sizes refer to the original bytes, so callers can cut the text between
// characters.
std::vector<Character> characters(std::string_view s) {
    std::vector<Character> out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = n != 0 && i + n <= s.size();
        for (std::size_t k = 1; ok && k < n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // A bad lead byte, a cut-off sequence or a wrong continuation byte uses up one byte and
        // yields U+FFFD. Decoding resumes at the very next byte, so the loop moves forward on any
        // input.
        if (!ok) {
            n = 1;
            cp = 0xFFFD;
        }
        out.push_back({cp, i, n});
        i += n;
    }
    return out;
}

}  // namespace

DMCharacterSet DMCharacterSet::withCharacters(std::string_view utf8) {
    DMCharacterSet set;
    for (const auto& c : characters(utf8)) set.add(withRange(c.cp, c.cp));
    return set;
}

// Both ends are included; a first greater than last gives an empty set.
DMCharacterSet DMCharacterSet::withRange(char32_t first, char32_t last) {
    DMCharacterSet set;
    if (first <= last) set.ranges_[first] = last;
    return set;
}

// Keeps ranges_ sorted and disjoint, which contains relies on. Adding d-f to a set holding a-c
// finds the earlier range because c + 1 reaches d, erases it and stores a-f in its place.
DMCharacterSet& DMCharacterSet::add(const DMCharacterSet& other) {
    for (const auto& range : other.ranges_) {
        char32_t first = range.first;
        char32_t last = range.second;
        // Merge with every range that overlaps or touches [first, last].
        auto it = ranges_.upper_bound(first);
        if (it != ranges_.begin()) {
            auto prev = std::prev(it);
            if (prev->second + 1 >= first) it = prev;
        }
        while (it != ranges_.end() && it->first <= last + 1) {
            first = std::min(first, it->first);
            last = std::max(last, it->second);
            it = ranges_.erase(it);
        }
        ranges_[first] = last;
    }
    return *this;
}

// upper_bound finds the first range that starts after c, so the one before it is the only range
// that can hold c.
bool DMCharacterSet::contains(char32_t c) const {
    auto it = ranges_.upper_bound(c);
    if (it == ranges_.begin()) return false;
    return std::prev(it)->second >= c;
}

bool ADMDeviceSettingsModel::isKeyReadOnly(std::string_view key) const {
    const auto keys = readOnlyKeys();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Two query selectors pass at once; any other must contain the name of a supported key, ignoring
// case. With the key copies, setCopies: passes because its lowercase form contains copies.
bool ADMDeviceSettingsModel::allowsSelector(std::string_view selector) const {
    if (selector == "supportedRangeOfValuesForKey:" || selector == "supportedValuesForKey:") return true;
    const std::string name = dmservices::lowercase(selector);
    for (const auto& key : supportedKeys())
        if (!key.empty() && name.find(dmservices::lowercase(key)) != std::string::npos) return true;
    return false;
}

// A missing key reads as null, the same as one that was set to null, since setValue erases the
// entry in that case.
platform::Value ADMDeviceSettingsModel::valueForKey(std::string_view key) const {
    const auto* value = settings_.find(key);
    return value ? *value : platform::Value();
}

void ADMDeviceSettingsModel::setValue(platform::Value value, std::string_view key) {
    if (value.isNull())
        settings_.erase(key);
    else
        settings_.set(std::string(key), std::move(value));
}

// The table name is the key plus a suffix, so the values for copies are stored under copiesValues;
// ranges and character sets use Range and CharacterSet in the same way. No entry is reported as
// nullopt, which callers treat differently from an empty list.
std::optional<platform::Array> ADMDeviceSettingsModel::supportedValuesForKey(std::string_view key) const {
    auto it = values_.find(std::string(key) + "Values");
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

// A key without an entry gives the default range, which the number validators read as no limit.
DMRange ADMDeviceSettingsModel::supportedRangeOfValuesForKey(std::string_view key) const {
    auto it = ranges_.find(std::string(key) + "Range");
    return it == ranges_.end() ? DMRange{} : it->second;
}

std::optional<DMCharacterSet> ADMDeviceSettingsModel::supportedCharacterSetForKey(std::string_view key) const {
    auto it = characterSets_.find(std::string(key) + "CharacterSet");
    if (it == characterSets_.end()) return std::nullopt;
    return it->second;
}

// The validator is looked up under validate, the key as com_qz_kpw_capitalizedString returns it,
// and :error:. A key without a validator is accepted as it is.
bool ADMDeviceSettingsModel::validateValue(platform::Value& value, std::string_view key, platform::Error* error) {
    const std::string selector = "validate" + com_qz_kpw_capitalizedString(key) + ":error:";
    auto it = validators_.find(selector);
    if (it == validators_.end()) return true;
    const Validator validator = it->second;  // a validator may redefine the table
    return validator(value, error);
}

// Without a list any string is accepted; with an empty list none is. The value itself is not
// altered.
bool ADMDeviceSettingsModel::validateEnumeratedValue(platform::Value& value, std::string_view key,
                                                     platform::Error* error) const {
    if (!value.isString()) return fail(error);
    const auto allowed = supportedValuesForKey(key);
    if (!allowed || std::find(allowed->begin(), allowed->end(), value) != allowed->end()) return true;
    return fail(error);
}

// Characters outside the set are dropped, not replaced, and a key without a set keeps its text
// whole. Malformed bytes count as U+FFFD, so they survive only if the set contains that code
// point, and then as their original bytes.
std::string ADMDeviceSettingsModel::stringWithSupportedCharactersForString(std::string_view string,
                                                                          std::string_view key) const {
    const auto set = supportedCharacterSetForKey(key);
    if (!set) return std::string(string);
    std::string out;
    for (const auto& c : characters(string))
        if (set->contains(c.cp)) out.append(string.substr(c.offset, c.size));
    return out;
}

// Here the range's length is the maximum number of characters, and a maximum of 0 or 1 means no
// cut. The cut falls where the first surplus character starts: with a maximum of 3 and characters
// of 1, 2, 1 and 1 bytes, the fourth starts at byte 4 and the first 4 bytes remain.
std::string ADMDeviceSettingsModel::truncatedStringForString(std::string_view string, std::string_view key) const {
    const auto maximum = supportedRangeOfValuesForKey(key).length;
    if (maximum <= 1) return std::string(string);
    const auto chars = characters(string);
    if (chars.size() <= maximum) return std::string(string);
    return std::string(string.substr(0, chars[maximum].offset));
}

// Filters, checks the minimum, then cuts. The order matters: the minimum, held in location, counts
// the characters left after filtering. With minimum 2, maximum 5 and no character set, abcdefg
// becomes abcde and a is refused. An empty result fails whatever the minimum, and value is
// replaced only on success.
bool ADMDeviceSettingsModel::validateStringValue(platform::Value& value, std::string_view key,
                                                 platform::Error* error) const {
    const auto* text = value.string();
    if (!text) return fail(error);
    std::string result = stringWithSupportedCharactersForString(*text, key);
    if (characters(result).size() < supportedRangeOfValuesForKey(key).location) return fail(error);
    result = truncatedStringForString(result, key);
    if (result.empty()) return fail(error);
    value = platform::Value(std::move(result));
    return true;
}

// Needs exactly one @ with text on both sides. The string check runs first and may filter or
// shorten value, so the @ is looked for in the corrected text, and a refusal after that step
// leaves value already rewritten.
bool ADMDeviceSettingsModel::validateEmailValue(platform::Value& value, std::string_view key,
                                                platform::Error* error) const {
    if (!validateStringValue(value, key, error)) return false;
    const std::string& text = *value.string();
    const auto at = text.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == text.size() || text.find('@', at + 1) != std::string::npos)
        return fail(error);
    return true;
}

// Clamps instead of refusing. location is the lowest value and length the count of values: with
// location 1 and length 99 the top is 1 + 99 - 1 = 99, so 0 becomes 1 and 150 becomes 99. The
// default range leaves value untouched.
bool ADMDeviceSettingsModel::validateNumberValue(platform::Value& value, std::string_view key,
                                                 platform::Error* error) const {
    if (!value.isNumber()) return fail(error);
    const DMRange range = supportedRangeOfValuesForKey(key);
    if (range == DMRange{}) return true;
    std::uint64_t v = static_cast<std::uint32_t>(value.toInt());
    if (v < range.location) v = range.location;
    // An empty range has no upper end; its lower end alone applies.
    if (range.length > 0 && v >= range.location + range.length) v = range.location + range.length - 1;
    value = platform::Value(static_cast<unsigned long long>(v));
    return true;
}

// Reads the same range type another way: location is the minimum and length is the maximum itself.
// With 10 and 20, a 25 becomes 20 here, while validateNumberValue would leave it alone because its
// top would be 29. Values inside the limits are not rewritten.
bool ADMDeviceSettingsModel::validateMinMaxValue(platform::Value& value, std::string_view key,
                                                 platform::Error* error) const {
    if (!value.isNumber()) return fail(error);
    const DMRange range = supportedRangeOfValuesForKey(key);
    if (range == DMRange{}) return true;
    const auto minimum = static_cast<std::int64_t>(range.location);
    const auto maximum = static_cast<std::int64_t>(range.length);
    const std::int64_t v = value.toInt();
    if (v < minimum)
        value = platform::Value(static_cast<long long>(minimum));
    else if (v > maximum)
        value = platform::Value(static_cast<long long>(maximum));
    return true;
}

// mktime carries an overflowing minute into the hour, so 10:59:30 gives minute 60 and comes out as
// 11:00:00. An exact full minute also moves on to the next one.
platform::Date ADMDeviceSettingsModel::startOfNextMinute() {
    const std::time_t now = static_cast<std::time_t>(platform::Date::now().unixTime());
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_min += 1;
    local.tm_sec = 0;
    // A negative flag makes mktime work out whether daylight saving time applies to the new time.
    local.tm_isdst = -1;
    return platform::Date::fromUnix(static_cast<double>(std::mktime(&local)));
}

// A date before the next full minute is moved up to it; later dates stay as given.
bool ADMDeviceSettingsModel::validateDateValue(platform::Value& value, std::string_view, platform::Error* error) const {
    const auto* date = value.date();
    if (!date) return fail(error);
    const auto next = startOfNextMinute();
    if (*date < next) value = platform::Value(next);
    return true;
}

bool ADMDeviceSettingsModel::respondsToSelector(std::string_view selector) const {
    return calls_.contains(selector) || validators_.contains(selector) || values_.contains(selector) ||
           ranges_.contains(selector) || characterSets_.contains(selector);
}

// Tries the tables in a fixed order, calls first, so a call defined under the name of a values or
// range entry hides that entry. A validator gets a copy of the first argument, or null when there
// is none, and only its verdict is returned.
platform::Value ADMDeviceSettingsModel::invoke(std::string_view selector, const platform::Array& arguments,
                                               platform::Error* error) {
    if (auto it = calls_.find(selector); it != calls_.end()) {
        // Copied out first, so the call can redefine its own entry while it runs.
        const Call call = it->second;
        return call(arguments);
    }
    if (auto it = values_.find(selector); it != values_.end()) return platform::Value(it->second);
    if (auto it = ranges_.find(selector); it != ranges_.end()) {
        platform::Dictionary range;
        range.set("location", platform::Value(static_cast<unsigned long long>(it->second.location)));
        range.set("length", platform::Value(static_cast<unsigned long long>(it->second.length)));
        return platform::Value(std::move(range));
    }
    if (auto it = validators_.find(selector); it != validators_.end()) {
        platform::Value value = arguments.empty() ? platform::Value() : arguments.front();
        const Validator validator = it->second;
        return platform::Value(validator(value, error));
    }
    if (error)
        *error = platform::Error::withDescription(std::string(kDMUnrecognizedSelectorDomain), 1,
                                                  "unrecognized selector " + std::string(selector));
    return {};
}

void ADMDeviceSettingsModel::defineValues(std::string message, platform::Array values) {
    values_[std::move(message)] = std::move(values);
}

void ADMDeviceSettingsModel::defineRange(std::string message, DMRange range) { ranges_[std::move(message)] = range; }

void ADMDeviceSettingsModel::defineCharacterSet(std::string message, DMCharacterSet set) {
    characterSets_[std::move(message)] = std::move(set);
}

void ADMDeviceSettingsModel::defineValidator(std::string selector, Validator validator) {
    validators_[std::move(selector)] = std::move(validator);
}

void ADMDeviceSettingsModel::defineCall(std::string selector, Call call) { calls_[std::move(selector)] = std::move(call); }

// The proxy's methods use model_ without a null check, so a missing model is turned away here.
std::shared_ptr<ADMDeviceSettingsProxy> ADMDeviceSettingsProxy::create(std::shared_ptr<ADMDeviceSettingsModel> model) {
    if (!model) return nullptr;
    return std::make_shared<ADMDeviceSettingsProxy>(std::move(model));
}

std::vector<std::string> ADMDeviceSettingsProxy::supportedKeys() { return model_->supportedKeys(); }

bool ADMDeviceSettingsProxy::isKeySupported(std::string_view key) {
    const auto keys = model_->supportedKeys();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool ADMDeviceSettingsProxy::isKeyReadOnly(std::string_view key) { return model_->isKeyReadOnly(key); }

platform::Value ADMDeviceSettingsProxy::valueForKey(std::string_view key) {
    if (isKeySupported(key)) return model_->valueForKey(key);
    return {};
}

// The write is dropped without any report when the key is unsupported or read-only. Otherwise the
// key counts as modified, even if the new value equals the old one.
void ADMDeviceSettingsProxy::setValue(platform::Value value, std::string_view key) {
    if (!isKeySupported(key) || isKeyReadOnly(key)) return;
    model_->setValue(std::move(value), key);
    modifiedValueKeys_.emplace(key);
}

bool ADMDeviceSettingsProxy::validateValue(platform::Value& value, std::string_view key, platform::Error* error) {
    if (isKeySupported(key)) return model_->validateValue(value, key, error);
    return fail(error);
}

bool ADMDeviceSettingsProxy::conformsToProtocol(const platform::InterfaceInfo* protocol) const {
    if (DMObjCProtocolsEqual(model_->modelProtocol(), protocol)) return true;
    return protocol && protocol->name == "IDMDeviceSettings";
}

bool ADMDeviceSettingsProxy::respondsToSelector(std::string_view selector) const {
    static constexpr std::string_view own[] = {
        "supportedKeys", "isKeySupported:", "isKeyReadOnly:", "valueForKey:", "setValue:forKey:",
        "validateValue:forKey:error:", "model", "modifiedValueKeys", "keyFromSetSelector:",
    };
    return model_->respondsToSelector(selector) || std::find(std::begin(own), std::end(own), selector) != std::end(own);
}

// Takes the text between set and the colon: setCopies: gives Copies, then copies if that is a
// supported key. If it is not, the first letter goes back to upper case, which covers keys that
// begin with a capital. The minimum of five characters leaves at least one for the key, so key[0]
// exists.
std::optional<std::string> ADMDeviceSettingsProxy::keyFromSetSelector(std::string_view selector) const {
    if (selector.size() < 5 || !selector.starts_with("set") || !selector.ends_with(":")) return std::nullopt;
    std::string key(selector.substr(3, selector.size() - 4));
    key[0] = dmservices::lowerASCII(key[0]);
    const auto keys = model_->supportedKeys();
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) return key;
    if (key[0] >= 'a' && key[0] <= 'z') key[0] = static_cast<char>(key[0] - 'a' + 'A');
    return key;
}

// A selector the model does not respond to is still passed on, so that the model fills in error.
// One it does not allow, or a setter for a read-only key, gives null and leaves error untouched.
platform::Value ADMDeviceSettingsProxy::invoke(std::string_view selector, const platform::Array& arguments,
                                               platform::Error* error) {
    if (!model_->respondsToSelector(selector)) return model_->invoke(selector, arguments, error);
    if (!model_->allowsSelector(selector)) return {};
    if (auto key = keyFromSetSelector(selector)) {
        if (model_->isKeyReadOnly(*key)) return {};
        // Recorded before the call runs, and so regardless of its outcome.
        modifiedValueKeys_.insert(*key);
    }
    return model_->invoke(selector, arguments, error);
}

// Values of secret keys are not read at all; a placeholder stands in the text, so descriptions can
// be logged without them.
std::string ADMDeviceSettingsProxy::description() const {
    const auto secret = model_->secretKeys();
    platform::Dictionary values;
    for (const auto& key : model_->supportedKeys()) {
        if (std::find(secret.begin(), secret.end(), key) != secret.end())
            values.set(key, platform::Value("<hidden>"));
        else
            values.set(key, model_->valueForKey(key));
    }
    return DMBaseDescription(this, typeid(*this)) + " " + platform::Value(std::move(values)).description();
}

// Compares the keys that this model supports. A key without a value here makes two distinct
// proxies unequal, even if the other one lacks it too.
bool ADMDeviceSettingsProxy::isEqual(const std::shared_ptr<platform::Object>& other) const {
    if (!other || typeid(*other) != typeid(*this)) return false;
    if (other.get() == this) return true;
    const auto& that = static_cast<const ADMDeviceSettingsProxy&>(*other);
    for (const auto& key : model_->supportedKeys()) {
        const auto mine = model_->valueForKey(key);
        if (mine.isNull() || !(mine == that.model_->valueForKey(key))) return false;
    }
    return true;
}

// A sum does not depend on the order in which the model lists its keys, and null values add
// nothing.
std::size_t ADMDeviceSettingsProxy::hash() const {
    std::size_t sum = 0;
    for (const auto& key : model_->supportedKeys()) {
        const auto value = model_->valueForKey(key);
        // Numbers that compare equal across types hash alike.
        if (value.isNumber())
            sum += std::hash<double>{}(value.toDouble());
        else if (!value.isNull())
            sum += std::hash<std::string>{}(value.description());
    }
    return sum;
}
