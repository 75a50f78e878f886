/*
 * Loads a scenario property list and refuses it at the first thing it does not accept, so the
 * caller gets either a checked Scenario or an error. readScenarioFile() caps the bytes and passes
 * them to parseScenario(), which sends each top-level key to its reader and treats an unknown key
 * as an error. The readers share fail() for messages that name the bad entry, while isTreeKey(),
 * isXmlText() and checkTreeValue() make sure that tree names and strings can be carried by XML.
 */
#include "Scenario.h"

#include <algorithm>

#include "Command.h"
#include "platform/foundation/PropertyList.h"

namespace simprinter {

platform::Error simError(long long code, std::string description) {
    return platform::Error::withDescription(std::string(kSimprinterErrorDomain), code, std::move(description));
}

// A missing key reads as the null value, so callers can chain a conversion with its default and
// need no separate test for absence.
const platform::Value& lookup(const platform::Dictionary& d, std::string_view key) {
    const platform::Value* v = d.find(key);
    return v ? *v : platform::Value::null();
}

namespace {

// Always returns false, so a reader can report and leave in one statement.
bool fail(platform::Error* error, std::string message) {
    platform::setError(error, simError(1, "scenario: " + std::move(message)));
    return false;
}

// Accepts groups of digits parted by single dots: "1.3.6" passes, while "1..3", ".1" and "1." do
// not. A lone number such as "5" passes too.
bool isDottedNumber(std::string_view s) {
    if (s.empty() || s.front() == '.' || s.back() == '.' || s.size() > 128) return false;
    char prev = '.';
    for (char c : s) {
        if (c == '.' && prev == '.') return false;
        if (c != '.' && (c < '0' || c > '9')) return false;
        prev = c;
    }
    return true;
}

// Each value must be a string, extra keys included; the dictionary is copied only when all checks
// have passed.
bool readIdentity(const platform::Value& v, Scenario& s, platform::Error* error) {
    const auto* d = v.dictionary();
    if (!d) return fail(error, "\"Identity\" must be a dictionary");
    for (const auto& [key, value] : *d) {
        const auto* str = value.string();
        if (!str || !isXmlText(*str) || str->size() > kMaxStringLength)
            return fail(error, "Identity/" + key + " must be a short string");
    }
    for (const char* required : {"ModelName", "MakeAndModel", "SerialNumber", "UUID"})
        if (!d->contains(required)) return fail(error, std::string("Identity/") + required + " is missing");
    s.identity = *d;
    return true;
}

// Each direct child must itself be a dictionary. What lies below is left to checkTreeValue(),
// which starts counting depth at 0 for each child.
bool readTreeDictionary(const platform::Value& v, const char* what, platform::Dictionary& out,
                        platform::Error* error) {
    const auto* d = v.dictionary();
    if (!d) return fail(error, std::string("\"") + what + "\" must be a dictionary");
    for (const auto& [key, value] : *d) {
        const std::string path = std::string(what) + "/" + key;
        if (!isTreeKey(key)) return fail(error, path + ": not a valid name");
        if (!value.dictionary()) return fail(error, path + " must be a dictionary");
        if (!checkTreeValue(value, path, 0, error)) return false;
    }
    out = *d;
    return true;
}

// Objects are appended one by one, so s.mgl may be partly filled on failure; parseScenario() then
// drops the whole Scenario.
bool readMgl(const platform::Value& v, Scenario& s, platform::Error* error) {
    const auto* a = v.array();
    if (!a) return fail(error, "\"MGL\" must be an array");
    for (std::size_t i = 0; i < a->size(); ++i) {
        const std::string where = "MGL/" + std::to_string(i);
        const auto* d = (*a)[i].dictionary();
        if (!d) return fail(error, where + " must be a dictionary");
        MglObject o;
        o.oid = lookup(*d, "OID").stringOr();
        if (!isDottedNumber(o.oid)) return fail(error, where + "/OID must be a dotted number");
        o.name = lookup(*d, "Name").stringOr(o.oid);
        if (!isXmlText(o.name)) return fail(error, where + "/Name is not text");
        o.value = lookup(*d, "Value");
        if (o.value.isString()) {
            if (!isXmlText(*o.value.string())) return fail(error, where + "/Value is not text");
        } else if (!o.value.isInteger()) {
            return fail(error, where + "/Value must be a string or an integer");
        }
        o.writable = lookup(*d, "Writable").toBool(false);
        // The limit counts bytes, not characters, so "é" in UTF-8 uses two of them. It is compared
        // with string values only.
        const long long maxLength = lookup(*d, "MaxLength").toInt(255);
        if (maxLength < 1 || maxLength > 1024) return fail(error, where + "/MaxLength must be 1 to 1024");
        o.maxLength = static_cast<std::size_t>(maxLength);
        if (o.value.isString() && o.value.string()->size() > o.maxLength)
            return fail(error, where + "/Value is longer than MaxLength");
        for (const auto& other : s.mgl)
            if (other.oid == o.oid) return fail(error, where + "/OID repeats " + o.oid);
        s.mgl.push_back(std::move(o));
    }
    return true;
}

bool readSteps(const platform::Value& v, Scenario& s, platform::Error* error) {
    const auto* a = v.array();
    if (!a) return fail(error, "\"Steps\" must be an array");
    for (std::size_t i = 0; i < a->size(); ++i) {
        const std::string where = "Steps/" + std::to_string(i);
        const auto* d = (*a)[i].dictionary();
        if (!d) return fail(error, where + " must be a dictionary");
        Step step;
        const platform::Value& at = lookup(*d, "At");
        if (!at.isInteger() && !at.isReal()) return fail(error, where + "/At must be a number of seconds");
        step.at = at.toDouble();
        // Written as a negated range so that NaN, which fails both comparisons, is refused as
        // well. The upper end is one day.
        if (!(step.at >= 0 && step.at <= 86400)) return fail(error, where + "/At must be 0 to 86400");
        const auto* words = lookup(*d, "Command").array();
        if (!words || words->empty()) return fail(error, where + "/Command must be an array of words");
        for (const auto& w : *words) {
            if (!w.string()) return fail(error, where + "/Command must hold strings only");
            step.command.push_back(*w.string());
        }
        // Parsed here only to find mistakes at load time; the step keeps the words, not the parsed
        // command.
        platform::Error commandError;
        const auto command = parseCommand(step.command, &commandError);
        if (!command) return fail(error, where + "/Command: " + commandError.localizedDescription());
        if (command->verb == Command::Verb::Log) return fail(error, where + "/Command: log is not a step");
        s.steps.push_back(std::move(step));
    }
    // A stable sort keeps steps with equal times in file order: times 5, 2, 5 become 2, then the
    // first 5, then the second.
    std::stable_sort(s.steps.begin(), s.steps.end(), [](const Step& x, const Step& y) { return x.at < y.at; });
    return true;
}

// An absent key is no error and leaves out as it was, so the value already in the Scenario stands.
bool readCommunity(const platform::Dictionary& d, const char* key, std::string& out, platform::Error* error) {
    const platform::Value* v = d.find(key);
    if (!v) return true;
    const auto* s = v->string();
    if (!s || s->empty() || s->size() > 64 || !isXmlText(*s))
        return fail(error, std::string("SNMP/") + key + " must be a string of 1 to 64 bytes");
    out = *s;
    return true;
}

}  // namespace

// Takes a narrow subset of XML names: ASCII only, no colon, and a letter or underscore first.
// "Tray_1" passes, "1Tray" and "XmlData" do not.
bool isTreeKey(std::string_view key) {
    if (key.empty() || key.size() > 128) return false;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!letter(key[0])) return false;
    // "xml" in any case starts the names XML keeps for itself.
    if (key.size() >= 3 && (key[0] | 0x20) == 'x' && (key[1] | 0x20) == 'm' && (key[2] | 0x20) == 'l') return false;
    return std::all_of(key.begin(), key.end(), [&](char c) {
        return letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

// Checks that text is well-formed UTF-8 and holds only characters XML 1.0 allows. Empty text
// passes.
bool isXmlText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
            ++i;
            continue;
        }
        int len = 0;
        std::uint32_t cp = 0;
        // The lead byte gives the length and the top bits: for C3 A9 cp starts as 3, and the loop
        // below makes it (3 << 6) | 0x29 = 0xE9.
        if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
        else return false;
        // A sequence cut off by the end of the text is refused before its missing bytes would be
        // read.
        if (i + len > text.size()) return false;
        for (int k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The smallest value that needs this many bytes. C0 AF decodes to 0x2F, below 0x80, so
        // this overlong form of "/" is refused.
        const std::uint32_t minimum = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
            return false;
        i += len;
    }
    return true;
}

// Walks the value recursively. The path grows by each key or index, as in "Trees/Status/0/Name",
// so a message points at the exact entry.
bool checkTreeValue(const platform::Value& value, const std::string& path, int depth, platform::Error* error) {
    using T = platform::Value::Type;
    // Bounds the recursion; a value at exactly kMaxTreeDepth is still accepted.
    if (depth > kMaxTreeDepth) return fail(error, path + ": nested too deep");
    switch (value.type()) {
    case T::Null:
        return fail(error, path + ": no value");
    case T::String:
        if (value.string()->size() > kMaxStringLength) return fail(error, path + ": string too long");
        if (!isXmlText(*value.string())) return fail(error, path + ": not text XML can carry");
        return true;
    case T::Dictionary:
        for (const auto& [key, child] : *value.dictionary()) {
            if (!isTreeKey(key)) return fail(error, path + "/" + key + ": not a valid name");
            if (!checkTreeValue(child, path + "/" + key, depth + 1, error)) return false;
        }
        return true;
    case T::Array: {
        std::size_t i = 0;
        for (const auto& child : *value.array())
            if (!checkTreeValue(child, path + "/" + std::to_string(i++), depth + 1, error)) return false;
        return true;
    }
    default:
        return true;
    }
}

std::optional<Scenario> parseScenario(std::string_view bytes, platform::Error* error) {
    platform::Error plistError;
    // The parser gets the size cap too, for callers that pass bytes without going through
    // readScenarioFile().
    const auto root = platform::PropertyList::read(bytes, &plistError, kMaxScenarioSize);
    if (!root) {
        fail(error, plistError.localizedDescription());
        return std::nullopt;
    }
    const auto* top = root->dictionary();
    if (!top) return fail(error, "the top level must be a dictionary"), std::nullopt;

    Scenario s;
    for (const auto& [key, value] : *top) {
        bool ok = true;
        if (key == "Identity") ok = readIdentity(value, s, error);
        else if (key == "Trees") ok = readTreeDictionary(value, "Trees", s.trees, error);
        else if (key == "AlertCatalog") ok = readTreeDictionary(value, "AlertCatalog", s.alertCatalog, error);
        else if (key == "PanelEvents") ok = readTreeDictionary(value, "PanelEvents", s.panelCatalog, error);
        else if (key == "MGL") ok = readMgl(value, s, error);
        else if (key == "Steps") ok = readSteps(value, s, error);
        else if (key == "SNMP") {
            const auto* d = value.dictionary();
            ok = d ? readCommunity(*d, "ReadCommunity", s.readCommunity, error) &&
                         readCommunity(*d, "WriteCommunity", s.writeCommunity, error)
                   : fail(error, "\"SNMP\" must be a dictionary");
        } else if (key == "PrintPort") {
            const auto* d = value.dictionary();
            // A dictionary without ReceiveBuffer means 65536. The -1 stands for a value that is no
            // dictionary and fails the range test below, so both mistakes share one message.
            const long long buffer = d ? lookup(*d, "ReceiveBuffer").toInt(64 * 1024) : -1;
            ok = buffer >= 4096 && buffer <= (8 << 20)
                     ? (s.printReceiveBuffer = static_cast<std::size_t>(buffer), true)
                     : fail(error, "PrintPort/ReceiveBuffer must be 4096 to 8388608");
        } else {
            ok = fail(error, "unknown key \"" + key + "\"");
        }
        if (!ok) return std::nullopt;
    }
    // readIdentity() never accepts an empty dictionary, so an empty one here means the key was
    // absent.
    if (s.identity.empty()) return fail(error, "\"Identity\" is missing"), std::nullopt;
    // The alert tree holds the raised alerts, keyed by identifier.
    if (!s.trees.contains("Alerts")) s.trees.set("Alerts", platform::Dictionary{});
    return s;
}

std::optional<Scenario> readScenarioFile(const std::string& path, platform::Error* error) {
    // Read as bytes first so the size cap and the parser's checks apply to the file as they do to any input.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        platform::setError(error, simError(1, "scenario: cannot open " + path));
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        bytes.append(buffer, n);
        // Tested after each piece, so reading stops at most one buffer past the cap however large
        // the file is.
        if (bytes.size() > kMaxScenarioSize) {
            std::fclose(f);
            platform::setError(error, simError(1, "scenario: " + path + " is larger than 4 MiB"));
            return std::nullopt;
        }
    }
    std::fclose(f);
    return parseScenario(bytes, error);
}

}  // namespace simprinter
