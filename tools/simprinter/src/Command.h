// simprinter::Command: the control commands of simprinterctl and of scenario steps.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace simprinter {

// What the print port does with the job it is receiving.
enum class StallMode {
    Off,    // reads as fast as the sender writes
    On,     // stops reading (the sender blocks once the buffers are full); HTTP answers wait too
    Slow,   // reads at most `rate` bytes per second
    Close,  // closes the job's connection now, then reads normally again
};

// A parsed command. The words, as simprinterctl takes them:
//   set <path> <value>              change a tree value (keeps the type of an existing value)
//   add <path> [key=value ...]      add a dictionary (an identified item) at path
//   remove <path>                   remove the value at path
//   raise alert <id>                raise a catalog alert with the next sequence number
//   raise panel <name> [key=value]  send a front-panel event to the panel feed
//   offline on|off                  refuse (or accept again) print jobs and HTTP requests
//   stall on|off|close|slow <rate>  hold, release, cut or throttle the print port
//   log                             print the action log
//   quit                            stop the simulator
struct Command {
    enum class Verb { Set, Add, Remove, RaiseAlert, RaisePanel, Offline, Stall, Log, Quit };

    Verb verb = Verb::Log;
    std::string path;              // Set, Add, Remove: tree path; RaiseAlert: id; RaisePanel: name
    std::string literal;           // Set: the value as typed
    platform::Dictionary fields;   // Add, RaisePanel: key=value pairs, types inferred
    bool on = false;               // Offline
    StallMode stall = StallMode::Off;
    long long rate = 0;            // Stall Slow: bytes per second (> 0)
};

// Parses words into a command; nullopt and a usage message when they do not form one.
[[nodiscard]] std::optional<Command> parseCommand(const std::vector<std::string>& words,
                                                  platform::Error* error = nullptr);

// A typed value from text: "true"/"false" are booleans, whole numbers integers,
// other numbers reals, anything else a string.
platform::Value inferValue(const std::string& text);

// The text converted to the type of `like` (a string, integer, real or boolean); nullopt
// when it does not convert.
std::optional<platform::Value> convertLike(const platform::Value& like, const std::string& text);

}  // namespace simprinter
