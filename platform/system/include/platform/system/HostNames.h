// platform::system::HostNames: the local (mDNS) host name and the computer name, with change callbacks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/RunLoop.h"

namespace platform::system {

class BusSource;

// Contract:
// - localHostName(): Avahi's host name (GetHostName), else gethostname() up to its first dot.
// - computerName(): hostnamed's PrettyHostname, else the local host name.
// - Both are static, ask the system bus anew (each call waits at most 2 s per service)
//   and may be called from any thread.
// - create() watches both: its own system-bus connection, served by `loop` in `modes`;
//   the handler runs there, outside any bus callback, when either name has changed.
//   create and invalidate on the loop's thread; the owner invalidates before dropping it.
class HostNames {
public:
    using Handler = std::function<void(const std::string& localHostName, const std::string& computerName)>;

    static std::string localHostName();
    static std::string computerName();

    [[nodiscard]] static std::unique_ptr<HostNames> create(std::shared_ptr<RunLoop> loop,
                                                           std::vector<std::string> modes, Handler onChange,
                                                           Error* error = nullptr);
    HostNames(const HostNames&) = delete;
    HostNames& operator=(const HostNames&) = delete;
    ~HostNames();
    void invalidate();

private:
    HostNames() = default;
    void recheck();

    std::unique_ptr<BusSource> bus_;
    Handler onChange_;
    std::string local_;
    std::string computer_;
    bool dirty_ = false;  // a signal arrived since the last check
};

}  // namespace platform::system
