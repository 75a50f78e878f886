// Readers of device trees and feeds on libxml2, refusing anything outside the schema.
#include "device-model/XDMDocument.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <memory>

namespace xdm {
namespace {

// Turns XML text into trees, change feeds and panel feeds, or returns nothing with an error set.
// Text passes a size and shape check before libxml2 parses it, then the root is matched by name
// and namespace, and readDictionary and readValue call each other to build the values. Feeds share
// one reader that takes callbacks for their entries. The results hold copies, while node pointers
// live only as long as the Doc that owns them. applySet and treeURLForResourceType work on trees
// already read and need no XML.
enum ErrorCode { kMalformed = 1, kTooLarge = 2, kWrongSchema = 3, kWrongType = 4 };

struct DocDeleter {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocDeleter>;

// Callers use it in a comma expression, as in `return fail(...), nullptr`, so one statement sets
// the error and gives the failure value.
void fail(platform::Error* error, int code, std::string text) {
    platform::setError(error, platform::Error::withDescription(std::string(kXDMErrorDomain), code, std::move(text)));
}

bool isName(const xmlChar* n, const char* name) { return n && std::strcmp(reinterpret_cast<const char*>(n), name) == 0; }

// Compares the namespace address, not the prefix, so a document may bind any prefix to it.
bool inNamespace(const xmlNode* n) {
    return n->ns && n->ns->href &&
           std::string_view(reinterpret_cast<const char*>(n->ns->href)) == kXDMNamespace;
}

// A missing attribute gives nullopt, while a present but empty one gives an empty string. The copy
// lets libxml2's own string be freed here.
std::optional<std::string> attribute(xmlNode* n, const char* name) {
    xmlChar* v = xmlGetNoNsProp(n, BAD_CAST name);
    if (!v) return std::nullopt;
    std::string s(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return s;
}

// Joins the text of all descendants, not only of direct children, so callers that need a plain
// value must rule out child elements first.
std::string textOf(xmlNode* n) {
    xmlChar* t = xmlNodeGetContent(n);
    std::string s = t ? reinterpret_cast<const char*>(t) : "";
    xmlFree(t);
    return s;
}

// The whole text must be a number: "-12" gives -12, while "", "+12", "12 " and anything outside 64
// bits give nullopt. from_chars stops quietly at the first odd character, hence the test of r.ptr.
std::optional<std::int64_t> parseInteger(std::string_view s) {
    std::int64_t v = 0;
    if (s.empty()) return std::nullopt;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// Takes an optional so that attribute() can be passed straight in; missing, empty and malformed
// all come out as nullopt. A minus sign is refused because the target is unsigned.
std::optional<std::uint64_t> parseUnsigned(const std::optional<std::string>& s) {
    if (!s || s->empty()) return std::nullopt;
    std::uint64_t v = 0;
    const auto r = std::from_chars(s->data(), s->data() + s->size(), v);
    if (r.ec != std::errc() || r.ptr != s->data() + s->size()) return std::nullopt;
    return v;
}

// Only the exact lower-case words count; "True" and "1" give nullopt, which callers can tell from
// a valid false.
std::optional<bool> parseBool(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    if (*s == "true") return true;
    if (*s == "false") return false;
    return std::nullopt;
}

bool isElement(const xmlNode* n) { return n->type == XML_ELEMENT_NODE; }

// Counts start tags and the attributes of each before libxml2 sees the text: its cost
// grows with the square of one element's attributes (a duplicate check per attribute).
// Markup that is not a start tag (comments, CDATA, declarations, end tags) is skipped;
// quoted values may hold anything. False, with error set, past a limit.
bool shapeWithinLimits(std::string_view xml, platform::Error* error) {
    std::size_t elements = 0;
    // Gives the position after the end mark, or the end of the text when the mark is missing,
    // which stops the loop and leaves the unclosed markup for the parser to refuse.
    auto skipPast = [&](std::size_t at, std::string_view end) {
        const std::size_t found = xml.find(end, at);
        return found == std::string_view::npos ? xml.size() : found + end.size();
    };
    for (std::size_t at = xml.find('<'); at != std::string_view::npos && at < xml.size(); at = xml.find('<', at)) {
        const std::string_view rest = xml.substr(at);
        // Comments and CDATA must be tested before the general '!' case below, which stops at the
        // first '>'. In `<!-- a > <b> -->` that would leave <b> to be counted as an element.
        if (rest.substr(0, 4) == "<!--") {
            at = skipPast(at + 4, "-->");
            continue;
        }
        if (rest.substr(0, 9) == "<![CDATA[") {
            at = skipPast(at + 9, "]]>");
            continue;
        }
        if (rest.substr(0, 2) == "<?") {
            at = skipPast(at + 2, "?>");
            continue;
        }
        if (rest.size() < 2 || rest[1] == '/' || rest[1] == '!') {
            at = skipPast(at + 1, ">");
            continue;
        }
        if (++elements > kXDMMaxElements)
            return fail(error, kTooLarge, "document has more than " + std::to_string(kXDMMaxElements) + " elements"),
                   false;
        std::size_t attributes = 0;
        std::size_t i = at + 1;
        for (; i < xml.size() && xml[i] != '>'; ++i) {
            // Jumps over quoted values, so a '>' in one does not end the tag and an '=' in one is
            // not counted: `<a x="1>2" y='p=q'>` has two attributes.
            if (xml[i] == '"' || xml[i] == '\'') {
                const std::size_t close = xml.find(xml[i], i + 1);
                // With no closing quote, i goes to the last character and the loop's own step then
                // ends it.
                i = close == std::string_view::npos ? xml.size() - 1 : close;
            } else if (xml[i] == '=' && ++attributes > kXDMMaxAttributes) {
                return fail(error, kTooLarge,
                            "an element has more than " + std::to_string(kXDMMaxAttributes) + " attributes"),
                       false;
            }
        }
        at = i;
    }
    return true;
}

// Parses with every outside reach switched off; refuses a DOCTYPE.
Doc readDocument(std::string_view xml, platform::Error* error) {
    if (xml.size() > kXDMMaxDocument) return fail(error, kTooLarge, "document over the size cap"), nullptr;
    // Must come before the parse, since the limits are there to bound what the parse itself costs.
    if (!shapeWithinLimits(xml, error)) return nullptr;
    // NONET forbids network access, and NOERROR and NOWARNING keep libxml2 from printing, so a
    // failure shows only as a null document. NOBLANKS does not remove every text node, which is
    // why the readers still skip them.
    Doc doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "device.xml", nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS |
                              XML_PARSE_COMPACT));  // compact: the tree is only read, never changed
    if (!doc) return fail(error, kMalformed, "malformed XML"), nullptr;
    // Without a DOCTYPE a document cannot declare entities, so only XML's predefined ones and
    // character references can occur.
    if (doc->intSubset || doc->extSubset) return fail(error, kWrongSchema, "document carries a DOCTYPE"), nullptr;
    return doc;
}

// The returned node belongs to doc, which the caller must keep alive while using it.
xmlNode* rootNamed(xmlDoc* doc, const char* name, platform::Error* error) {
    xmlNode* root = xmlDocGetRootElement(doc);
    if (!root || !isName(root->name, name) || !inNamespace(root))
        return fail(error, kWrongSchema, std::string("root is not ") + name + " in the device namespace"), nullptr;
    return root;
}

std::optional<platform::Value> readValue(xmlNode* n, int depth, platform::Error* error);

// Each child element becomes a key with its value. Text and comments between the children are
// passed over, and any other kind of node is refused. An element without children gives an empty
// dictionary, not a failure.
std::optional<platform::Dictionary> readDictionary(xmlNode* n, int depth, platform::Error* error) {
    platform::Dictionary d;
    for (xmlNode* c = n->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_COMMENT_NODE) continue;
        if (!isElement(c)) return fail(error, kWrongSchema, "unexpected node"), std::nullopt;
        const std::string key(reinterpret_cast<const char*>(c->name));
        // set() would replace the earlier value, so a repeated name is refused before its value is
        // read.
        if (d.contains(key)) return fail(error, kWrongSchema, "repeated element " + key), std::nullopt;
        auto v = readValue(c, depth + 1, error);
        if (!v) return std::nullopt;
        d.set(key, std::move(*v));
    }
    return d;
}

std::optional<platform::Value> readValue(xmlNode* n, int depth, platform::Error* error) {
    // Bounds the recursion through readDictionary and the array branch. A tree's root is depth 1,
    // its children are read at 2 and their children at 3.
    if (depth > kXDMMaxDepth) return fail(error, kTooLarge, "values nested too deep"), std::nullopt;
    const auto type = attribute(n, "type");
    // No type attribute means a dictionary, at the same depth, since both describe the same
    // element.
    if (!type) {
        auto d = readDictionary(n, depth, error);
        if (!d) return std::nullopt;
        return platform::Value(std::move(*d));
    }
    if (*type == "array") {
        platform::Array a;
        for (xmlNode* c = n->children; c; c = c->next) {
            if (c->type == XML_TEXT_NODE || c->type == XML_COMMENT_NODE) continue;
            if (!isElement(c) || !isName(c->name, "item"))
                return fail(error, kWrongSchema, "array entry is not an item"), std::nullopt;
            // An item is read like any other value, so it may itself be an array, a dictionary or
            // a scalar, one level deeper.
            auto v = readValue(c, depth + 1, error);
            if (!v) return std::nullopt;
            a.push_back(std::move(*v));
        }
        return platform::Value(std::move(a));
    }
    // textOf would join the text of nested elements: `<n type="integer">1<b>2</b></n>` would read
    // as 12. From here on the element holds a scalar.
    for (xmlNode* c = n->children; c; c = c->next)
        if (isElement(c)) return fail(error, kWrongSchema, "a value holds elements"), std::nullopt;
    const std::string text = textOf(n);
    const std::string where = reinterpret_cast<const char*>(n->name);
    if (*type == "string") {
        if (text.size() > kXDMMaxString) return fail(error, kTooLarge, "string over the cap in " + where), std::nullopt;
        return platform::Value(text);
    }
    if (*type == "integer") {
        // When the text does not parse, control leaves the branch and reaches the last return,
        // which reports a malformed value. The other typed branches below do the same.
        if (auto v = parseInteger(text)) return platform::Value(static_cast<long long>(*v));
    } else if (*type == "real") {
        double v = 0;
        // from_chars ignores the locale, so "1.5" reads the same whatever decimal sign the process
        // is set to.
        const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (!text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size()) return platform::Value(v);
    } else if (*type == "boolean") {
        if (auto v = parseBool(text)) return platform::Value(*v);
    } else if (*type == "date") {
        if (auto v = parseDate(text)) return platform::Value(*v);
    } else if (*type == "data") {
        // Two hex digits make one byte, so the text may be twice the cap and its length must be
        // even. "0aff" gives the bytes 0x0a and 0xff, and empty text gives empty data.
        if (text.size() % 2 == 0 && text.size() <= 2 * kXDMMaxString) {
            platform::Data bytes;
            bool ok = true;
            for (std::size_t i = 0; ok && i < text.size(); i += 2) {
                unsigned v = 0;
                const auto r = std::from_chars(text.data() + i, text.data() + i + 2, v, 16);
                // The pointer test catches a pair such as "1g", where from_chars reads one digit
                // and reports no error. Capitals are refused, so each byte has just one spelling.
                ok = r.ec == std::errc() && r.ptr == text.data() + i + 2 && !std::isupper(static_cast<unsigned char>(text[i])) &&
                     !std::isupper(static_cast<unsigned char>(text[i + 1]));
                bytes.push_back(static_cast<std::uint8_t>(v));
            }
            if (ok) return platform::Value(std::move(bytes));
        }
    } else {
        return fail(error, kWrongType, "unknown type " + *type + " in " + where), std::nullopt;
    }
    return fail(error, kWrongType, "malformed " + *type + " in " + where), std::nullopt;
}

}  // namespace

std::optional<platform::Date> parseDate(std::string_view text) {
    // Exactly YYYY-MM-DDTHH:MM:SSZ.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    // Gives -1 for a field that is not wholly a number. After the offsets below are taken off, -1
    // is still outside each range checked, so a single test covers bad digits and bad values
    // alike.
    auto field = [&](std::size_t at, std::size_t len) -> int {
        int v = 0;
        const auto r = std::from_chars(text.data() + at, text.data() + at + len, v);
        return (r.ec == std::errc() && r.ptr == text.data() + at + len) ? v : -1;
    };
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so 2026-12 is stored as 126 and 11.
    tm.tm_year = field(0, 4) - 1900;
    tm.tm_mon = field(5, 2) - 1;
    tm.tm_mday = field(8, 2);
    tm.tm_hour = field(11, 2);
    tm.tm_min = field(14, 2);
    tm.tm_sec = field(17, 2);
    // -1899 stands for year 1, the earliest accepted. Second 60 is let through for leap seconds,
    // and timegm carries it into the next minute.
    if (tm.tm_year < -1899 || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 ||
        tm.tm_hour < 0 || tm.tm_hour > 23 || tm.tm_min < 0 || tm.tm_min > 59 || tm.tm_sec < 0 || tm.tm_sec > 60)
        return std::nullopt;
    // timegm reads the fields as UTC, as the Z demands; mktime would apply the local time zone.
    return platform::Date::fromUnix(static_cast<double>(::timegm(&tm)));
}

namespace {

// A <tree> element (a document's root or a piece of a feed answer).
std::optional<XDMTree> readTree(xmlNode* root, platform::Error* error) {
    XDMTree tree;
    const auto name = attribute(root, "name");
    const auto type = attribute(root, "resourceType");
    const auto revision = parseUnsigned(attribute(root, "revision"));
    if (!name || !type || !revision) return fail(error, kWrongSchema, "tree lacks name, resourceType or revision"), std::nullopt;
    tree.name = *name;
    tree.resourceType = *type;
    tree.revision = *revision;
    // The root counts as depth 1. carriedValue relies on this when it works out a depth from a
    // path, so the two must change together.
    auto content = readDictionary(root, 1, error);
    if (!content) return std::nullopt;
    tree.content = std::move(*content);
    return tree;
}

}  // namespace

std::optional<XDMTree> parseTree(std::string_view xml, platform::Error* error) {
    Doc doc = readDocument(xml, error);
    if (!doc) return std::nullopt;
    xmlNode* root = rootNamed(doc.get(), "tree", error);
    if (!root) return std::nullopt;
    // The tree copies all it needs, so doc may be freed on return.
    return readTree(root, error);
}

namespace {

// readOther(node, feed) takes elements other than entries: true when it took one.
template <class Feed, class ReadEntry, class ReadOther>
std::optional<Feed> readFeed(std::string_view xml, const char* rootName, const char* entryName, ReadEntry readEntry,
                             ReadOther readOther, platform::Error* error, Doc* keep = nullptr) {
    Doc doc = readDocument(xml, error);
    if (!doc) return std::nullopt;
    xmlNode* root = rootNamed(doc.get(), rootName, error);
    if (!root) return std::nullopt;
    Feed feed;
    const auto seq = parseUnsigned(attribute(root, "seq"));
    const auto reset = parseBool(attribute(root, "reset"));
    // Tests whether the attributes were readable, not their values: seq="0" and reset="false" both
    // pass.
    if (!seq || !reset) return fail(error, kWrongSchema, "feed lacks seq or reset"), std::nullopt;
    feed.seq = *seq;
    feed.reset = *reset;
    for (xmlNode* c = root->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_COMMENT_NODE) continue;
        // readOther is asked before the entry name is checked, which lets other elements stand
        // among the entries. What it declines must be a proper entry.
        if (isElement(c) && inNamespace(c) && readOther(c, feed)) continue;
        if (!isElement(c) || !isName(c->name, entryName))
            return fail(error, kWrongSchema, std::string("feed entry is not ") + entryName), std::nullopt;
        // readEntry sets the error itself, and one bad entry fails the whole feed.
        if (!readEntry(c, feed)) return std::nullopt;
    }
    // Moving the Doc leaves its nodes where they are, so pointers gathered by the callbacks stay
    // valid. On the failure returns above keep is untouched and the nodes are freed, so such
    // pointers must not be used then.
    if (keep) *keep = std::move(doc);
    return feed;
}

}  // namespace

