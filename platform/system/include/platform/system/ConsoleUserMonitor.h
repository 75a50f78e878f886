// platform::system::ConsoleUserMonitor: who owns the console, from logind's seat0.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/RunLoop.h"

namespace platform::system {

class BusSource;

// The console user while a greeter or a lock screen has the seat.
inline constexpr std::string_view kConsoleUserLoginWindow = "loginwindow";

// Contract:
// - The console user is the user name of seat0's active logind session; a greeter, a
//   lock screen or a seat without an active session reads kConsoleUserLoginWindow. On a
//   machine without seat0 (servers, CI) it is the program's own user.
// - The monitor has its own system-bus connection, served by `loop` in each of `modes`.
//   The change handler runs there, outside any bus callback (it may run the loop again
//   in one of the modes, or invalidate the monitor), once per change of the name.
// - create, consoleUser and invalidate are called on the loop's thread; the owner calls
//   invalidate before dropping the monitor.
class ConsoleUserMonitor {
public:
    using Handler = std::function<void(const std::string& consoleUser)>;

    [[nodiscard]] static std::unique_ptr<ConsoleUserMonitor> create(std::shared_ptr<RunLoop> loop,
                                                                    std::vector<std::string> modes,
                                                                    Handler onChange, Error* error = nullptr);
    ConsoleUserMonitor(const ConsoleUserMonitor&) = delete;
    ConsoleUserMonitor& operator=(const ConsoleUserMonitor&) = delete;
    ~ConsoleUserMonitor();

    // Asks logind now.
    std::string consoleUser();
    // False when the machine has no seat0 (the console user is then our own).
    bool hasSeat();
    void invalidate();

private:
    ConsoleUserMonitor() = default;
    void recheck();

    std::unique_ptr<BusSource> bus_;
    Handler onChange_;
    std::string last_;
    bool dirty_ = false;  // a logind signal arrived since the last check
};

}  // namespace platform::system
