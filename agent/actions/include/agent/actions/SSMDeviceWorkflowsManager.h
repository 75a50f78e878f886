// SSMDeviceWorkflowsManager: a device's own copy of the scan application's workflows, and the
// scan events of its front panel that run one of them.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

inline constexpr std::string_view kSSMErrorDomain = "SSMErrorDomain";
inline constexpr std::string_view kSSMErrorTitleKey = "SSMErrorTitle";
inline constexpr std::string_view kSSMErrorDescKey = "SSMErrorDesc";
inline constexpr std::string_view kSSMScanEventChangedNotification = "SSMScanEventChanged";

// Contract:
// - Made and used on the caller's thread. Making a manager switches the shared scan
//   information to its model's record (when the model has one).
// - The device's folder is <Application Support>/Velstrand/ScanShortcuts/<model>#<serial>,
//   the name with "/" and NUL dropped and without leading dots, so neither part can lead
//   the folder elsewhere.
class SSMDeviceWorkflowsManager {
public:
    // None (error code 3) when any of the four is missing; a copy failure is reported through
    // error while the manager is still answered.
    [[nodiscard]] static std::unique_ptr<SSMDeviceWorkflowsManager> create(
        const std::optional<std::string>& deviceURI, const std::optional<std::string>& modelName,
        const std::optional<std::string>& serialNumber, const std::optional<std::string>& connectionType,
        platform::Error* error = nullptr);

    std::optional<platform::Error> executeScanEventWithProperties(const platform::Dictionary& properties);
    static bool isSSMSupportedDevice(const std::string& modelName);
    std::optional<platform::Error> copyWorkflows();
    static bool createDirectory(const std::string& path, platform::Error* error = nullptr);

    const std::string& deviceURI() const { return deviceURI_; }
    const std::string& modelName() const { return modelName_; }
    const std::string& serialNumber() const { return serialNumber_; }
    const std::string& connectionType() const { return connectionType_; }
    const std::string& copiedWorkflowsPath() const { return copiedWorkflowsPath_; }

    // The device folder's name for model and serial number; "" when nothing is left.
    static std::string deviceFolderName(const std::string& modelName, const std::string& serialNumber);
    // The workflow sources, first the scan application's (tests point them elsewhere).
    static void setWorkflowSourceFolders(std::string scanApplication, std::string imageCapture);
    // The agent's localisation tables ("Localizable", "ScanShortcuts").
    static void setLocalizationFolder(std::string resources);

private:
    SSMDeviceWorkflowsManager() = default;
    std::string deviceURI_, modelName_, serialNumber_, connectionType_, copiedWorkflowsPath_;
};
