// Scan destinations for the front panel, from the user's scan tasks and the workflow manager.
#include "agent/actions/CHDeviceScanDestinationInterface.h"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include "monitoring-common/QzModelSettings.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/HostNames.h"
#include "platform/system/Network.h"

using platform::Array;
using platform::Dictionary;
using platform::Error;
using platform::Value;
namespace fs = std::filesystem;

namespace {

// Only whether this path exists matters: it moves listing and both kinds of execution from the
// workflow manager to the legacy proxy.
constexpr std::string_view kLegacyScanApplication = "/Applications/Velstrand/Device Utilities/Qz Scan Destinations.app";

// A class already registered, by the program or an earlier load, is used as it is, and the bundle
// is opened only when the name is unknown. A bundle that cannot be opened is no error here; the
// registry is still asked, and callers must check the result for null.
template <class T>
std::shared_ptr<T> makeByPlainName(std::string_view className, const std::string& bundleName) {
    auto& registry = platform::ClassRegistry::shared();
    if (!registry.classNamed(className)) {
        if (auto bundle = platform::Bundle::open(platform::paths::bundles() + "/" + bundleName + ".bundle")) bundle->load();
    }
    return registry.make<T>(className);
}

// A missing key and a value of another type both read as none, so callers need no type check of
// their own on preference or device data.
std::optional<std::string> stringIn(const Dictionary& d, std::string_view key) {
    const Value* v = d.find(key);
    if (!v || !v->string()) return std::nullopt;
    return *v->string();
}

// The scan task preferences are keyed by device URI, and the stored spelling may differ in case
// from the device's. The URI is therefore mapped to the stored key before the lookup.
std::optional<Dictionary> tasksOf(const Dictionary& device) {
    const auto uri = stringIn(device, "Device URI");
    if (!uri) return std::nullopt;
    platform::UserDefaults tasks{std::string(kCHScanTasksDomain)};
    return tasks.dictionaryForKey(CHDeviceScanDestinationInterface::getCaseInsensitiveURIFor(*uri));
}

// Null or a value that is no array gives an empty list, and elements that are not strings are
// dropped while the others keep their order.
std::vector<std::string> stringsOf(const Value* v) {
    std::vector<std::string> out;
    if (v && v->array()) {
        for (const Value& e : *v->array()) {
            if (e.string()) out.push_back(*e.string());
        }
    }
    return out;
}

// The code is 0 for every such error, so callers must test whether an error is present, not
// whether its code is nonzero.
Error scanModuleError(Dictionary info = {}) { return Error(std::string(kCHScanModuleErrorDomain), 0, std::move(info)); }

// Folds ASCII letters only, so the result does not depend on the locale and the bytes of UTF-8
// sequences stay as they are.
std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

}  // namespace

// The first call decides for the whole process: a failed lookup is kept as null and not tried
// again, so every caller checks for null. The holder is allocated and never deleted, which keeps
// the manager usable while other statics are destroyed at exit.
std::shared_ptr<QzWorkflowManagerInterface> CHDeviceScanDestinationInterface::workflowManager() {
    static std::once_flag once;
    static std::shared_ptr<QzWorkflowManagerInterface>* manager = nullptr;
    std::call_once(once, [] {
        manager = new std::shared_ptr<QzWorkflowManagerInterface>(
            makeByPlainName<QzWorkflowManagerInterface>("QzWorkflowManager", "QzWorkflowsManager"));
    });
    return *manager;
}

bool CHDeviceScanDestinationInterface::isLegacyScanInstalled() {
    struct stat st {};
    return ::stat(std::string(kLegacyScanApplication).c_str(), &st) == 0;
}

std::string CHDeviceScanDestinationInterface::getCaseInsensitiveURIFor(const std::string& uri) {
    platform::UserDefaults tasks{std::string(kCHScanTasksDomain)};
    tasks.synchronize();
    const Dictionary all = tasks.dictionaryRepresentation();
    if (all.contains(uri)) return uri;
    const std::string wanted = lower(uri);
    for (const auto& [key, value] : all) {
        if (lower(key) == wanted) return key;
    }
    return uri;
}

