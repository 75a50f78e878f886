/*
 * Answers a task's questions about its host: a postal code, per-device attributes found by URI,
 * and the application's name and version. Reading and writing device attributes go through the
 * same name-to-key mapping, so both accept the same names. What is unknown, missing or stale comes
 * back as a null Value or an empty string, not as an error.
 */
#include "utility/globalmode/WZTGlobalModeTaskHost.h"

#include <QLocale>

#include "common-lib/WZTConstants.h"
#include "common-lib/WZTZIPCodeFormatter.h"

using platform::Value;

std::optional<std::string> WZTGlobalModeTaskHost::infoKeyForAttribute(std::string_view name) {
    if (name == kKVRDeviceModel) return std::string(kWZTDeviceInfoDeviceIDMDLKey);
    if (name == kKVRDeviceSerialNumber) return std::string(kWZTDeviceInfoSerialNumberKey);
    return std::nullopt;
}

std::string WZTGlobalModeTaskHost::currentCountry() const {
    if (env_.countryCode) return env_.countryCode();
    return QLocale::territoryToCode(QLocale::system().territory()).toStdString();
}

Value WZTGlobalModeTaskHost::attributeForName(std::string_view name) {
    if (name != kKVRHostPostalCode || !env_.defaults) return Value();
    const std::string stored = env_.defaults->stringForKey(kWZTZIPCodeCountryPreferenceKey);
    const std::string country = currentCountry();
    // The code counts only for the country it was stored with: stored "DE" against a current "FR"
    // gives null. An empty stored country is refused even if the current one is empty too.
    if (stored.empty() || stored != country) return Value();
    QString code = QString::fromStdString(env_.defaults->stringForKey(kWZTZIPCodePreferenceKey));
    if (code.isEmpty()) return Value();
    WZTZIPCodeFormatter formatter(QString::fromStdString(country));
    int pos = 0;
    // Intermediate, a code that is still incomplete, is refused as well.
    if (formatter.validate(code, pos) != QValidator::Acceptable) return Value();
    return Value(code.toStdString());
}

Value WZTGlobalModeTaskHost::deviceAttributeForName(std::string_view name, std::string_view uri) {
    const auto key = infoKeyForAttribute(name);
    if (!key) return Value();
    for (const auto& device : devices_) {
        const Value* u = device.find(kWZTDeviceInfoURIKey);
        if (!u || u->stringOr() != uri) continue;
        // The first device with the URI decides, even when it lacks the key.
        const Value* v = device.find(*key);
        return v ? *v : Value();
    }
    return Value();
}

void WZTGlobalModeTaskHost::setDeviceAttribute(const Value& value, std::string_view name, std::string_view uri) {
    const auto key = infoKeyForAttribute(name);
    // A null value is ignored, so it can't clear an attribute.
    if (value.isNull() || !key || uri.empty()) return;
    for (auto& device : devices_) {
        const Value* u = device.find(kWZTDeviceInfoURIKey);
        if (!u || u->stringOr() != uri) continue;
        device.set(*key, value);
        return;  // later devices are not visited
    }
}

std::string WZTGlobalModeTaskHost::name() {
    const Value* v = env_.infoPlist.find("CFBundleName");
    return v ? v->stringOr() : std::string();
}

std::string WZTGlobalModeTaskHost::version() {
    const Value* v = env_.infoPlist.find("CFBundleShortVersionString");
    return v ? v->stringOr() : std::string();
}
