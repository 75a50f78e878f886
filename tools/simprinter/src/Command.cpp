/*
 * Turns the words of a control command into a Command, or into an error that says why they do not
 * form one. parseCommand picks the form by verb and word count, and hands key=value words to
 * parseFields, which types each value with inferValue. convertLike serves the other case, where a
 * value exists already and its type has to stay. No device state is touched here: paths, alert ids
 * and panel names are taken as typed and looked up when DeviceState::apply runs the command.
 */
#include "Command.h"

#include "Scenario.h"
#include "platform/foundation/Format.h"

namespace simprinter {

namespace {

// Always returns false, so a bool parser can return it directly and parseCommand can pair it with
// nullopt in a comma expression.
bool fail(platform::Error* error, const std::string& message) {
    platform::setError(error, simError(2, message));
    return false;
}

// key=value words into a dictionary; false on a word without "=" or a bad key.
bool parseFields(const std::vector<std::string>& words, std::size_t from, platform::Dictionary& out,
                 platform::Error* error) {
    for (std::size_t i = from; i < words.size(); ++i) {
        // Splits at the first "=", so "a=b=c" gives key "a" and value "b=c".
        const auto eq = words[i].find('=');
        if (eq == std::string::npos) return fail(error, "expected key=value, got \"" + words[i] + "\"");
        std::string key = words[i].substr(0, eq);
        if (!isTreeKey(key)) return fail(error, "bad key \"" + key + "\"");
        const platform::Value value = inferValue(words[i].substr(eq + 1));
        // Pairs before a bad one are in `out` already; parseCommand drops the whole Command then,
        // so no partial set gets out.
        if (!checkTreeValue(value, key, 0, error)) return false;
        out.set(std::move(key), value);
    }
    return true;
}

}  // namespace

platform::Value inferValue(const std::string& text) {
    if (text == "true") return true;
    if (text == "false") return false;
    long long i = 0;
    // Integers are tried before reals, otherwise "42" would become 42.0.
    if (platform::parseInt64(text, i)) return i;
    double d = 0;
    if (!text.empty() && platform::parseDouble(text, d)) return d;
    return text;
}

// Unlike inferValue, the wanted type is fixed: "42" stays text for a string, and "abc" for an
// integer gives nullopt instead of a string.
std::optional<platform::Value> convertLike(const platform::Value& like, const std::string& text) {
    switch (like.type()) {
    case platform::Value::Type::String:
        return platform::Value(text);
    case platform::Value::Type::Integer: {
        long long i = 0;
        if (platform::parseInt64(text, i)) return platform::Value(i);
        return std::nullopt;
    }
    case platform::Value::Type::Real: {
        double d = 0;
        if (!text.empty() && platform::parseDouble(text, d)) return platform::Value(d);
        return std::nullopt;
    }
    case platform::Value::Type::Bool:
        if (text == "true") return platform::Value(true);
        if (text == "false") return platform::Value(false);
        return std::nullopt;
    // Containers and the other types have no text form here, so a set on such a value is refused.
    default:
        return std::nullopt;
    }
}

// Each form tests its exact or least word count, so a known verb with the wrong number of words,
// such as "set" with a path only, falls through to the usage message.
std::optional<Command> parseCommand(const std::vector<std::string>& words, platform::Error* error) {
    Command c;
    const std::size_t n = words.size();
    if (n == 0) return fail(error, "no command"), std::nullopt;
    const std::string& verb = words[0];
    if (verb == "set" && n == 3) {
        c.verb = Command::Verb::Set;
        c.path = words[1];
        c.literal = words[2];
        // Checked on the raw text, before it is known whether the value will be stored as a string
        // or a number.
        if (!isXmlText(c.literal) || c.literal.size() > kMaxStringLength)
            return fail(error, "value is not text a device tree can carry"), std::nullopt;
        return c;
    }
    if (verb == "add" && n >= 2) {
        c.verb = Command::Verb::Add;
        c.path = words[1];
        if (!parseFields(words, 2, c.fields, error)) return std::nullopt;
        return c;
    }
    if (verb == "remove" && n == 2) {
        c.verb = Command::Verb::Remove;
        c.path = words[1];
        return c;
    }
    if (verb == "raise" && n == 3 && words[1] == "alert") {
        c.verb = Command::Verb::RaiseAlert;
        c.path = words[2];
        return c;
    }
    if (verb == "raise" && n >= 3 && words[1] == "panel") {
        c.verb = Command::Verb::RaisePanel;
        c.path = words[2];
        if (!parseFields(words, 3, c.fields, error)) return std::nullopt;
        return c;
    }
    if (verb == "offline" && n == 2 && (words[1] == "on" || words[1] == "off")) {
        c.verb = Command::Verb::Offline;
        c.on = words[1] == "on";
        return c;
    }
    if (verb == "stall" && n == 2 && (words[1] == "on" || words[1] == "off" || words[1] == "close")) {
        c.verb = Command::Verb::Stall;
        c.stall = words[1] == "on" ? StallMode::On : words[1] == "off" ? StallMode::Off : StallMode::Close;
        return c;
    }
    if (verb == "stall" && n == 3 && words[1] == "slow") {
        c.verb = Command::Verb::Stall;
        c.stall = StallMode::Slow;
        // Zero is refused too, so a Slow command always carries a positive rate.
        if (!platform::parseInt64(words[2], c.rate) || c.rate <= 0)
            return fail(error, "stall slow needs a rate in bytes per second"), std::nullopt;
        return c;
    }
    if (verb == "log" && n == 1) {
        c.verb = Command::Verb::Log;
        return c;
    }
    if (verb == "quit" && n == 1) {
        c.verb = Command::Verb::Quit;
        return c;
    }
    fail(error,
         "usage: set <path> <value> | add <path> [key=value...] | remove <path> | raise alert <id> | "
         "raise panel <name> [key=value...] | offline on|off | stall on|off|close|slow <bytes/s> | log | quit");
    return std::nullopt;
}

}  // namespace simprinter