namespace {

// A set's carried value: the change's one element, a `value` in the device namespace, read at
// the depth of the place it goes to. Anything else carries nothing (the reader fetches).
std::optional<platform::Value> carriedValue(xmlNode* change, std::string_view path) {
    xmlNode* only = nullptr;
    for (xmlNode* c = change->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_COMMENT_NODE) continue;
        // A second element of any kind also ends here, so the result never depends on which one
        // came first.
        if (only || !isElement(c) || !isName(c->name, "value") || !inNamespace(c)) return std::nullopt;
        only = c;
    }
    if (!only) return std::nullopt;
    // The path starts with the tree's name at depth 1 and each slash goes one deeper: "Device/a/b"
    // has two slashes, so its value is read at depth 3, as it would be within the full tree.
    const int depth = static_cast<int>(std::count(path.begin(), path.end(), '/')) + 1;
    // A value that cannot be read counts as not carried and must not fail the feed, so its error
    // goes no further.
    platform::Error ignored;
    return readValue(only, depth, &ignored);
}

}  // namespace

// Walks from the tree's content to the place the path names and replaces the value there. With a
// tree named "T", "T/list/0/level" goes through the dictionary entry "list" and array element 0,
// then sets "level". Missing steps on the way are not created. Each false is returned before
// anything is written.
bool applySet(XDMTree& tree, std::string_view path, platform::Value value) {
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        // Empty parts are kept by the split, so "T//a" and "T/a/" are seen as such and refused
        // below.
        const std::size_t slash = path.find('/', at);
        parts.push_back(path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
        if (slash == std::string_view::npos) break;
        at = slash + 1;
    }
    if (parts.size() < 2 || parts[0] != tree.name) return false;
    for (auto part : parts)
        if (part.empty()) return false;
    // Accepts only a whole decimal number below size, so a path can replace an array element but
    // not append one.
    auto index = [](std::string_view part, std::size_t size) -> std::optional<std::size_t> {
        std::size_t i = 0;
        const auto r = std::from_chars(part.data(), part.data() + part.size(), i);
        if (r.ec != std::errc() || r.ptr != part.data() + part.size() || i >= size) return std::nullopt;
        return i;
    };
    platform::Dictionary* dictionary = &tree.content;
    platform::Array* array = nullptr;
    // Starts after the tree's name and stops before the last part, which is the place to write and
    // not one to enter.
    for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
        platform::Value* next = nullptr;
        if (dictionary) {
            next = dictionary->find(parts[i]);
        } else if (auto at = index(parts[i], array->size())) {
            next = &(*array)[*at];
        }
        if (!next) return false;
        // Exactly one of the two pointers is set after each step. The array branches rely on this,
        // as they use array without testing it whenever dictionary is null.
        dictionary = next->isDictionary() ? next->mutableDictionary() : nullptr;
        array = next->isArray() ? next->mutableArray() : nullptr;
        if (!dictionary && !array) return false;
    }
    if (dictionary) {
        // A dictionary takes a new key here, whereas the array case below needs an element that
        // already exists.
        dictionary->set(std::string(parts.back()), std::move(value));
        return true;
    }
    const auto at = index(parts.back(), array->size());
    if (!at) return false;
    (*array)[*at] = std::move(value);
    return true;
}

