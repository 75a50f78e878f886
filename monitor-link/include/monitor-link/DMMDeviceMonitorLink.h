// Binding the monitor link by name: programs load the library when it is installed and
// work without device settings when it is not.
#pragma once

#include <memory>

#include "monitor-link/DMMDeviceMonitorManager.h"

// The file name of the library in the libexec folder.
inline constexpr std::string_view kDMMDeviceMonitoringLibraryName = "libOrvaneDeviceMonitoring.so";

// Loads the library from the libexec folder once (dlopen by name, never a path from data)
// and answers the process's manager through the class registered under
// kDMMDeviceMonitorManagerClassName; empty when the library or the class is absent.
// The manager's operations are virtual, so callers need no link to the library. Any thread.
std::shared_ptr<DMMDeviceMonitorManager> DMMDeviceMonitorManagerFromLibrary();
