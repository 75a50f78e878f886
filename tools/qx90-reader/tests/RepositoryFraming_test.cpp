// Every command template of the printer-information repositories, filled with arguments of the
// widths their generators give, must be well framed: each declared data length matches its
// payload, no sequence is left open, no byte stands outside a command.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "qx90reader/Framing.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The build has to define this macro as a string; the tests append paths that begin with a slash.
const std::string kSource = ORVANE_SOURCE_DIR;

// Parts of commands that generators put together or fill in, never sent alone.
const std::set<std::string> kPrefixes = {"pdl-raster-plane-size-begin", "pdl-raster-plane-size-end",
                                         "pdl-raster-plane-size-end-final", "pdl-raster-cmd-transfer-row",
                                         "pdl-raster-cmd-skip-last", "pdl-raster-cmd-k-row"};

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// What each generator puts in a marker: fixed-width binary, decimal text, or another template.
struct Fill {
    std::vector<Bytes> values;         // the marker's possible contents
    std::string templatePrefix;        // or: every value template whose name starts so
};

// Keyed by command name; the entry at index N - 1 answers marker N, so the order within a list
// matters. A template with a marker that has no entry here makes expansions report a problem, so a
// new marker in a repository needs a new rule.
std::map<std::string, std::vector<Fill>> fillRules() {
    // Only the number of bytes matters to the framing check, so one filler value serves for binary
    // arguments.
    auto bytes = [](std::size_t n) { return Fill{{Bytes(n, 0x5A)}, ""}; };
    auto texts = [](std::initializer_list<const char*> t) {
        Fill f;
        for (const char* s : t) f.values.push_back(text(s));
        return f;
    };
    auto templates = [](const char* prefix) { return Fill{{}, prefix}; };
    std::map<std::string, std::vector<Fill>> r;
    r["pdl-pcl-born-on-date"] = std::vector<Fill>(7, bytes(1));
    for (const char* n : {"pdl-ink-dry-time", "pdl-color-tone", "pdl-color-brightness", "pdl-color-saturation",
                          "pdl-ink-density", "pdl-ink-density-if-applicable", "pdl-color-on-page", "pdl-flip-vertical",
                          "pdl-color-mode"})
        r[n] = {bytes(1)};
    for (const char* n : {"pdl-media-type-sub-type", "pdl-page-count"}) r[n] = {bytes(2)};
    for (const char* n : {"pdl-paper-width-height", "pdl-full-bleed-oversprays", "pdl-raster-data-format-rgb"})
        r[n] = {bytes(2), bytes(2)};
    r["pdl-raster-data-format-krgb"] = std::vector<Fill>(4, bytes(2));
    r["pdl-speedmech-tailgating"] = {bytes(3)};
    // The first marker is the decimal length and the second its payload, so the text 26 and the 26
    // bytes must change together.
    r["pdl-raster-data-format"] = {texts({"26"}), bytes(26)};
    r["pdl-pjl-born-on-date"] = {texts({"20240305140709"})};
    r["pdl-born-on-date-mobile"] = {texts({"65e7270d", "123456789"})};
    r["pdl-born-on-date-local"] = {texts({"202403051407"})};
    // Two texts for the first marker, times the named template or nothing for the second, give
    // four expansions when the repository has that template.
    r["pdl-media-size"] = {texts({"+002", "+101"}), templates("pdl-media-size-perf-skip")};
    r["pdl-media-size"][1].values.push_back({});  // not a banner: the marker disappears
    r["pdl-media-type"] = {texts({"0", "3"})};
    r["pdl-max-raster-width"] = {texts({"2328"})};
    r["pdl-raster-cmd-skip"] = {texts({"1000"})};
    r["pdl-resolution"] = {texts({"300", "600.5"})};
    r["pdl-media-source"] = {templates("pdl-media-source-")};
    // This prefix also matches pdl-color-space-mode itself, which is why expansions leaves out the
    // command being filled.
    r["pdl-color-space-mode"] = {templates("pdl-color-space-")};
    r["pdl-minimize-bottom-margin"] = {templates("pdl-minimize-bottom-margin-")};
    r["pdl-page-orientation"] = {templates("pdl-page-orientation-")};
    r["pdl-quiet-mode"] = {templates("pdl-quiet-mode-")};
    r["pdl-media-sensor-on-off"] = {templates("pdl-media-sensor-on-off-")};
    r["pdl-media-sensor-pelkor-on-off"] = {templates("pdl-media-sensor-pelkor-on-off-")};
    // The empty prefix selects nothing by itself; expansions recognises this command by name and
    // uses the collected quality commands.
    r["pdl-print-quality"] = {templates("")};  // the print qualities' commands, below
    return r;
}