std::optional<XDMChangeFeed> parseChangeFeed(std::string_view xml, platform::Error* error) {
    // Tree pieces are checked once every change is known; a piece that fails is dropped, not
    // the answer: its changes stand and the reader fetches that tree.
    std::vector<xmlNode*> pieces;
    Doc keep;  // the pieces point into the parsed document
    auto feed = readFeed<XDMChangeFeed>(
        xml, "changes", "change",
        [&](xmlNode* c, XDMChangeFeed& feed) {
            XDMChange change;
            const auto seq = parseUnsigned(attribute(c, "seq"));
            const auto tree = attribute(c, "tree");
            const auto path = attribute(c, "path");
            const auto kind = attribute(c, "kind");
            const auto revision = parseUnsigned(attribute(c, "revision"));
            if (!seq || !tree || !path || !kind || !revision || tree->size() > kXDMMaxString ||
                path->size() > kXDMMaxString)
                return fail(error, kWrongSchema, "malformed change"), false;
            if (*kind != "set" && *kind != "add" && *kind != "remove" && *kind != "raise")
                return fail(error, kWrongType, "unknown change kind " + *kind), false;
            change.seq = *seq;
            change.tree = *tree;
            change.path = *path;
            change.kind = *kind;
            change.revision = *revision;
            // Other kinds leave value empty even if the element has content. An unusable value
            // leaves a set without one, and the change is still kept.
            if (change.kind == "set") change.value = carriedValue(c, change.path);
            feed.changes.push_back(std::move(change));
            return true;
        },
        [&](xmlNode* c, XDMChangeFeed&) {
            // Pieces are only gathered here, since one may stand before the changes it is checked
            // against. False sends the element on to be checked as a change.
            if (!isName(c->name, "tree")) return false;
            pieces.push_back(c);
            return true;
        },
        error, &keep);
    if (!feed) return std::nullopt;
    std::map<std::string, std::uint64_t, std::less<>> lastRevision;
    // Later changes overwrite earlier ones, so each tree ends with the revision of its last change
    // in document order. After changes at 4 and 5, a piece at revision 4 is dropped.
    for (const auto& c : feed->changes) lastRevision[c.tree] = c.revision;
    std::map<std::string, int, std::less<>> seen;
    std::vector<XDMTree> good;
    for (xmlNode* piece : pieces) {
        platform::Error ignored;
        auto tree = readTree(piece, &ignored);
        // Counted before the checks below, so a rejected piece still makes its twin doubtful. With
        // pieces at 5 and 4 and a last change at 5, the first passes but the count is 2, so both
        // are dropped and droppedTrees rises by 2.
        if (tree) ++seen[tree->name];
        const auto last = tree ? lastRevision.find(tree->name) : lastRevision.end();
        // !tree must come first, as the later tests read through tree. A feed marked reset takes
        // no pieces at all.
        if (!tree || feed->reset || last == lastRevision.end() || last->second != tree->revision ||
            tree->resourceType != "xdm:qzXdm" + tree->name) {
            ++feed->droppedTrees;
            continue;
        }
        good.push_back(std::move(*tree));
    }
    for (auto& tree : good) {
        if (seen[tree.name] > 1) {
            ++feed->droppedTrees;  // two pieces for one tree: trust neither
            continue;
        }
        // The key is copied before the call, because moving tree also moves its name out.
        const std::string name = tree.name;
        feed->trees.emplace(name, std::move(tree));
    }
    return feed;
}

