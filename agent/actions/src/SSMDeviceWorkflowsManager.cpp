// A device's workflow folder: filled from the scan application's workflows, and the scan
// events that run one of them.
#include "agent/actions/SSMDeviceWorkflowsManager.h"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <set>

#include "agent/actions/QzScanWorkflow.h"
#include "agent/actions/SSFInterfaceObject.h"
#include "device-model/DMConstants.h"
#include "monitoring-common/QzModelSettings.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/StringTable.h"
#include "platform/ipc/DistributedNotificationCenter.h"

using platform::Dictionary;
using platform::Error;
using platform::Value;
namespace fs = std::filesystem;

namespace {

constexpr long long kFileWriteUnknownError = 512;
constexpr long long kFileWriteNoPermissionError = 513;

std::mutex gLock;  // guards the three folders
std::string gScanApplicationFolder = "/Applications/Velstrand/Qz Scan 3.app/Contents/Workflows";
std::string gImageCaptureFolder = "/Library/Image Capture/Support/Velstrand/Workflows";
std::string gLocalizationFolder;

std::string localized(std::string_view table, std::string_view key) {
    std::string folder;
    {
        std::lock_guard lock(gLock);
        // The folder is copied in a small scope so that the lock is free again before the table is
        // loaded.
        folder = gLocalizationFolder.empty() ? modelSettingsResourceFolder() : gLocalizationFolder;
    }
    return platform::StringTable::load(folder, table).text(key);
}

Error ssmError(long long code, Dictionary info = {}) { return Error(std::string(kSSMErrorDomain), code, std::move(info)); }

// Both texts are keys of the Localizable table, not finished wording.
Error titled(long long code, std::string_view title, std::string_view desc) {
    return ssmError(code, Dictionary{{std::string(kSSMErrorTitleKey), localized("Localizable", title)},
                                     {std::string(kSSMErrorDescKey), localized("Localizable", desc)}});
}

// Permission denied, operation not permitted and a read-only file system count as missing
// permission. Everything else, a full disk for example, becomes the unknown error.
long long fileErrorCode(const std::error_code& ec) {
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
                   ec == std::errc::read_only_file_system
               ? kFileWriteNoPermissionError
               : kFileWriteUnknownError;
}

bool exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link counts as existing even when its target is
    // gone.
    return ::lstat(path.c_str(), &st) == 0;
}