// A hex template: bytes, with each "$%N%$" marker kept as the pair (-1, N).
struct Template {
    // Each marker is a single negative number, so markers count from 1: a 0 would read as a byte.
    // The text "1B 26 $%1%$ 41" becomes 27, 38, -1, 65.
    std::vector<int> parts;  // 0..255 a byte; -N marker N
};

// Appends to the template and returns false for a marker that is never closed or a lone digit at
// the end. Text that is no number makes std::stoi throw instead. Whitespace may separate pairs and
// markers.
bool parseHex(const std::string& s, Template* t) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (std::isspace(static_cast<unsigned char>(s[i]))) {
            ++i;
        } else if (s.compare(i, 2, "$%") == 0) {
            const std::size_t end = s.find("%$", i + 2);
            if (end == std::string::npos) return false;
            t->parts.push_back(-std::stoi(s.substr(i + 2, end - i - 2)));
            i = end + 2;
        } else {
            if (i + 1 >= s.size()) return false;
            t->parts.push_back(std::stoi(s.substr(i, 2), nullptr, 16));
            i += 2;
        }
    }
    return true;
}

struct Repository {
    std::map<std::string, Template> commands;
    std::set<std::string> qualityCommands;  // names the print qualities send
};

// Visits a node, then its children, then its next siblings, so elements count at any depth. When
// two hex commands share a name, the later one in the document replaces the earlier.
void collect(xmlNode* node, Repository* r) {
    for (xmlNode* n = node; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        auto attribute = [&](const char* name) {
            // xmlGetProp returns a string the caller must free, or null for an absent attribute,
            // which becomes an empty string here.
            xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
            std::string s = v ? reinterpret_cast<char*>(v) : "";
            xmlFree(v);
            return s;
        };
        const std::string element = reinterpret_cast<const char*>(n->name);
        if (element == "command" && attribute("encoding") == "hex") {
            xmlChar* content = xmlNodeGetContent(n);
            Template t;
            EXPECT_TRUE(parseHex(reinterpret_cast<char*>(content), &t)) << attribute("name");
            xmlFree(content);
            r->commands[attribute("name")] = t;
        } else if (element == "print-quality" && !attribute("PDLQualityCommand").empty()) {
            r->qualityCommands.insert(attribute("PDLQualityCommand"));
        }
        collect(n->children, r);
    }
}

// A template stands alone if it opens with ESC, an @ or a form feed, or with a marker whose
// content is not yet known. An empty template counts as a fragment.
bool isFragment(const std::string& name, const Template& t) {
    if (kPrefixes.count(name)) return true;
    // Value templates (a digit, one byte) are filled into other commands.
    return t.parts.empty() || (t.parts[0] != 0x1B && t.parts[0] != '@' && t.parts[0] != 0x0C && t.parts[0] >= 0);
}