std::string CHDeviceScanDestinationInterface::scanOptionPreferencePath() {
    return platform::paths::userPreferencesFile(kCHScanTasksDomain);
}

bool CHDeviceScanDestinationInterface::supportsPhotoLink(const Dictionary& device) {
    return modelCanStorePhotoLink(stringIn(device, "Model Name"));
}

// A missing or non-numeric type gives 0, which getWorkflowsForDevice treats like every value other
// than 2: not a network connection.
std::int64_t CHDeviceScanDestinationInterface::getConnectionType(const Dictionary& device) {
    const Value* v = device.find("Connection Type");
    return v && v->isNumber() ? v->toInt() : 0;
}

std::optional<std::string> CHDeviceScanDestinationInterface::hostIPAddress() {
    return platform::system::Network::primaryIPv4Address();
}

// The characters in avoid are removed first, so they do not count towards the limit. They are
// compared byte by byte, so avoid should hold ASCII only.
std::string CHDeviceScanDestinationInterface::trimString(const std::string& text, std::size_t characters,
                                                         const std::string& avoid) {
    std::string out = text;
    if (!avoid.empty()) {
        std::string kept;
        for (char c : out) {
            if (avoid.find(c) == std::string::npos) kept += c;
        }
        out = kept;
    }
    // Cut at a character boundary, never inside a UTF-8 sequence.
    std::size_t count = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted. For "é1" with a
        // limit of 1, the two bytes of "é" count once, and the cut falls at index 2, where "1"
        // begins.
        if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80) {
            if (count == characters) return out.substr(0, i);
            ++count;
        }
    }
    return out;
}

// An empty array answers none, just like a missing one, so callers fall back to the available
// workflows. An array without strings is not empty and still counts as an enabled list.
std::optional<Array> CHDeviceScanDestinationInterface::getEnabledWorkflowsForDevice(const Dictionary& device) {
    const auto tasks = tasksOf(device);
    const Value* enabled = tasks ? tasks->find("Enabled Tasks") : nullptr;
    if (!enabled || !enabled->array() || enabled->array()->empty()) return std::nullopt;
    return *enabled->array();
}

std::optional<std::string> CHDeviceScanDestinationInterface::getDefaultScanTaskIDForDevice(const Dictionary& device) {
    const auto tasks = tasksOf(device);
    return tasks ? stringIn(*tasks, "Default Scan Task") : std::nullopt;
}

std::vector<std::string> CHDeviceScanDestinationInterface::retrieveValidWorkflowsFrom(
    const std::vector<std::string>& identifiers) {
    std::vector<std::string> valid;
    auto manager = workflowManager();
    if (!manager) return valid;
    const std::string home = platform::paths::home();
    for (const std::string& id : identifiers) {
        auto w = manager->workflowWithID(id);
        if (!w || !w->canBeExecuted() || !w->isValidDestination() || !w->isAutomatorWorkflow()) continue;
        const fs::path path(w->path());
        // The workflow must lie directly in a folder named "Shortcuts", and its path must contain
        // the home path: "Shortcuts/Scan.workflow" below home passes,
        // "Shortcuts/Old/Scan.workflow" does not.
        if (w->path().find(home) == std::string::npos || path.parent_path().filename() != "Shortcuts") continue;
        valid.push_back(id);
    }
    return valid;
}

// The manager's own list is used only when the preferences hold no available task strings. Both
// sources pass through the same filter, so stored IDs whose workflows are gone drop out.
std::vector<std::string> CHDeviceScanDestinationInterface::getAllAvailableWorkflowsForDevice(const Dictionary& device) {
    const auto tasks = tasksOf(device);
    std::vector<std::string> ids = stringsOf(tasks ? tasks->find("Available Tasks") : nullptr);
    if (ids.empty()) {
        if (auto manager = workflowManager()) {
            for (const auto& w : manager->workflowsOfType(1, 2)) {
                if (w) ids.push_back(w->workflowID());
            }
        }
    }
    return retrieveValidWorkflowsFrom(ids);
}

