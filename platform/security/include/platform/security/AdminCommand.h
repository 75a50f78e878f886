// platform::security::AdminCommand: orvane-admin's command line, one fixed verb and its checked arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::security {

// The verbs orvane-admin knows; nothing else, and never a path, reaches it.
inline constexpr std::string_view kRepairEventStoreVerb = "repair-event-store";
inline constexpr std::string_view kRemoveEventStoreVerb = "remove-event-store";
inline constexpr std::string_view kUninstallVerb = "uninstall";

enum class AdminVerb {
    RepairEventStore,  // no arguments
    RemoveEventStore,  // no arguments
    Uninstall,         // [--port=N]
};

// A parsed command: the verb and the arguments it may take.
struct AdminCommand {
    AdminVerb verb = AdminVerb::RepairEventStore;
    std::optional<std::uint16_t> port;  // uninstall only: where its progress log goes (127.0.0.1)
};

std::string_view adminVerbName(AdminVerb verb);

// Parses a verb followed by its arguments (what follows the program name and any --root).
// Every argument is checked against the verb's grammar: "--port=" takes decimal digits only,
// 1 to 65535, once; any other word, a repeat or an argument of another verb is refused.
// Returns nullopt and the reason in *why when the words are no valid command.
[[nodiscard]] std::optional<AdminCommand> parseAdminCommand(const std::vector<std::string_view>& words,
                                                            std::string* why = nullptr);

// The words of a command: the verb, then its arguments. parseAdminCommand reads them back.
std::vector<std::string> adminCommandWords(const AdminCommand& command);

}  // namespace platform::security
