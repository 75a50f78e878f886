// The Exec field of desktop entries: quoting, escapes and field codes, by the entry rules.
#include "platform/system/DesktopEntry.h"

#include <fstream>
#include <sstream>

namespace platform::system {
namespace {

// Converts between desktop files and argument lists. Reading undoes two layers in order:
// readDesktopEntry removes the string escapes of the file, then expandExec handles quotes, Exec
// escapes and field codes. Writing goes the other way, with execLine first and escapeDesktopValue
// on its result. Swapping the steps would mix up backslashes that belong to different layers.
Error entryError(std::string text) { return Error::withDescription(std::string(kPlatformErrorDomain), 22, std::move(text)); }

// Characters that make an argument need quotes.
bool isReserved(char c) {
    // The percent sign is absent because execLine doubles it instead of quoting for it.
    static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    return kReserved.find(c) != std::string_view::npos;
}

// A string value: \s \n \t \r \\ become their characters.
std::string unescapeValue(std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (v[i] == '\\' && i + 1 < v.size()) {
            const char n = v[++i];
            switch (n) {
                case 's': out += ' '; break;
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case '\\': out += '\\'; break;
                // Unknown escapes keep their backslash, so an Exec escape such as \" written with
                // a single backslash still reaches expandExec whole.
                default: out += '\\'; out += n; break;
            }
        } else {
            out += v[i];
        }
    }
    return out;
}

}  // namespace

std::optional<DesktopEntry> readDesktopEntry(const std::string& path, Error* error) {
    std::ifstream in(path);
    if (!in) {
        setError(error, entryError("cannot read desktop entry " + path));
        return std::nullopt;
    }
    DesktopEntry entry;
    entry.path = path;
    bool inGroup = false, sawGroup = false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // Other groups can hold keys of the same name, such as an action's own Exec, and these
            // must not replace the main ones.
            inGroup = line == "[Desktop Entry]";
            sawGroup = sawGroup || inGroup;
            continue;
        }
        if (!inGroup) continue;
        // The first equals sign splits the line, so a value may contain more of them, as in
        // Exec=app --mode=x.
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        std::string value = line.substr(eq + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        // Keys are compared whole, so a localized Name[de] is ignored. A repeated key overwrites
        // the earlier value, and the booleans accept exactly "true".
        if (key == "Name") entry.name = unescapeValue(value);
        else if (key == "Exec") entry.exec = unescapeValue(value);
        else if (key == "TryExec") entry.tryExec = unescapeValue(value);
        else if (key == "DBusActivatable") entry.dbusActivatable = value == "true";
        else if (key == "Hidden") entry.hidden = value == "true";
    }
    if (!sawGroup || (entry.exec.empty() && !entry.dbusActivatable)) {
        setError(error, entryError(path + " is not a desktop entry with a command"));
        return std::nullopt;
    }
    return entry;
}