std::optional<std::vector<std::string>> CHDeviceScanDestinationInterface::getWorkflowsForDevice(const Dictionary& device) {
    if (isLegacyScanInstalled()) {
        auto proxy = makeByPlainName<QzScanDestinationsProxyInterface>("QzScanDestinationsProxy", "QzScanDestinationsProxy");
        auto links = proxy ? proxy->getAllScanLinks() : std::nullopt;
        if (!links) return std::nullopt;
        std::vector<std::string> out;
        for (const Value& l : *links) {
            if (l.string()) out.push_back(*l.string());
        }
        return out;
    }
    const bool photo = supportsPhotoLink(device);
    const bool network = getConnectionType(device) == 2;
    const std::string host = platform::system::HostNames::localHostName();
    std::vector<std::string> ids;
    // Remembers which source filled ids, because the workflow's own default flag counts only for
    // the fallback list.
    bool enabledList = true;
    if (auto enabled = getEnabledWorkflowsForDevice(device)) {
        for (const Value& e : *enabled) {
            if (e.string()) ids.push_back(*e.string());
        }
    } else {
        ids = getAllAvailableWorkflowsForDevice(device);
        enabledList = false;
    }
    std::vector<std::string> strings;
    // A photo-link device gets a single fixed entry below, so building the workflow entries would
    // be wasted work.
    if (!ids.empty() && !photo) {
        const auto defaultTask = getDefaultScanTaskIDForDevice(device);
        const std::string address = hostIPAddress().value_or("");
        auto manager = workflowManager();
        for (const std::string& id : ids) {
            auto w = manager ? manager->workflowWithID(id) : nullptr;
            // Enabled IDs have not been through retrieveValidWorkflowsFrom. Here they only need to
            // be known to the manager; whether they can run is checked in runWorkflow.
            if (!w) continue;
            const std::string display = trimString(w->displayName(), 35);
            // Over USB, workflow "wf1" named "Scan" on host "desk" becomes
            // "TYPE=<SCAN>;DISPLAY=<Scan>;LINK_ID=<wf1>;HOST=desk;I/O=2;". A network device also
            // gets this computer's address, which is empty when none is found, and I/O=3.
            std::string s = network ? "TYPE=<SCAN>;DISPLAY=<" + display + ">;NETADDR=<" + address + ">;LINK_ID=<" + id +
                                          ">;HOST=" + host + ";I/O=3;"
                                    : "TYPE=<SCAN>;DISPLAY=<" + display + ">;LINK_ID=<" + id + ">;HOST=" + host + ";I/O=2;";
            if ((defaultTask && *defaultTask == id) || (!enabledList && w->isDefaultScanTask())) s += "DEF;";
            strings.push_back(s);
        }
    }
    // LINK_ID 0 names no workflow; runWorkflow replaces it with a real one when the panel sends it
    // back.
    if (photo) {
        return std::vector<std::string>{"DISPLAY=<Photo Upload>;LINK_ID=<0>;HOST=" + host + (network ? ";I/O=3;" : ";I/O=2;")};
    }
    if (strings.empty()) return std::nullopt;
    return strings;
}

