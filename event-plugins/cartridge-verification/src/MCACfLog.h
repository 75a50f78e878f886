// The cartridge-verification plug-in's log lines.
#pragma once

#include <functional>
#include <string>

// Writes one line to the device monitor's activity log (when its file exists). Any thread.
void MCACfLog(const std::string& line);
// Tests: every line is also handed to observer (empty: none). Not thread-safe against MCACfLog.
void MCACfSetLogObserverForTesting(std::function<void(const std::string&)> observer);
