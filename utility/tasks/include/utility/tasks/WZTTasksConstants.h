// Keys and names of the utility's task loading, task selection and tasks host.
#pragma once

#include <string_view>

// Parameters of the task view controller and the task selection.
inline constexpr std::string_view kWZTPluginDescriptionParameterKey = "PluginDescription";
inline constexpr std::string_view kWZTPrinterConnectionParameterKey = "PrinterConnection";
inline constexpr std::string_view kWZTModelDescriptionParameterKey = "ModelDescription";

// Info.plist key compared with the utility's own when a task's code does not load.
inline constexpr std::string_view kWZTCoreCompatibilityKey = "CoreCompatibility";
// Posted (idle, coalesced by name) with the printer connection as object.
inline constexpr std::string_view kWZTIncompatibleTasksNotification = "IncompatibleTasks";

// The cached feature of a printer connection that makes the host open the task that
// answers isShouldOpenByDefault instead of the grid.
inline constexpr std::string_view kShouldOpenByDefaultPluginNameKey = "ShouldOpenByDefaultPlugin";

// The task for administrator-disabled features and the default unlock page.
inline constexpr std::string_view kWZTAdminDisabledFeaturesPluginName = "AdminDisabledFeatures";
inline constexpr std::string_view kWZTDefaultFeatureUnlockLink = "%@/set_config_password.html?tab=System&menu=Passwd";
inline constexpr std::string_view kWZTNoUnlockLink = "NOLINK";
