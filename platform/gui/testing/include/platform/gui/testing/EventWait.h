// platform::gui::testing::waitUntil: spins Qt's event loop until a condition holds.
#pragma once

#include <functional>

namespace platform::gui::testing {

// Processes Qt events (and so the main run loop) until condition() is true or timeout
// seconds passed; returns the condition's last value. Main thread.
bool waitUntil(const std::function<bool()>& condition, double timeoutSeconds = 5.0);
// Processes events for seconds.
void spinFor(double seconds);

}  // namespace platform::gui::testing
