// ADMModelInfo and ADMCoreModelInfo: what Core knows about one printer model.
#pragma once

#include "core/foundation/DMExport.h"
// Abstract interfaces through which callers read a printer model's descriptive texts, look up
// entries by path in a named table, and reach its functional and transport sections.
// ADMModelInfoImp implements both levels, finding documents by normalised model name and keeping
// their handlers per table.
DM_EXPORT_BEGIN

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/modelinfo/ADMInfo.h"

class ADMFunctionalInfo;
// Both types appear here only inside shared_ptr, so declarations suffice; code that uses the
// objects needs their full headers.
class ADMTransportInfo;

class ADMModelInfo {
public:
    virtual ~ADMModelInfo() = default;
    // The reference points into the object in ADMModelInfoImp, so it must not outlive it.
    virtual const std::string& modelName() const = 0;
    // Not const, like the getters below: ADMModelInfoImp answers from the core document's
    // "Information" element, which it caches under its lock.
    virtual std::optional<std::string> vendorName() = 0;
    virtual std::optional<std::string> familyName() = 0;
    virtual std::optional<std::string> pathToIcon() = 0;
    virtual std::optional<std::string> utilityName() = 0;
    virtual std::optional<std::string> utilitySignature() = 0;
    virtual std::optional<std::string> modelCodeName() = 0;
    virtual std::optional<std::string> modelId() = 0;
    // infoForPath() of the table's root; empty for XML roots.
    virtual ADMInfoList infoForPath(const std::string& path, const std::string& table) = 0;
    virtual platform::Value valueForInfoPath(const std::string& path, const std::string& table) = 0;
};

class ADMCoreModelInfo : public ADMModelInfo {
public:
    // name is "<device class>.<interface>"; connectionType such as "USB".
    virtual std::shared_ptr<ADMFunctionalInfo> functionalInfo(const std::string& name,
                                                              const std::string& connectionType) = 0;
    virtual std::optional<std::vector<std::string>> availableFunctionalInterfacesForServiceName(
        const std::string& deviceClass) = 0;
    virtual std::optional<std::vector<std::string>> availableProtocolsForFunctionalInterface(
        const std::string& interfaceName) = 0;
    virtual std::shared_ptr<ADMTransportInfo> transportInfo() = 0;
};

DM_EXPORT_END
