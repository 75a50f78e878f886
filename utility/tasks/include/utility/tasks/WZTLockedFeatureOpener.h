// How the locked-feature panel opens its page: the desktop's browser, or a test's recorder.
#pragma once

#include <functional>
#include <string>

// Replaces the opener (empty: the desktop's browser through Workspace::openURL). Main thread.
void WZTSetLockedFeatureURLOpener(std::function<bool(const std::string&)> open);
