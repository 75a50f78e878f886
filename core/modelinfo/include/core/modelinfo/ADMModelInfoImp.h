// ADMModelInfoImp: the model information of one model name.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <map>
#include <mutex>

#include "core/modelinfo/ADMModelInfo.h"
#include "platform/foundation/NotificationCenter.h"

class ADMModelInfoHandler;

// Contract:
// - Documents are looked up by the normalised name: in the core table
//   ModelName/<name>, FamilyName/<family>, ModelName/Default; in another table
//   <name>, Default, ModelName/<name>, ModelName/Default. The first key with a
//   tree wins and its handler is kept per table until the object goes or the
//   table is registered anew (kDMModelInfoTableLocationDidChangeNotification).
// - Thread-safe: one recursive lock over the caches, held while documents are
//   looked up and parsed. Answers are read-only trees.
class ADMModelInfoImp final : public ADMCoreModelInfo, public std::enable_shared_from_this<ADMModelInfoImp> {
public:
    // Empty for an empty name.
    [[nodiscard]] static std::shared_ptr<ADMModelInfoImp> modelInfoWithModelName(const std::string& modelName);
    ~ADMModelInfoImp() override;
    ADMModelInfoImp(const ADMModelInfoImp&) = delete;
    ADMModelInfoImp& operator=(const ADMModelInfoImp&) = delete;

    // "Qz Tovra 3000 (USB)" and "orvane QX90_BT" become "Tovra 3000" and "QX90".
    static std::string normalizeModelName(const std::string& name);

    const std::string& modelName() const override { return modelName_; }
    std::optional<std::string> vendorName() override { return informationText("VendorName"); }
    std::optional<std::string> familyName() override { return informationText("Family"); }
    std::optional<std::string> pathToIcon() override { return informationText("IconPath"); }
    std::optional<std::string> utilityName() override { return informationText("UtilityName"); }
    std::optional<std::string> utilitySignature() override { return informationText("UtilitySignature"); }
    std::optional<std::string> modelCodeName() override { return informationText("ModelCodeName"); }
    std::optional<std::string> modelId() override { return informationText("ModelId"); }
    ADMInfoList infoForPath(const std::string& path, const std::string& table) override;
    platform::Value valueForInfoPath(const std::string& path, const std::string& table) override;

    std::shared_ptr<ADMFunctionalInfo> functionalInfo(const std::string& name,
                                                      const std::string& connectionType) override;
    std::optional<std::vector<std::string>> availableFunctionalInterfacesForServiceName(
        const std::string& deviceClass) override;
    std::optional<std::vector<std::string>> availableProtocolsForFunctionalInterface(
        const std::string& interfaceName) override;
    std::shared_ptr<ADMTransportInfo> transportInfo() override;

    // The root of the model's document in table (kKPWTableName: the core table).
    std::shared_ptr<ADMInfo> infoFromTable(const std::string& table);
    // The "Information" element of the core document.
    std::shared_ptr<ADMInfo> information();
    // The "FunctionalInterface" element for "<device class>.<interface>".
    std::shared_ptr<ADMInfo> functionalInterfaceInfoWithName(const std::string& name);

    void tableLocationDidChange(const platform::Notification& notification);
    void invalidateModelInfoCache();

private:
    explicit ADMModelInfoImp(std::string modelName) : modelName_(std::move(modelName)) {}
    std::optional<std::string> informationText(const char* key);

    const std::string modelName_;
    std::recursive_mutex lock_;  // guards the caches and information_
    std::map<std::string, std::shared_ptr<ADMModelInfoHandler>> modelInfoCache_;
    std::map<std::string, std::map<std::string, std::shared_ptr<ADMFunctionalInfo>>> functionalInfoCache_;
    std::shared_ptr<ADMInfo> information_;
    platform::NotificationCenter::Observer tableObserver_;
};

DM_EXPORT_END
