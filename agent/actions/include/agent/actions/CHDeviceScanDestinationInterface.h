// CHDeviceScanDestinationInterface: the scan destinations a device's front panel lists, made
// from the user's scan tasks and the workflow manager, and running the one chosen there.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

inline constexpr std::string_view kCHScanModuleErrorDomain = "kCHScanModuleErrorDomain";
inline constexpr std::string_view kCHScanTasksDomain = "com.orvane.devices.scantasks";

// A workflow of the workflow manager.
class QzWorkflow : public platform::Object {
public:
    virtual std::string workflowID() = 0;
    virtual std::string displayName() = 0;
    virtual std::string path() = 0;
    virtual bool canBeExecuted() = 0;
    virtual bool isAutomatorWorkflow() = 0;
    virtual bool isValidDestination() = 0;
    virtual bool isDefaultScanTask() = 0;
    virtual void setDeviceURI(const std::string& uri) = 0;
    virtual void setScanMode(int mode) = 0;  // 1 colour, 2 black and white
    virtual std::optional<platform::Error> executeWithFiles(const platform::Value& files) = 0;
};

// The workflow manager: class "QzWorkflowManager", from the program or the bundle
// "QzWorkflowsManager" in the installed bundles folder (loaded by that plain name).
class QzWorkflowManagerInterface : public platform::Object {
public:
    virtual std::shared_ptr<QzWorkflow> workflowWithID(const std::string& workflowID) = 0;
    virtual std::vector<std::shared_ptr<QzWorkflow>> workflowsOfType(int type, int domain) = 0;
};

// The legacy scan-destinations proxy: class "QzScanDestinationsProxy" of the bundle of that name.
class QzScanDestinationsProxyInterface : public platform::Object {
public:
    virtual std::optional<platform::Array> getAllScanLinks() = 0;
    virtual std::optional<platform::Value> executeTaskWithLinkID(const std::string& linkID,
                                                                 const platform::Dictionary& device) = 0;
    virtual std::optional<platform::Value> executeFilmTaskForDevice(const platform::Dictionary& device) = 0;
};

// Contract: class operations on the caller's thread; the workflow manager is looked up once
// per process. Missing records, URIs or preference entries answer nothing.
class CHDeviceScanDestinationInterface {
public:
    CHDeviceScanDestinationInterface() = delete;

    static std::optional<std::vector<std::string>> getWorkflowsForDevice(const platform::Dictionary& device);
    static std::optional<platform::Error> executeWorkflow(const std::string& linkID, const platform::Dictionary& device);
    static std::optional<platform::Error> executeFilmWorkflowForDevice(const platform::Dictionary& device);

    static std::optional<platform::Array> getEnabledWorkflowsForDevice(const platform::Dictionary& device);
    static std::vector<std::string> getAllAvailableWorkflowsForDevice(const platform::Dictionary& device);
    static std::optional<std::string> getDefaultScanTaskIDForDevice(const platform::Dictionary& device);
    static std::vector<std::string> retrieveValidWorkflowsFrom(const std::vector<std::string>& identifiers);
    static std::string getCaseInsensitiveURIFor(const std::string& uri);
    static std::string scanOptionPreferencePath();
    static bool supportsPhotoLink(const platform::Dictionary& device);
    static std::int64_t getConnectionType(const platform::Dictionary& device);
    static bool isLegacyScanInstalled();
    static std::optional<std::string> hostIPAddress();
    static std::string trimString(const std::string& text, std::size_t characters, const std::string& avoid = {});
    static std::shared_ptr<QzWorkflowManagerInterface> workflowManager();
};

// SSMUtils: system folders.
class SSMUtils {
public:
    // 'pref' in the user domain (kUserDomain) is the user's Preferences folder; others: none.
    static constexpr int kUserDomain = -32763;
    static std::optional<std::string> findSystemFolderType(unsigned folderType, int domain);
};
