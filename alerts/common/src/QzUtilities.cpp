/*
 * Answers questions about the running alert program from three sources: files in its main bundle,
 * locale environment variables and fixed addresses. Model settings are loaded on the first request
 * and kept in gCache; Info.plist and the environment are read anew on each call. One lock guards
 * both the cache and the bundle path, so the path has to be fetched before the lock is taken for
 * the cache. Plug-ins reach the same static functions through the registered QzUtilitiesObject.
 */
#include "alerts-common/QzUtilities.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <variant>

#include "alerts-common/QzAlerts_ActivityLogger.h"
#include "monitoring-common/QzEPList.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/system/Workspace.h"

#ifndef ORVANE_SHOP_HOST
// Host name only: the scheme is put before it and the path constant brings its own leading slash.
// A build can define another.
#define ORVANE_SHOP_HOST "shop.orvane.com"
#endif
#ifndef ORVANE_WEB_HOST
#define ORVANE_WEB_HOST "www.orvane.com"
#endif

namespace {

using Log = QzAlerts_ActivityLogger;

// Keeps "never tried" apart from "tried and failed", which is an empty optional; without it a
// failed load would be repeated on every call.
struct NotLoaded {};
// Not loaded, then none (nullopt) or the dictionary.
using Cache = std::variant<NotLoaded, std::optional<platform::Dictionary>>;

std::mutex gLock;  // guards gCache and gMainBundle
Cache gCache;
std::string gMainBundle;

// Stateless adapter from the virtual interface to the static functions, so its instances share one
// cache and one bundle path.
class QzUtilitiesObject final : public QzUtilitiesInterface {
public:
    std::optional<platform::Dictionary> settingsForModel(std::string_view m) override { return QzUtilities::settingsForModel(m); }
    std::optional<std::string> buyNowURLForDevice(std::string_view m) override { return QzUtilities::buyNowURLForDevice(m); }
    // The interface returns nothing here, so a failure to open the page is dropped.
    void showOnlinePrivacyDialog() override { QzUtilities::showOnlinePrivacyDialog(); }
    std::optional<std::string> appName() override { return QzUtilities::appName(); }
    std::optional<std::string> mainBundleShortVersionString() override { return QzUtilities::mainBundleShortVersionString(); }
    std::optional<std::string> countryCode() override { return QzUtilities::countryCode(); }
    std::string languageCode() override { return QzUtilities::languageCode(); }
};

std::optional<platform::Dictionary> loadSettings(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f) return std::nullopt;
    platform::Data data;
    std::uint8_t buf[65536];
    std::size_t n;
    bool tooLarge = false;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        // Tested before the append, so data never grows past the limit, whatever the size of the
        // file.
        if (data.size() + n > kQzEPListMaxSize) {
            tooLarge = true;
            break;
        }
        data.insert(data.end(), buf, buf + n);
    }
    std::fclose(f);
    // The header alone holds no settings.
    if (tooLarge || data.size() <= 16) return std::nullopt;
    return QzReadEPList(data);
}

// Takes gLock through mainBundlePath, so it must not be called with that lock held. The value is
// returned as a copy because the parsed list ends with this call.
std::optional<platform::Value> infoValue(std::string_view key) {
    auto info = platform::PropertyList::readFile(QzUtilities::mainBundlePath() + "/Contents/Info.plist");
    if (!info || !info->dictionary()) return std::nullopt;
    const platform::Value* v = info->dictionary()->find(key);
    if (!v || v->isNull()) return std::nullopt;
    return *v;
}

// A variable that is set but empty counts as unset: with LC_ALL="" and LANG="de_DE" the answer is
// "de_DE".
std::string firstEnv(std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (const char* v = std::getenv(name); v && *v) return v;
    return {};
}

// "de_DE.UTF-8@euro" -> language "de", territory "DE"; "zh-Hant-TW" -> "zh", "TW".
struct LocaleParts {
    std::string language, territory;
};
LocaleParts splitLocale(std::string_view id) {
    // The encoding and modifier go first, or the "-" in "UTF-8" would be taken for a separator.
    id = id.substr(0, id.find_first_of(".@"));
    LocaleParts parts;
    std::size_t end = id.find_first_of("_-");
    parts.language = std::string(id.substr(0, end));
    // Each round drops the part before the separator. "zh-Hant-TW" tries "Hant", four characters
    // and passed over, then "TW", which fits; "es_419" fits at once. With no fitting part the
    // territory stays empty.
    while (end != std::string_view::npos) {
        id = id.substr(end + 1);
        end = id.find_first_of("_-");
        std::string_view part = id.substr(0, end);
        // A territory is two letters or three digits; a script (four letters) is skipped.
        if (part.size() == 2 || (part.size() == 3 && part.find_first_not_of("0123456789") == std::string_view::npos)) {
            parts.territory = std::string(part);
            break;
        }
    }
    return parts;
}

bool isPlainLocale(std::string_view id) { return id.empty() || id == "C" || id == "POSIX" || id.starts_with("C."); }

}  // namespace