namespace {

// A missing device URI or an empty link ID answers none, the same as a started workflow, so none
// does not prove that anything ran. linkID is taken by value because "0" is replaced below.
std::optional<Error> runWorkflow(std::string linkID, const Dictionary& device) {
    const auto uri = stringIn(device, "Device URI");
    if (!uri || linkID.empty()) return std::nullopt;
    auto manager = CHDeviceScanDestinationInterface::workflowManager();
    if (linkID == "0") {
        // Cleared so that an empty ID afterwards means no candidate was found. The first enabled
        // task is taken; without an enabled list, the first available workflow flagged as default,
        // else the first available one.
        linkID.clear();
        if (auto enabled = CHDeviceScanDestinationInterface::getEnabledWorkflowsForDevice(device)) {
            if (!enabled->empty() && enabled->at(0).string()) linkID = *enabled->at(0).string();
        } else {
            const auto available = CHDeviceScanDestinationInterface::getAllAvailableWorkflowsForDevice(device);
            for (const std::string& id : available) {
                auto w = manager ? manager->workflowWithID(id) : nullptr;
                if (w && w->isDefaultScanTask()) {
                    linkID = id;
                    break;
                }
            }
            if (linkID.empty() && !available.empty()) linkID = available.front();
        }
        if (linkID.empty()) return scanModuleError();
    }
    auto w = manager ? manager->workflowWithID(linkID) : nullptr;
    if (!w) return scanModuleError();
    // Device URI and scan mode must be set before executeWithFiles, which receives neither.
    w->setDeviceURI(*uri);
    const Value* options = device.find("Scan Options Parameters");
    if (options && options->dictionary()) {
        // "MONO" selects mode 2 and every other string mode 1; without a CHROMA string the
        // workflow keeps its current mode.
        if (auto chroma = stringIn(*options->dictionary(), "CHROMA")) w->setScanMode(*chroma == "MONO" ? 2 : 1);
    }
    if (w->canBeExecuted() && w->isAutomatorWorkflow() && w->isValidDestination()) {
        w->executeWithFiles(Value());
        return std::nullopt;
    }
    // The display name tells this refusal apart from an unknown workflow, whose error carries no
    // information.
    return scanModuleError(Dictionary{{"EXEC_SCAN_ERR_PARAMETER", w->displayName()}});
}

std::optional<Error> proxyAnswer(const std::optional<Value>& answer) {
    // The proxy's answer passes unchanged; an error dictionary becomes the error it describes.
    if (!answer || !answer->dictionary()) return std::nullopt;
    const Dictionary& d = *answer->dictionary();
    const Value* domain = d.find("domain");
    const Value* code = d.find("code");
    // Only a dictionary with a string domain and a numeric code counts as an error; userInfo may
    // be missing and is then empty. Every other answer reads as none.
    if (!domain || !domain->string() || !code || !code->isNumber()) return std::nullopt;
    const Value* info = d.find("userInfo");
    return Error(*domain->string(), code->toInt(), info && info->dictionary() ? *info->dictionary() : Dictionary{});
}

}  // namespace

std::optional<Error> CHDeviceScanDestinationInterface::executeWorkflow(const std::string& linkID, const Dictionary& device) {
    if (isLegacyScanInstalled()) {
        auto proxy = makeByPlainName<QzScanDestinationsProxyInterface>("QzScanDestinationsProxy", "QzScanDestinationsProxy");
        return proxy ? proxyAnswer(proxy->executeTaskWithLinkID(linkID, device)) : std::nullopt;
    }
    return runWorkflow(linkID, device);
}

// Without the legacy application, only the stored film task is run. There is no fallback to the
// ordinary scan tasks, so a device without one answers none and starts nothing.
std::optional<Error> CHDeviceScanDestinationInterface::executeFilmWorkflowForDevice(const Dictionary& device) {
    if (isLegacyScanInstalled()) {
        auto proxy = makeByPlainName<QzScanDestinationsProxyInterface>("QzScanDestinationsProxy", "QzScanDestinationsProxy");
        return proxy ? proxyAnswer(proxy->executeFilmTaskForDevice(device)) : std::nullopt;
    }
    const auto tasks = tasksOf(device);
    const auto film = tasks ? stringIn(*tasks, "Default Scan Film Task") : std::nullopt;
    if (!film) return std::nullopt;
    return runWorkflow(*film, device);
}

std::optional<std::string> SSMUtils::findSystemFolderType(unsigned folderType, int domain) {
    // Packs the four characters into one number, first character highest, giving 0x70726566.
    constexpr unsigned kPreferencesFolderType = ('p' << 24) | ('r' << 16) | ('e' << 8) | 'f';
    if (folderType == kPreferencesFolderType && domain == kUserDomain) return platform::paths::userPreferences();
    return std::nullopt;
}
