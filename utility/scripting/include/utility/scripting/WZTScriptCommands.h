// The utility's scripting commands and their bus interface "com.orvane.Utility.Scripting"
// (typed members on the utility's launch-request name).
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common-lib/WZTDeviceInfo.h"
#include "platform/foundation/Value.h"
#include "platform/ipc/LaunchRequest.h"
#include "utility/app/WZTWindowControllerProtocol.h"
#include "utility/launch/WZTAppleEventListener.h"

inline constexpr std::string_view kWZTScriptingInterface = "com.orvane.Utility.Scripting";

// What the commands reach of the utility. The shell fills it; tests give stand-ins.
struct WZTScriptingHost {
    // The utility window, null when there is none.
    std::function<WZTWindowControllerProtocol*()> window;
    // The application delegate's launch query (an ordinary launch request, no options);
    // null: Connect does nothing.
    std::function<void(std::shared_ptr<WZTDeviceInfo>)> launch;
    WZTPrintQueueLookup queues = WZTPrintQueueLookup::printSystem();
    // A model's description (default WZTConfig).
    std::function<std::optional<platform::Dictionary>(std::string_view model)> modelDescription;
    // The task name of the task bundle of that plug-in name, its principal made without a
    // printer connection (default: located by pluginLocationForTaskWithName and loaded).
    std::function<std::optional<std::string>(std::string_view pluginName)> taskNameOfPlugin;
};

// Contract (every command): main thread only; a command that cannot do its work answers a
// null Value ("no result") and reports no error. The result is a string, an array of
// strings, or null.
class WZTScriptCommand {
public:
    explicit WZTScriptCommand(std::shared_ptr<WZTScriptingHost> host) : host_(std::move(host)) {}
    virtual ~WZTScriptCommand() = default;
    virtual platform::Value performDefaultImplementation(const platform::Value& directParameter) = 0;

protected:
    std::shared_ptr<WZTScriptingHost> host_;
};

// Opens the utility on the device of a print queue (the queue name checked as the launch
// interface checks it).
class WZTConnectScriptCommand : public WZTScriptCommand {
public:
    using WZTScriptCommand::WZTScriptCommand;
    platform::Value performDefaultImplementation(const platform::Value& directParameter) override;
};

// The task names of the View menu's task items (tag -103), in menu order.
class WZTListTasksScriptCommand : public WZTScriptCommand {
public:
    using WZTScriptCommand::WZTScriptCommand;
    platform::Value performDefaultImplementation(const platform::Value& directParameter) override;
};

// The task names of a printer model's plug-ins, in the model's order.
class WZTDevicePlugnsScriptCommand : public WZTScriptCommand {
public:
    using WZTScriptCommand::WZTScriptCommand;
    platform::Value performDefaultImplementation(const platform::Value& directParameter) override;
};

// The current task's name, or "none".
class WZTSelectedTaskScriptCommand : public WZTScriptCommand {
public:
    using WZTScriptCommand::WZTScriptCommand;
    platform::Value performDefaultImplementation(const platform::Value& directParameter) override;
};

// Shows the task of that name (any letter case), else the task grid.
class WZTSelectTaskScriptCommand : public WZTScriptCommand {
public:
    using WZTScriptCommand::WZTScriptCommand;
    platform::Value performDefaultImplementation(const platform::Value& directParameter) override;
};

// Takes a string and does nothing.
class WZTSelectPluginScriptCommand : public WZTScriptCommand {
public:
    using WZTScriptCommand::WZTScriptCommand;
    platform::Value performDefaultImplementation(const platform::Value& directParameter) override;
};

// The interface's members, for the utility's launch-request server (the listener's
// Options::members): Connect(s), ListTasks()→as, DevicePlugins(s)→as, SelectedTask()→s,
// SelectTask(s), SelectPlugin(s). "No result" travels as an empty array.
std::vector<platform::LaunchRequestServer::Member> WZTScriptingMembers(std::shared_ptr<WZTScriptingHost> host);

// qx90-utility --script NAME [ARG]: calls the member NAME (any letter case) of the utility on
// busName, starting it through bus activation when it does not run, and writes one result a
// line to out. 0 done, 1 the call failed (a line on err), 2 an unknown name or a wrong
// number of arguments.
int WZTRunScriptCommand(const std::string& busName, const std::vector<std::string>& words, std::FILE* out,
                        std::FILE* err);

// The default task-name lookup of WZTScriptingHost::taskNameOfPlugin.
std::optional<std::string> WZTTaskNameOfPluginBundle(std::string_view pluginName);
