// SSFInterfaceObject: the per-model scan-shortcut information (the agent's enciphered
// resource "ScanShortcutsInformation.eplist") and the workflow-name map.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

// Contract:
// - One shared object per process, never destroyed. Both resources are read once per
//   process on first use (concurrent first uses read once) and kept read-only.
// - The enciphered resource is size-checked before it is deciphered (at most
//   kQzEPListMaxSize bytes, more than its 16-byte header) and must hold a dictionary of
//   dictionaries; anything else means no model has scan shortcuts. Values of the wrong
//   type read as absent, so a malformed record never crashes a lookup.
// - The current record (scanShortcutsInfoDic) is guarded by a lock; any thread.
class SSFInterfaceObject {
public:
    static SSFInterfaceObject& sharedSSFInterfaceObject();
    // The model's record or none.
    static std::optional<platform::Dictionary> scanShortcutsInformationForModelName(const std::string& modelName);
    // Where both resources are read from (default: the agent's resources); before first use.
    static void setResourceFolder(std::string folder);

    std::optional<platform::Dictionary> scanShortcutsInfoDic() const;
    // Setting none is ignored.
    void setScanShortcutsInfoDic(const std::optional<platform::Dictionary>& record);

    std::optional<std::vector<std::string>> shortcutGroups() const;
    std::optional<platform::Array> scanIDsForGroup(const std::string& label) const;
    std::optional<std::string> workflowIDForScanID(const std::string& scanID) const;
    std::optional<std::string> workflowNameForScanID(const std::string& scanID) const;
    bool shouldOverrideOutputType() const;
    std::optional<platform::Value> outputTypeForScanID(const std::string& scanID) const;

    SSFInterfaceObject(const SSFInterfaceObject&) = delete;
    SSFInterfaceObject& operator=(const SSFInterfaceObject&) = delete;

private:
    SSFInterfaceObject() = default;
};

// The whole deciphered information of a resource's bytes: a dictionary whose values are all
// dictionaries, or none (too short, too long, undecipherable, not that shape).
std::optional<platform::Dictionary> SSFReadScanShortcutsInformation(const platform::Data& resource);
