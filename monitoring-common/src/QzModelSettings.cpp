#include "monitoring-common/QzModelSettings.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "monitoring-common/QzDeviceMonitor_ActivityLogger.h"
#include "monitoring-common/QzEPList.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/system/Network.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

constexpr std::string_view kScanEvent = "com.orvane.printer.frontpanelevent.scan";
constexpr std::string_view kFilmScanEvent = "com.orvane.printer.frontpanelevent.filmscan";
constexpr std::string_view kImageUnloadEvent = "com.orvane.printer.frontpanelevent.imageunload";
constexpr std::string_view kHelpEvent = "com.orvane.printer.frontpanelevent.help";
constexpr std::size_t kEventDetailsMaxSize = 4u << 20;

std::mutex gFolderLock;
std::string gFolder;
std::once_flag gLoadOnce;
Dictionary* gSettings = new Dictionary;  // read-only once loaded; lives to the end

const Value& field(const Dictionary& d, std::string_view key) {
    const Value* v = d.find(key);
    return v ? *v : Value::null();
}

const Dictionary* modelSettings(const std::optional<std::string>& modelName) {
    if (!modelName) return nullptr;
    const Value* v = loadedModelSettings().find(*modelName);
    return v ? v->dictionary() : nullptr;
}

template <typename Get>
auto modelValue(const std::optional<std::string>& modelName, std::string_view key, Get get)
    -> std::optional<std::decay_t<decltype(*get(Value::null()))>> {
    const Dictionary* settings = modelSettings(modelName);
    if (!settings) return std::nullopt;
    const Value* v = settings->find(key);
    if (!v) return std::nullopt;
    auto p = get(*v);
    if (!p) return std::nullopt;
    return *p;
}

const Array* asArray(const Value& v) { return v.array(); }
const Dictionary* asDictionary(const Value& v) { return v.dictionary(); }
const std::string* asString(const Value& v) { return v.string(); }

// The event-details table, cached while its file keeps its modification time and size.
struct DetailsCache {
    std::mutex lock;
    bool valid = false;
    struct timespec mtime {};
    off_t size = -1;
    Dictionary table;
};

DetailsCache& detailsCache() {
    static DetailsCache* cache = new DetailsCache;
    return *cache;
}

Dictionary eventDetailsTable() {
    const std::string path = modelSettingsResourceFolder() + "/Event Details.plist";
    struct stat st {};
    auto& cache = detailsCache();
    std::lock_guard lock(cache.lock);
    if (::stat(path.c_str(), &st) != 0) {
        cache.valid = false;
        cache.table.clear();
        return {};
    }
    if (cache.valid && st.st_size == cache.size && st.st_mtim.tv_sec == cache.mtime.tv_sec &&
        st.st_mtim.tv_nsec == cache.mtime.tv_nsec)
        return cache.table;
    auto value = platform::PropertyList::readFile(path, nullptr, kEventDetailsMaxSize);
    cache.table = (value && value->dictionary()) ? *value->dictionary() : Dictionary{};
    cache.valid = true;
    cache.size = st.st_size;
    cache.mtime = st.st_mtim;
    return cache.table;
}

// The records of a model's event list, string entries resolved through the table.
std::vector<Dictionary> eventRecords(const Array& details, const Dictionary& table) {
    std::vector<Dictionary> records;
    for (const Value& element : details) {
        if (const std::string* name = element.string()) {
            const Value* entry = table.find(*name);
            if (entry && entry->dictionary()) records.push_back(*entry->dictionary());
        } else if (const Dictionary* record = element.dictionary()) {
            records.push_back(*record);
        } else {
            QzDeviceMonitor_ActivityLogger::WriteToLog(
                "Right now event details is either maintained as NSString or NSDictionary.... event in other "
                "format is not accepted.");
        }
    }
    return records;
}

std::string eventIDOf(const Value& element) {
    if (const std::string* s = element.string()) return *s;
    if (const Dictionary* d = element.dictionary()) return field(*d, kQzEventInfoEventIDKey).stringOr();
    return {};
}

std::set<std::string> modelsWithEvent(std::string_view eventID) {
    std::set<std::string> models;
    for (const auto& [model, settings] : loadedModelSettings()) {
        const Array* details = settings.dictionary() ? field(*settings.dictionary(), kQzModelEventDetailsKey).array() : nullptr;
        if (!details) continue;
        for (const Value& element : *details)
            if (eventIDOf(element) == eventID) {
                models.insert(model);
                break;
            }
    }
    return models;
}

}  // namespace

void setModelSettingsResourceFolder(std::string folder) {
    std::lock_guard lock(gFolderLock);
    gFolder = std::move(folder);
}

std::string modelSettingsResourceFolder() {
    std::lock_guard lock(gFolderLock);
    return gFolder.empty() ? platform::paths::data() + "/agent/Resources" : gFolder;
}

void loadModelSettings() {
    std::call_once(gLoadOnce, [] {
        const std::string path = modelSettingsResourceFolder() + "/ModelSettings.eplist";
        FILE* f = std::fopen(path.c_str(), "rbe");
        if (!f) return;
        platform::Data data;
        std::uint8_t buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && data.size() <= kQzEPListMaxSize)
            data.insert(data.end(), buf, buf + n);
        std::fclose(f);
        if (auto settings = QzReadEPList(data)) *gSettings = std::move(*settings);
    });
}

