// QzScanWorkflow: one scan destination in a device's workflow folder (a workflow bundle or an
// application), its parameters and its launch.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

// Agent setting (domain "com.orvane.devicemonitor"): the program that runs a ".workflow"
// bundle (the workflow path is its only argument).
inline constexpr std::string_view kQzScanWorkflowRunnerKey = "ScanWorkflowRunner";
inline constexpr std::string_view kQzScanParametersDomain = "com.orvane.workflow.scanparameters";

// Contract:
// - Used on one thread (the caller's). A workflow run is a detached child process reaped
//   by a detached thread; executeWithFiles answers at once.
// - createParametersFile writes only below a 0700 folder of ours in $XDG_RUNTIME_DIR, with
//   a name mkstemp made, never a predictable one.
class QzScanWorkflow {
public:
    QzScanWorkflow(std::string path, std::string workflowID);

    const std::string& path() const { return path_; }
    void setPath(std::string path) { path_ = std::move(path); }
    const std::string& workflowID() const { return workflowID_; }
    void setWorkflowID(std::string id) { workflowID_ = std::move(id); }
    const platform::Dictionary& parameters() const { return parameters_; }
    // Merges into the current parameters.
    void setParameters(const platform::Dictionary& parameters);
    std::optional<std::string> deviceURI() const { return deviceURI_; }
    void setDeviceURI(const std::string& uri);
    std::optional<std::string> modelName() const { return modelName_; }
    void setModelName(const std::string& model);

    // None when launched, else an error of the platform's file domain with code -1.
    std::optional<platform::Error> executeWithFiles(const platform::Value& ignored = {});
    std::string displayName() const;
    bool isAutomatorWorkflow();
    bool canBeExecuted() const;
    // Path of a new property list with the parameters; none without parameters or on failure.
    std::optional<std::string> createParametersFile() const;
    std::string description() const;
    // The bundle's localised "QzWorkflowName" (its "InfoPlist" table) when that is set and is
    // not the key itself, else the display name.
    std::string descriptiveName() const;
    // A value of the bundle's Contents/Info.plist; null when none.
    platform::Value readInfoKey(const std::string& key) const;
    // Sends an application request: com.orvane.Application.Open(a{sv}) with options to the
    // program owning busName on the session bus, without waiting for a reply. A send that
    // fails, or finds nobody owning or able to start the name, is tried again after 0.5 s,
    // up to 11 sends. 0 when sent, else a negative errno.
    static int dispatchAppleEvent(const std::string& busName, const platform::Dictionary& options);

private:
    bool sendParameters() const;

    std::string path_;
    std::string workflowID_;
    platform::Dictionary parameters_;
    std::optional<std::string> deviceURI_;
    std::optional<std::string> modelName_;
};

// Refreshes path's modification time (utimensat, the entry itself, not a link's target).
bool QzTouchPath(const std::string& path);