std::optional<XDMPanelFeed> parsePanelFeed(std::string_view xml, platform::Error* error) {
    // No keep is passed: events hold copies, so the document can go when readFeed returns.
    return readFeed<XDMPanelFeed>(
        xml, "panelEvents", "event",
        [&](xmlNode* c, XDMPanelFeed& feed) {
            XDMPanelEvent event;
            const auto seq = parseUnsigned(attribute(c, "seq"));
            const auto name = attribute(c, "name");
            const auto time = attribute(c, "time");
            const auto acknowledged = parseBool(attribute(c, "acknowledged"));
            // A missing time and a malformed one both leave date empty, so the check below covers
            // the two together.
            const auto date = time ? parseDate(*time) : std::nullopt;
            if (!seq || !name || name->empty() || name->size() > kXDMMaxString || !date || !acknowledged)
                return fail(error, kWrongSchema, "malformed panel event"), false;
            event.seq = *seq;
            event.name = *name;
            event.time = *date;
            event.acknowledged = *acknowledged;
            for (xmlNode* p = c->children; p; p = p->next) {
                if (p->type == XML_TEXT_NODE || p->type == XML_COMMENT_NODE) continue;
                if (!isElement(p) || !isName(p->name, "parameters"))
                    return fail(error, kWrongSchema, "unexpected element in a panel event"), false;
                // Depth 2 stands for the parameters element itself, so its children are read at 3.
                // An event without the element keeps its default parameters.
                auto parameters = readDictionary(p, 2, error);
                if (!parameters) return false;
                event.parameters = std::move(*parameters);
            }
            feed.events.push_back(std::move(event));
            return true;
        },
        [](xmlNode*, XDMPanelFeed&) { return false; }, error);
}

// Returns the url of the first resource that matches, in the order the discovery tree lists them,
// or nullopt when none does or there is no such array.
std::optional<std::string> treeURLForResourceType(const XDMTree& discovery, std::string_view resourceType,
                                                  std::optional<std::uint64_t> revision) {
    const platform::Array* resources = at(discovery.content, "resources").array();
    if (!resources) return std::nullopt;
    for (const auto& r : *resources) {
        const std::string* type = r["resourceType"].string();
        const std::string* url = r["url"].string();
        // Entries lacking either string are passed over, so one incomplete entry does not hide the
        // others.
        if (!type || !url || *type != resourceType) continue;
        // The revision rules an entry out only if the caller gave one and the entry has an integer
        // to compare. Asked for 7, an entry at 6 is skipped, while one without a revision is
        // accepted.
        if (revision && r["revision"].isInteger() && static_cast<std::uint64_t>(r["revision"].toInt()) != *revision)
            continue;
        return *url;
    }
    return std::nullopt;
}

}  // namespace xdm
