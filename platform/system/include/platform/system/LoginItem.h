// platform::system::LoginItem: a program started at login, as a systemd user unit or an XDG autostart entry.
#pragma once

#include <string>
#include <vector>

#include "platform/foundation/Error.h"

namespace platform::system {

// Contract:
// - Where a systemd user manager answers on the session bus, the item is the user unit
//   "<label>.service" in $XDG_CONFIG_HOME/systemd/user (Restart=no, SuccessExitStatus=1, so
//   an agent that quits by itself with 1 is not restarted or reported failed). enable
//   writes it, then EnableUnitFiles, Reload and StartUnit; disable runs DisableUnitFiles
//   and Reload and stops the unit, except when called from the unit's own main process
//   (an agent disabling itself carries on to exit on its own); exists means the unit is
//   active or activating.
// - Otherwise the item is "$XDG_CONFIG_HOME/autostart/<label>.desktop": enable writes it
//   and starts the program detached; disable removes it; exists means the agent's bus
//   name has an owner on the session bus.
// - Any thread; every call talks to the bus synchronously on a connection of its own.
class LoginItem {
public:
    enum class Kind { SystemdUnit, Autostart };
    struct Options {
        std::string program;                 // absolute path of what the item runs
        std::vector<std::string> arguments;  // after argv[0]
        std::string busName;                 // the program's session-bus name; empty: label
    };

    LoginItem(std::string label, Options options);

    // Which form this session supports, asked anew each time.
    Kind kind() const;
    std::string unitName() const { return label_ + ".service"; }
    // The file enable writes for kind().
    std::string itemFile() const;

    bool enable(Error* error = nullptr);
    bool disable(Error* error = nullptr);
    bool exists() const;

private:
    bool enableUnit(Error* error);
    bool disableUnit(Error* error);
    bool enableAutostart(Error* error);

    std::string label_;
    Options options_;
};

}  // namespace platform::system