// Every expansion of name's template with the fills its generator may give.
std::vector<Bytes> expansions(const std::string& name, const Repository& r, std::string* problem) {
    static const auto rules = fillRules();
    const Template& t = r.commands.at(name);
    // Starts with one empty expansion, not with none: bytes are appended to each entry and markers
    // multiply the entries, so an empty list would stay empty.
    std::vector<Bytes> out{{}};
    for (int part : t.parts) {
        if (part >= 0) {
            for (Bytes& b : out) b.push_back(static_cast<std::uint8_t>(part));
            continue;
        }
        const auto rule = rules.find(name);
        // A negative part gives a marker of at least 1, so the index marker - 1 below stays in
        // range once the upper bound is checked.
        const std::size_t marker = static_cast<std::size_t>(-part);
        if (rule == rules.end() || marker > rule->second.size()) {
            *problem = "no argument rule for marker " + std::to_string(marker) + " of " + name;
            return {};
        }
        const Fill& fill = rule->second[marker - 1];
        std::vector<Bytes> values = fill.values;
        for (const auto& [other, body] : r.commands) {
            // There are three ways to choose templates: print quality takes exactly the names
            // collected from the repository, the perf-skip rule takes one exact name, and the
            // others take fragments whose name starts with the prefix. Only the last way demands a
            // fragment.
            bool wanted;
            if (name == "pdl-print-quality") wanted = r.qualityCommands.count(other) > 0;
            else if (fill.templatePrefix == "pdl-media-size-perf-skip") wanted = other == fill.templatePrefix;
            else
                wanted = !fill.templatePrefix.empty() && other != name && other.rfind(fill.templatePrefix, 0) == 0 &&
                         isFragment(other, body);
            if (!wanted) continue;
            Bytes v;
            // Filling goes one level deep: a marker inside the inserted template becomes a single
            // zero byte.
            for (int p : body.parts) v.push_back(static_cast<std::uint8_t>(p < 0 ? 0 : p));
            values.push_back(v);
        }
        // Without this stop the product below would be empty, and the command would go unchecked
        // without a failure.
        if (values.empty()) {
            *problem = "nothing fills marker " + std::to_string(marker) + " of " + name;
            return {};
        }
        std::vector<Bytes> next;
        // Combines every expansion so far with every value, so the number of results is the
        // product of the choices at each marker.
        for (const Bytes& b : out)
            for (const Bytes& v : values) {
                Bytes c = b;
                c.insert(c.end(), v.begin(), v.end());
                next.push_back(c);
            }
        out = next;
    }
    return out;
}

// Returns void because the ASSERT macros leave the function with a plain return. The trace adds
// the path to each failure, since both tests share this code.
void checkRepository(const std::string& path) {
    SCOPED_TRACE(path);
    xmlDoc* doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
    ASSERT_TRUE(doc);
    Repository r;
    collect(xmlDocGetRootElement(doc), &r);
    // The tree can go before the checks, since the repository holds its own copies of names and
    // bytes.
    xmlFreeDoc(doc);
    // Guards against a file that parses but yields hardly any templates, which would let the loop
    // pass with little to check.
    ASSERT_GT(r.commands.size(), 10u);
    std::size_t checked = 0;
    for (const auto& [name, t] : r.commands) {
        if (isFragment(name, t)) continue;
        std::string problem;
        const std::vector<Bytes> all = expansions(name, r, &problem);
        // An expansion problem fails the test but does not stop it, so the remaining commands are
        // still checked.
        EXPECT_EQ(problem, "");
        // Taken by copy because the universal exit may be inserted in front.
        for (Bytes b : all) {
            // PJL lines follow the universal exit of the command before them.
            if (!b.empty() && b[0] == '@') b.insert(b.begin(), {0x1B, '%', '-', '1', '2', '3', '4', '5', 'X'});
            std::vector<qx90reader::Item> items;
            std::string error;
            EXPECT_TRUE(qx90reader::WalkFraming(b.data(), b.size(), &items, &error)) << name << ": " << error;
            ++checked;
        }
    }
    // Counts expansions walked, not commands, so one template with several fills adds more than
    // one.
    EXPECT_GT(checked, 20u);
}

TEST(RepositoryFraming, EveryCommandOfTheQX90RepositoryIsWellFramed) {
    checkRepository(kSource + "/data/printer-info/QX90.xml");
}

TEST(RepositoryFraming, EveryCommandOfTheTestRepositoriesIsWellFramed) {
    checkRepository(kSource + "/raster-filter/pipeline/tests/data/printer-info/TestTessel.xml");
}

}  // namespace