// Walks the text once, building current and moving it to args at each unquoted blank. Expanded
// text goes straight into current and is not scanned again, so a document named "/a b" stays one
// argument and a percent sign in it is not taken as a code.
std::optional<std::vector<std::string>> expandExec(std::string_view exec, const std::vector<std::string>& documents,
                                                   std::string_view name, std::string_view desktopFile,
                                                   Error* error) {
    std::vector<std::string> args;
    std::string current;
    bool inArg = false;   // current holds an argument (possibly empty, from quotes)
    // Set by the first of %f, %u, %F and %U, even without documents; later ones then add nothing,
    // so documents are not passed twice.
    bool usedFiles = false;
    std::size_t i = 0;
    auto fail = [&](std::string text) {
        setError(error, entryError("Exec \"" + std::string(exec) + "\": " + text));
        return std::nullopt;
    };
    while (i < exec.size()) {
        const char c = exec[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inArg) args.push_back(std::move(current));
            current.clear();
            inArg = false;
            ++i;
            continue;
        }
        if (c == '"') {
            // Set at the opening quote so that "" gives an empty argument. The closing quote does
            // not end the argument: a"b c"d becomes the single argument ab cd.
            inArg = true;
            ++i;
            while (true) {
                if (i >= exec.size()) return fail("unterminated quote");
                const char q = exec[i];
                if (q == '"') {
                    ++i;
                    break;
                }
                if (q == '\\') {
                    if (i + 1 >= exec.size()) return fail("unterminated quote");
                    const char n = exec[i + 1];
                    // Inside quotes a backslash may precede just these four characters; outside
                    // them it takes whichever character follows.
                    if (n != '"' && n != '`' && n != '$' && n != '\\') return fail("bad escape inside quotes");
                    current += n;
                    i += 2;
                    continue;
                }
                // Field codes are not expanded inside quotes, but %% still means %.
                if (q == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
                    current += '%';
                    i += 2;
                    continue;
                }
                current += q;
                ++i;
            }
            continue;
        }
        if (c == '%') {
            if (i + 1 >= exec.size()) return fail("lone % at the end");
            const char code = exec[i + 1];
            i += 2;
            switch (code) {
                case '%':
                    current += '%';
                    inArg = true;
                    break;
                case 'f':
                case 'u':
                    // With --file=%f and document /x the argument becomes --file=/x. Without
                    // documents inArg is left unchanged, so a lone %f disappears instead of
                    // passing an empty argument.
                    if (!usedFiles && !documents.empty()) {
                        current += documents.front();
                        inArg = true;
                    }
                    usedFiles = true;
                    break;
                case 'F':
                // The documents go directly into args, ahead of a current that is still being
                // built, so text already started would end up after them.
                case 'U':
                    // Only as a whole argument: each document its own argument.
                    if (inArg) return fail("%F and %U must stand alone");
                    if (!usedFiles) {
                        for (const auto& d : documents) args.push_back(d);
                    }
                    usedFiles = true;
                    break;
                case 'c':
                    current += name;
                    // Set even when the name is empty, so a lone %c then yields an empty argument.
                    inArg = true;
                    break;
                case 'k':
                    current += desktopFile;
                    inArg = true;
                    break;
                case 'i':
                case 'd':
                case 'D':
                case 'n':
                case 'N':
                case 'v':
                case 'm':
                    break;  // no icon here; the others are deprecated and dropped
                default:
                    return fail(std::string("unknown field code %") + code);
            }
            continue;
        }
        // Entries often leave reserved characters unquoted; no shell runs them, so they are
        // plain characters, and a backslash takes the next one literally.
        if (c == '\\') {
            if (i + 1 >= exec.size()) return fail("backslash at the end");
            current += exec[i + 1];
            inArg = true;
            i += 2;
            continue;
        }
        current += c;
        inArg = true;
        ++i;
    }
    if (inArg) args.push_back(std::move(current));
    // Reached for blank input, or when the codes expand to nothing, as with a lone %f and no
    // documents.
    if (args.empty()) return fail("no program");
    return args;
}

// Produces text that expandExec turns back into the same arguments. For example, the arguments "a
// b", 5% and $x become "a b" 5%% "\$x".
std::string execLine(const std::vector<std::string>& argv) {
    std::string out;
    for (const auto& a : argv) {
        if (!out.empty()) out += ' ';
        // An unquoted empty argument would vanish between the blanks.
        bool quote = a.empty();
        for (char c : a) quote = quote || isReserved(c);
        std::string arg;
        for (char c : a) {
            // Doubled with or without quotes, since expandExec reads %% as one percent sign in
            // both places.
            if (c == '%') {
                arg += "%%";
            } else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
                arg += '\\';
                arg += c;
            } else {
                arg += c;
            }
        }
        out += quote ? "\"" + arg + "\"" : arg;
    }
    return out;
}

// Adds the file's own escape layer, which unescapeValue removes: "\$x" from execLine is stored as
// "\\$x". Escaping line breaks also keeps the value on one line, as the reader works line by line.
std::string escapeDesktopValue(std::string_view value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c; break;
        }
    }
    return out;
}

}  // namespace platform::system