const Dictionary& loadedModelSettings() {
    loadModelSettings();
    return *gSettings;
}

std::optional<Array> modelEventDetails(const std::optional<std::string>& modelName) {
    return modelValue(modelName, kQzModelEventDetailsKey, asArray);
}

std::optional<Dictionary> modelEventInfoForEventID(const std::optional<std::string>& modelName,
                                                   std::string_view eventID) {
    auto details = modelEventDetails(modelName);
    if (!details) return std::nullopt;
    for (Dictionary& record : eventRecords(*details, eventDetailsTable())) {
        const std::string* id = record[kQzEventInfoEventIDKey].string();
        if (id && *id == eventID) return std::move(record);
    }
    return std::nullopt;
}

std::optional<std::string> modelHandlerNameForEvent(const std::optional<std::string>& modelName,
                                                    std::string_view eventID, std::string_view slot) {
    auto record = modelEventInfoForEventID(modelName, eventID);
    if (!record) return std::nullopt;
    const Dictionary* handlers = field(*record, kQzEventInfoPluginPathKey).dictionary();
    if (!handlers) return std::nullopt;
    const std::string* name = field(*handlers, slot).string();
    return name ? std::optional<std::string>(*name) : std::nullopt;
}

std::optional<Dictionary> defaultEventInfoForEventID(std::string_view entryName) {
    Dictionary table = eventDetailsTable();
    const Value* entry = table.find(entryName);
    if (!entry || !entry->dictionary()) return std::nullopt;
    return *entry->dictionary();
}

std::int64_t eventTypeForEventInfo(const Dictionary& eventInfo) {
    static const std::set<std::string, std::less<>> statusInterfaces = {
        "ADMCoversStatus", "ADMDeviceStatus", "ADMSuppliesStatus", "ADMCDPrintingStatus",
        "ADMSpecialtyPrintingStatus", "ADMTraysStatus"};
    const std::string* name = field(eventInfo, kQzEventInfoInterfaceNameKey).string();
    if (!name) return 0;
    if (statusInterfaces.count(*name)) return 1;
    if (*name == "IDMDeviceEventMonitor") return 2;
    return 0;
}

std::optional<Array> modelSupplyColorDetails(const std::optional<std::string>& modelName) {
    auto colors = modelValue(modelName, kQzModelSupplyColorDetailsKey, asArray);
    if (colors && !std::all_of(colors->begin(), colors->end(), [](const Value& v) { return v.isString(); }))
        return std::nullopt;
    return colors;
}

std::optional<std::string> modelUnloadApplicationIdentifier(const std::optional<std::string>& modelName) {
    return modelValue(modelName, kQzModelUnloadAppIdentifierKey, asString);
}

std::optional<std::string> modelUnloadApplicationPath(const std::optional<std::string>& modelName) {
    return modelValue(modelName, kQzModelUnloadAppPathKey, asString);
}

std::optional<Dictionary> modelHelpPaths(const std::optional<std::string>& modelName) {
    return modelValue(modelName, kQzModelHelpPathKey, asDictionary);
}

bool modelIsTPSBased(const std::optional<std::string>& modelName) {
    const Dictionary* settings = modelSettings(modelName);
    const Value* v = settings ? settings->find(kQzModelIsTPSBasedKey) : nullptr;
    return v && v->isBool() && v->toBool();
}

bool modelCanStorePhotoLink(const std::optional<std::string>& modelName) {
    const Dictionary* settings = modelSettings(modelName);
    const Value* v = settings ? settings->find(kQzModelCanStorePhotoLinkKey) : nullptr;
    return v && v->isBool() && v->toBool();
}

std::set<std::string> modelsWithHostScanEvents() {
    std::set<std::string> models;
    for (const auto& [model, settings] : loadedModelSettings()) {
        const Array* details = settings.dictionary() ? field(*settings.dictionary(), kQzModelEventDetailsKey).array() : nullptr;
        if (!details) continue;
        for (const Value& element : *details) {
            const std::string id = eventIDOf(element);
            if (id != kScanEvent && id != kFilmScanEvent) continue;
            if (element.isString()) {
                models.insert(model);
            } else {
                const Dictionary* handlers = field(*element.dictionary(), kQzEventInfoPluginPathKey).dictionary();
                if (handlers && field(*handlers, "2").stringOr() == "DMSTMScanEventHandler") models.insert(model);
            }
            break;  // the first scan event decides
        }
    }
    return models;
}

std::set<std::string> modelsWithImageUnloadEvents() { return modelsWithEvent(kImageUnloadEvent); }
std::set<std::string> modelsWithHelpEvents() { return modelsWithEvent(kHelpEvent); }

std::optional<std::string> primaryIPv4Address() { return platform::system::Network::primaryIPv4Address(); }

std::string parsedString(std::string_view text) {
    std::string out(text);
    if (out.empty() || out.front() != '<') return out;
    out.erase(std::remove(out.begin(), out.end(), '<'), out.end());
    if (!out.empty() && out.back() == '>') out.erase(std::remove(out.begin(), out.end(), '>'), out.end());
    return out;
}

Dictionary parsedDictionary(const Dictionary& dictionary) {
    Dictionary out;
    for (const auto& [key, value] : dictionary) {
        if (const std::string* s = value.string())
            out.set(key, parsedString(*s));
        else
            out.set(key, value);
    }
    return out;
}
