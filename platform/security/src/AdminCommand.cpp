// orvane-admin's command grammar, shared by the program and by the callers that start it.
#include "platform/security/AdminCommand.h"

namespace platform::security {

namespace {

// Checks the words of an administrator command and turns them into a verb with an optional port,
// or writes such a command back as words. The first word picks the verb, and the words after it
// are accepted only where that verb's grammar has a place for them. A refusal goes through one
// helper that fills in the reason and ends the parse with nullopt. Nothing is kept between calls.
constexpr std::string_view kPortOption = "--port=";

std::optional<std::uint16_t> parsePort(std::string_view digits) {
    // Digits only: no sign, blank or base prefix; five at most, so the value cannot overflow.
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    // Built from the leading digit on: "08080" runs 0, 8, 80, 808, 8080, so leading zeros pass
    // within the five digits.
    unsigned value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + unsigned(c - '0');
    }
    // Five digits still reach 99999, so the range is tested before the cast, which would turn
    // 65536 into 0.
    if (value < 1 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<AdminCommand> refuse(std::string* why, std::string reason) {
    if (why) *why = std::move(reason);
    return std::nullopt;
}

}  // namespace

std::string_view adminVerbName(AdminVerb verb) {
    switch (verb) {
    case AdminVerb::RepairEventStore: return kRepairEventStoreVerb;
    case AdminVerb::RemoveEventStore: return kRemoveEventStoreVerb;
    case AdminVerb::Uninstall: return kUninstallVerb;
    }
    return {};
}

std::optional<AdminCommand> parseAdminCommand(const std::vector<std::string_view>& words, std::string* why) {
    if (words.empty()) return refuse(why, "no verb");
    AdminCommand command;
    const std::string_view verb = words[0];
    if (verb == kRepairEventStoreVerb) command.verb = AdminVerb::RepairEventStore;
    else if (verb == kRemoveEventStoreVerb) command.verb = AdminVerb::RemoveEventStore;
    else if (verb == kUninstallVerb) command.verb = AdminVerb::Uninstall;
    else return refuse(why, "unknown verb");

    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string_view word = words[i];
        if (command.verb == AdminVerb::Uninstall && word.substr(0, kPortOption.size()) == kPortOption) {
            // A port already set marks the option as seen, so even a repeat of the same number is
            // refused.
            if (command.port) return refuse(why, "--port given twice");
            command.port = parsePort(word.substr(kPortOption.size()));
            if (!command.port) return refuse(why, "--port takes a number from 1 to 65535");
            continue;
        }
        return refuse(why, "unexpected argument for " + std::string(verb));
    }
    return command;
}

std::vector<std::string> adminCommandWords(const AdminCommand& command) {
    std::vector<std::string> words{std::string(adminVerbName(command.verb))};
    // A port set on another verb is left out, since parseAdminCommand would refuse it there.
    if (command.verb == AdminVerb::Uninstall && command.port)
        words.push_back(std::string(kPortOption) + std::to_string(*command.port));
    return words;
}

}  // namespace platform::security