std::string extensionOf(const std::string& name) {
    const auto dot = name.rfind('.');
    // A dot in first place does not start an extension: "Scan.workflow" gives "workflow",
    // ".workflow" gives an empty string.
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

std::string replaceExtension(const std::string& name, const std::string& ext) {
    const auto dot = name.rfind('.');
    // "Scan.workflow" with "app" becomes "Scan.app"; a name without an extension just gets the new
    // one appended.
    return (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + "." + ext;
}

}  // namespace

void SSMDeviceWorkflowsManager::setWorkflowSourceFolders(std::string scanApplication, std::string imageCapture) {
    std::lock_guard lock(gLock);
    gScanApplicationFolder = std::move(scanApplication);
    gImageCaptureFolder = std::move(imageCapture);
}

void SSMDeviceWorkflowsManager::setLocalizationFolder(std::string resources) {
    std::lock_guard lock(gLock);
    gLocalizationFolder = std::move(resources);
}

std::string SSMDeviceWorkflowsManager::deviceFolderName(const std::string& modelName, const std::string& serialNumber) {
    std::string name;
    // Slashes go first and leading dots afterwards, so the result is one visible folder entry and
    // cannot climb out of its parent. Model "../x" with serial "1" runs from "../x#1" over "..x#1"
    // to "x#1". The "#" is kept whatever the input, so even two empty strings leave one character.
    for (char c : modelName + "#" + serialNumber) {
        if (c != '/' && c != '\0') name += c;
    }
    const auto first = name.find_first_not_of('.');
    return first == std::string::npos ? std::string() : name.substr(first);
}

std::unique_ptr<SSMDeviceWorkflowsManager> SSMDeviceWorkflowsManager::create(
    const std::optional<std::string>& deviceURI, const std::optional<std::string>& modelName,
    const std::optional<std::string>& serialNumber, const std::optional<std::string>& connectionType, Error* error) {
    // All four values are required. If one is missing there is no manager, and the error has code
    // 3.
    if (!deviceURI || !modelName || !serialNumber || !connectionType) {
        platform::setError(error, titled(3, "COPY_WORKFLOWS_TITLE", "COPY_WORKFLOWS_DESC"));
        return nullptr;
    }
    std::unique_ptr<SSMDeviceWorkflowsManager> manager(new SSMDeviceWorkflowsManager);
    manager->deviceURI_ = *deviceURI;
    manager->modelName_ = *modelName;
    manager->serialNumber_ = *serialNumber;
    manager->connectionType_ = *connectionType;
    // A failed copy still returns a manager, with the error set beside it. Callers have to look at
    // the error as well as the pointer.
    if (auto failed = manager->copyWorkflows()) platform::setError(error, *failed);
    return manager;
}

bool SSMDeviceWorkflowsManager::isSSMSupportedDevice(const std::string& modelName) {
    // A model is supported exactly when the scan-shortcut information has a record for it.
    return SSFInterfaceObject::scanShortcutsInformationForModelName(modelName).has_value();
}

bool SSMDeviceWorkflowsManager::createDirectory(const std::string& path, Error* error) {
    std::error_code ec;
    fs::create_directories(path, ec);
    // An error is ignored when something is already at the path. As exists uses lstat, that
    // something need not be a directory.
    if (!ec || exists(path)) return true;
    const long long code = fileErrorCode(ec);
    // Only the permission case names the path in its description; other failures get the general
    // texts.
    if (code == kFileWriteNoPermissionError) {
        platform::setError(error, ssmError(code, Dictionary{{std::string(kSSMErrorTitleKey),
                                                             localized("Localizable", "ERROR_CREATING_DIR_TITLE")},
                                                            {std::string(kSSMErrorDescKey),
                                                             platform::formatText(localized("Localizable",
                                                                                            "ERROR_CREATING_DIR_DESC"),
                                                                                  {path})}}));
    } else {
        platform::setError(error, titled(code, "ERROR", "ERROR_UNKNOWN_DESC"));
    }
    return false;
}

std::optional<Error> SSMDeviceWorkflowsManager::copyWorkflows() {
    const std::string folderName = deviceFolderName(modelName_, serialNumber_);
    if (folderName.empty()) return titled(3, "COPY_WORKFLOWS_TITLE", "COPY_WORKFLOWS_DESC");
    copiedWorkflowsPath_ = platform::paths::userApplicationSupport() + "/Velstrand/ScanShortcuts/" + folderName;

    std::string scanApplication, imageCapture;
    {
        std::lock_guard lock(gLock);
        scanApplication = gScanApplicationFolder;
        imageCapture = gImageCaptureFolder;
    }
    std::error_code ec;
    // The scan application's folder wins if it is a directory; otherwise the Image Capture folder
    // is taken without a further check.
    const std::string source = fs::is_directory(scanApplication, ec) ? scanApplication : imageCapture;
    std::vector<std::string> entries;
    // The error_code forms keep the iterator from throwing. A source folder that cannot be opened
    // leaves the list empty and is not reported as an error.
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(it->path().filename().string());
    }

    SSFInterfaceObject& shared = SSFInterfaceObject::sharedSSFInterfaceObject();
    // This has to come before the name lookups below, because workflowNameForScanID reads the
    // shared record and not the model name.
    shared.setScanShortcutsInfoDic(SSFInterfaceObject::scanShortcutsInformationForModelName(modelName_));
    // A set, because several scan IDs may lead to the same workflow name.
    std::set<std::string> names;
    if (const auto record = shared.scanShortcutsInfoDic()) {
        const Value* map = record->find("ScanIDToWorkflowIDMapper");
        if (map && map->dictionary()) {
            for (const auto& [scanID, workflowID] : *map->dictionary()) {
                if (auto name = shared.workflowNameForScanID(scanID)) names.insert(*name);
            }
        }
    }
    std::vector<std::string> kept;
    for (const std::string& entry : entries) {
        const std::string ext = extensionOf(entry);
        if (entry.empty() || entry[0] == '.' || (ext != "workflow" && ext != "app")) continue;
        // The map is matched by ".workflow" names, so "Scan.app" is looked up as "Scan.workflow".
        // An application is therefore kept when the map names the workflow with the same base
        // name.
        if (names.count(ext == "app" ? replaceExtension(entry, "workflow") : entry)) kept.push_back(entry);
    }

    Error error;
    // The folder is made even when no entry was kept.
    if (!createDirectory(copiedWorkflowsPath_, &error)) return error;
    for (const std::string& entry : kept) {
        const std::string target = copiedWorkflowsPath_ + "/" + entry;
        // An entry already in the device's folder is not overwritten, so changes made there
        // survive the next copy.
        if (!exists(target)) {
            // A workflow or application may be a directory, hence the recursive copy. Links inside
            // it stay links instead of being replaced by what they point to.
            fs::copy(source + "/" + entry, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
            if (ec) {
                const long long code = fileErrorCode(ec);
                // The first failure ends the loop and leaves earlier copies in place. A permission
                // error carries its code alone, the unknown error also brings texts.
                if (code != kFileWriteUnknownError) return ssmError(code);
                return ssmError(code, Dictionary{{std::string(kSSMErrorTitleKey), localized("Localizable", "ERROR")},
                                                 {std::string(platform::kErrorDescriptionKey),
                                                  localized("Localizable", "ERROR_UNKNOWN_DESC")}});
            }
        }
        // Done for entries that were already there as well as for fresh copies.
        QzTouchPath(target);
    }
    return std::nullopt;
}

std::optional<Error> SSMDeviceWorkflowsManager::executeScanEventWithProperties(const Dictionary& properties) {
    if (const Value* type = properties.find("scanEventType"); type && type->string()) {
        // A host-selected event needs no action and counts as success.
        if (*type->string() == kDMHostSelectedScanEventType) return std::nullopt;
        const bool newPage = *type->string() == kDMScanNewPageRequestedScanEventType;
        // These two event types start no workflow. They are passed on as a notification with the
        // device URI, so a listener can tell devices apart, and the result of posting is ignored.
        // Any other type, or none, goes on to the scan ID.
        if (newPage || *type->string() == kDMScanPagesCompleteScanEventType) {
            const Dictionary info{
                {"scanEventType", newPage ? "kDMScanNewPageRequestedScanEventType" : "kDMScanPagesCompleteScanEventType"},
                {"deviceURI", deviceURI_}};
            (void)platform::DistributedNotificationCenter::defaultCenter().post(
                kSSMScanEventChangedNotification, "", info, platform::DistributedNotificationCenter::kDeliverImmediately);
            return std::nullopt;
        }
    }
    SSFInterfaceObject& shared = SSFInterfaceObject::sharedSSFInterfaceObject();
    const Value* scanIDValue = properties.find("Scan ID");
    const std::string scanID = scanIDValue && scanIDValue->string() ? *scanIDValue->string() : std::string();
    // A missing, empty or non-text scan ID skips the lookup and ends in error 1 below, like an ID
    // the record does not know.
    const auto name = scanID.empty() ? std::nullopt : shared.workflowNameForScanID(scanID);
    // A name from the data must stay one entry of the device's folder.
    if (!name || !platform::paths::isPlainName(*name)) {
        return titled(1, "ERROR_INVALID_SCAN_LINK_ID_TITLE", "ERROR_INVALID_SCAN_LINK_ID_DESC");
    }
    std::string path = copiedWorkflowsPath_ + "/" + *name;
    // The map gives a ".workflow" name, but copyWorkflows may have stored the application of the
    // same base name, so that is tried second.
    if (!exists(path)) path = copiedWorkflowsPath_ + "/" + replaceExtension(*name, "app");
    if (!exists(path)) {
        // The name was found, yet neither form is in the folder. The workflow ID is read again
        // from the shared record, so value_or matters just when another thread has replaced that
        // record in between.
        return ssmError(2, Dictionary{{"EXEC_SCAN_ERR_PARAMETER_TASK",
                                       localized("ScanShortcuts", shared.workflowIDForScanID(scanID).value_or(""))}});
    }
    QzScanWorkflow workflow(path, scanID);
    // Works on a copy of the caller's properties. The device's own URI and model name replace
    // values of the same keys that came with the event.
    Dictionary parameters = properties;
    parameters.set("deviceURI", deviceURI_);
    parameters.set("modelName", modelName_);
    if (shared.shouldOverrideOutputType()) {
        // Without an entry for this scan ID, an OutputType brought by the properties stays as it
        // was.
        if (auto type = shared.outputTypeForScanID(scanID)) parameters.set("OutputType", *type);
    }
    workflow.setParameters(parameters);
    return workflow.executeWithFiles();
}
