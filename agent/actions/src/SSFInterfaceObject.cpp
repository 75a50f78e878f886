// The scan-shortcut information: deciphered once, shape-checked, looked up by model.
#include "agent/actions/SSFInterfaceObject.h"

#include <fstream>
#include <iterator>
#include <mutex>

#include "monitoring-common/QzEPList.h"
#include "monitoring-common/QzModelSettings.h"
#include "platform/foundation/PropertyList.h"

using platform::Array;
using platform::Data;
using platform::Dictionary;
using platform::Value;

namespace {

std::mutex gLock;  // guards gFolder, gCurrent
// Empty until setResourceFolder gives it a path; while it is empty the model settings' folder is
// used instead.
std::string gFolder;
// The record last handed to setScanShortcutsInfoDic. It is process-wide state, so the lookups by
// scan ID answer for whichever model was set last.
std::optional<Dictionary> gCurrent;

std::string resourceFolder() {
    std::lock_guard lock(gLock);
    return gFolder.empty() ? modelSettingsResourceFolder() : gFolder;
}

// Opening at the end lets tellg report the size, so the limit is checked before memory is
// allocated. A failed tellg gives -1, which becomes a huge unsigned size and is refused by the
// same test. An empty file is a valid result: empty data, not nullopt.
std::optional<Data> readFile(const std::string& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const auto size = static_cast<std::size_t>(in.tellg());
    if (size > limit) return std::nullopt;
    in.seekg(0);
    Data bytes(size);
    if (size && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) return std::nullopt;
    return bytes;
}

const Dictionary& information() {
    // The static is filled once, at the first call, even with several threads. A folder set after
    // that has no effect here. The dictionary is never deleted, so references to it hold until the
    // process ends.
    static const Dictionary* info = [] {
        auto* d = new Dictionary;
        if (auto bytes = readFile(resourceFolder() + "/ScanShortcutsInformation.eplist", kQzEPListMaxSize)) {
            // If the file is missing, too large or malformed, the dictionary stays empty and is
            // kept that way, so every model then looks unknown.
            if (auto read = SSFReadScanShortcutsInformation(*bytes)) *d = std::move(*read);
        }
        return d;
    }();
    return *info;
}

const Dictionary& workflowNames() {
    static const Dictionary* names = [] {
        auto* d = new Dictionary;
        if (auto bytes = readFile(resourceFolder() + "/WorkflowIDToWorkflowNameMap.plist", 1u << 20)) {
            auto v = platform::PropertyList::read(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
            if (v && v->dictionary()) {
                for (const auto& [key, value] : *v->dictionary()) {
                    // Entries whose value is not text are dropped one by one; the rest of the map
                    // stays usable.
                    if (value.string()) d->set(key, value);
                }
            }
        }
        return d;
    }();
    return *names;
}

const Dictionary* dictionaryIn(const Dictionary& d, std::string_view key) {
    // A missing key and a value of another type both give null. The pointer leads into d and must
    // not outlive it.
    const Value* v = d.find(key);
    return v ? v->dictionary() : nullptr;
}

}  // namespace

std::optional<Dictionary> SSFReadScanShortcutsInformation(const Data& resource) {
    // 16 bytes are refused and 17 go on to the reader; the upper bound equals the limit used when
    // the file is read.
    if (resource.size() <= 16 || resource.size() > kQzEPListMaxSize) return std::nullopt;
    auto plain = QzReadEPList(resource);
    if (!plain) return std::nullopt;
    for (const auto& [model, record] : *plain) {
        // One record that is not a dictionary rejects the whole resource, not just that model.
        if (!record.dictionary()) return std::nullopt;
    }
    return plain;
}

SSFInterfaceObject& SSFInterfaceObject::sharedSSFInterfaceObject() {
    static SSFInterfaceObject* shared = new SSFInterfaceObject;
    return *shared;
}

void SSFInterfaceObject::setResourceFolder(std::string folder) {
    std::lock_guard lock(gLock);
    gFolder = std::move(folder);
}

std::optional<Dictionary> SSFInterfaceObject::scanShortcutsInformationForModelName(const std::string& modelName) {
    const Dictionary* record = dictionaryIn(information(), modelName);
    if (!record) return std::nullopt;
    return *record;
}

std::optional<Dictionary> SSFInterfaceObject::scanShortcutsInfoDic() const {
    std::lock_guard lock(gLock);
    // A copy leaves the lock, so callers can keep pointers into their own copy while another
    // thread sets a new record.
    return gCurrent;
}

void SSFInterfaceObject::setScanShortcutsInfoDic(const std::optional<Dictionary>& record) {
    // An empty record is ignored and the earlier one stays current.
    if (!record) return;
    std::lock_guard lock(gLock);
    gCurrent = record;
}

std::optional<std::vector<std::string>> SSFInterfaceObject::shortcutGroups() const {
    // This local copy must live as long as the groups pointer, which leads into it.
    const auto record = scanShortcutsInfoDic();
    const Value* groups = record ? record->find("ScanShortcuts") : nullptr;
    // No groups at all gives nullopt, while groups without a text label give an empty list.
    if (!groups || !groups->array() || groups->array()->empty()) return std::nullopt;
    std::vector<std::string> labels;
    for (const Value& g : *groups->array()) {
        const Value* label = g.dictionary() ? g.dictionary()->find("Label") : nullptr;
        if (label && label->string()) labels.push_back(*label->string());
    }
    return labels;
}

std::optional<Array> SSFInterfaceObject::scanIDsForGroup(const std::string& label) const {
    const auto record = scanShortcutsInfoDic();
    const Value* groups = record ? record->find("ScanShortcuts") : nullptr;
    if (!groups || !groups->array()) return std::nullopt;
    for (const Value& g : *groups->array()) {
        const Dictionary* group = g.dictionary();
        const Value* l = group ? group->find("Label") : nullptr;
        // The first group with this label decides. If its IDs are missing or not an array the
        // answer is nullopt, and a later group with the same label is not tried.
        if (l && l->string() && *l->string() == label) {
            const Value* ids = group->find("ScanShortcutIDs");
            if (ids && ids->array()) return *ids->array();
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::string> SSFInterfaceObject::workflowIDForScanID(const std::string& scanID) const {
    const auto record = scanShortcutsInfoDic();
    const Dictionary* map = record ? dictionaryIn(*record, "ScanIDToWorkflowIDMapper") : nullptr;
    const Value* id = map ? map->find(scanID) : nullptr;
    if (!id || !id->string()) return std::nullopt;
    return *id->string();
}

std::optional<std::string> SSFInterfaceObject::workflowNameForScanID(const std::string& scanID) const {
    // Two steps: the current record turns the scan ID into a workflow ID, then the name map turns
    // that into a name. A gap in either gives nullopt.
    const auto id = workflowIDForScanID(scanID);
    const Value* name = id ? workflowNames().find(*id) : nullptr;
    if (!name || !name->string()) return std::nullopt;
    return *name->string();
}

bool SSFInterfaceObject::shouldOverrideOutputType() const {
    const auto record = scanShortcutsInfoDic();
    // Tests just that the key is there, whatever its type, so outputTypeForScanID may still return
    // nothing for a given scan ID.
    return record && record->contains("ScanIDToImageTypeMapper");
}

std::optional<Value> SSFInterfaceObject::outputTypeForScanID(const std::string& scanID) const {
    const auto record = scanShortcutsInfoDic();
    const Dictionary* map = record ? dictionaryIn(*record, "ScanIDToImageTypeMapper") : nullptr;
    const Value* type = map ? map->find(scanID) : nullptr;
    if (!type) return std::nullopt;
    return *type;
}