void QzUtilities::registerClass() {
    static std::once_flag once;
    // The factory makes a new QzUtilitiesObject each time it runs.
    std::call_once(once, [] {
        platform::ClassRegistry::shared().registerInterface(
            {std::string(kQzUtilitiesClassName), {}, {"settingsForModel:", "buyNowURLForDevice:"}});
        platform::ClassRegistry::shared().registerClass(
            {std::string(kQzUtilitiesClassName), "", {std::string(kQzUtilitiesClassName)},
             [] { return std::static_pointer_cast<platform::Object>(std::make_shared<QzUtilitiesObject>()); }});
    });
}

// Leaves gCache alone: once settings are loaded, a new path changes only where Info.plist is read.
void QzUtilities::setMainBundlePath(std::string path) {
    std::lock_guard lock(gLock);
    gMainBundle = std::move(path);
}

std::string QzUtilities::mainBundlePath() {
    std::lock_guard lock(gLock);
    return gMainBundle.empty() ? platform::paths::bundles() + "/Orvane Alerts.app" : gMainBundle;
}

std::optional<platform::Dictionary> QzUtilities::settingsForModel(std::string_view modelName) {
    // Built before the lock is taken: mainBundlePath locks gLock too, and a std::mutex cannot be
    // locked twice by one thread.
    const std::string path = mainBundlePath() + "/Contents/Resources/ModelSettings.eplist";
    std::lock_guard lock(gLock);
    if (std::holds_alternative<NotLoaded>(gCache)) {
        // Marks the load as tried before it starts, so an exception from loadSettings leaves
        // "none" behind and not "not loaded".
        gCache = std::optional<platform::Dictionary>();
        gCache = loadSettings(path);
    }
    const auto& settings = std::get<std::optional<platform::Dictionary>>(gCache);
    if (!settings) return std::nullopt;
    // An unknown model and an entry that is not a dictionary both give none. A found entry is
    // copied out while the lock is held.
    const platform::Value* model = settings->find(modelName);
    if (!model || !model->dictionary()) return std::nullopt;
    return *model->dictionary();
}

void QzUtilities::resetModelSettingsCacheForTesting() {
    std::lock_guard lock(gLock);
    // The bundle path is kept; only the settings are forgotten.
    gCache = NotLoaded{};
}

std::string QzUtilities::buyNowURLForDevice(std::string_view) {
    return std::string("https://") + ORVANE_SHOP_HOST + std::string(kQzShopSuppliesPath);
}

std::string QzUtilities::privacyPolicyURL() { return std::string("https://") + ORVANE_WEB_HOST + std::string(kQzPrivacyPolicyPath); }

bool QzUtilities::showOnlinePrivacyDialog() {
    Log::WriteNSStringToLog("Show privacy statement");
    return platform::system::Workspace::openURL(privacyPolicyURL());
}

std::optional<std::string> QzUtilities::appNameForBundleIdentifier(std::string_view id) {
    if (id == "com.orvane.events.orvanealerts") return "MacAlerts";
    if (id == "com.orvane.print.QX90.utility") return "Mac-Print-Utility";
    if (id == "com.orvane.events.emailalerts") return "MacEmailAlerts";
    return std::nullopt;
}

std::optional<std::string> QzUtilities::appName() {
    auto id = infoValue("CFBundleIdentifier");
    // A missing identifier becomes "", which matches no known name, while the log line below still
    // shows it as null.
    std::string identifier = id ? id->stringOr() : std::string();
    Log::WriteNSStringToLog("Bundle Identifier------>>[%@]", {id ? platform::Value(identifier) : platform::Value()});
    auto name = appNameForBundleIdentifier(identifier);
    Log::WriteNSStringToLog("App name is---->>[%@]", {name ? platform::Value(*name) : platform::Value()});
    return name;
}

std::optional<std::string> QzUtilities::mainBundleShortVersionString() {
    auto v = infoValue("CFBundleShortVersionString");
    std::optional<std::string> version;
    // A version stored as another type, such as a number, counts as missing.
    if (v && v->isString()) version = v->stringOr();
    Log::WriteNSStringToLog("Bundle short key version--->>[%@]", {version ? platform::Value(*version) : platform::Value()});
    return version;
}

std::optional<std::string> QzUtilities::countryCode() {
    std::string id = firstEnv({"LC_ALL", "LC_MESSAGES", "LANG"});
    std::optional<std::string> country;
    // "C.UTF-8" is stopped here; "de_DE.UTF-8" goes on and gives "DE", and plain "de" has no
    // territory and gives none.
    if (!isPlainLocale(id))
        if (auto parts = splitLocale(id); !parts.territory.empty()) country = parts.territory;
    Log::WriteNSStringToLog("Country code [%@]", {country ? platform::Value(*country) : platform::Value()});
    return country;
}

std::string QzUtilities::languageCode() {
    // LANGUAGE is a priority list; the first entry is the user's first language.
    std::string first = firstEnv({"LANGUAGE"});
    // "fr:de" gives "fr". A list that starts with ":" gives an empty entry, and the locale
    // variables decide instead.
    first = first.substr(0, first.find(':'));
    if (first.empty()) first = firstEnv({"LC_ALL", "LC_MESSAGES", "LANG"});
    // A first entry of "C" leads straight to "en", without a look at LANG.
    std::string code = isPlainLocale(first) ? std::string() : splitLocale(first).language;
    if (code.empty()) code = "en";
    Log::WriteNSStringToLog("Language code [%@]", {code});
    return code;
}
