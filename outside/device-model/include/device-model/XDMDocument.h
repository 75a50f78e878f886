// XDMDocument: readers of the device's XML documents (trees, change feed, front-panel feed).
//
// Everything here is outside input. Documents are capped (kMaxDocument, and in shape:
// kXDMMaxElements, kXDMMaxAttributes, counted before parsing), parsed by libxml2
// without network access, entities or DTD loading (a DOCTYPE is refused), checked against
// the root element and namespace, and every value against its declared type. A refused
// document answers nullopt and an error; nothing half-read is handed out. Any thread.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

inline constexpr std::string_view kXDMNamespace = "urn:orvane:device-tree:1";
inline constexpr std::string_view kXDMErrorDomain = "com.orvane.devicemodel.xdm";
inline constexpr std::size_t kXDMMaxDocument = 4 * 1024 * 1024;  // bytes of a tree or feed answer
inline constexpr std::size_t kXDMMaxString = 4 * 1024;           // bytes of one string value
inline constexpr int kXDMMaxDepth = 16;                          // nesting of values
inline constexpr std::size_t kXDMMaxElements = 200000;           // elements of one document
inline constexpr std::size_t kXDMMaxAttributes = 32;             // attributes (and namespaces) of one element

// One tree: its name, resource type, revision and content (a dictionary in device order).
struct XDMTree {
    std::string name;
    std::string resourceType;
    std::uint64_t revision = 0;
    platform::Dictionary content;
};

struct XDMChange {
    std::uint64_t seq = 0;
    std::string tree;
    std::string path;
    std::string kind;  // set, add, remove, raise
    std::uint64_t revision = 0;
    // The value a set wrote, when the answer carries it (asked for with include=values) and it
    // passes the tree rules at its path's depth; otherwise the reader fetches the tree.
    std::optional<platform::Value> value;
};

struct XDMChangeFeed {
    std::uint64_t seq = 0;  // the device's latest sequence number: the next `after`
    bool reset = false;     // refetch every tree
    std::vector<XDMChange> changes;
    // Changed trees the answer carries (asked for with include=trees, or include=values for a
    // tree with a change other than a set), by name. Only pieces
    // that pass every check are here: the tree rules, a tree some change names, its resource
    // type, and the revision of the last change to it. Any other piece is left out (and
    // counted in droppedTrees), so the reader fetches that tree instead.
    std::map<std::string, XDMTree, std::less<>> trees;
    std::size_t droppedTrees = 0;
};

struct XDMPanelEvent {
    std::uint64_t seq = 0;
    std::string name;
    platform::Date time;
    bool acknowledged = false;
    platform::Dictionary parameters;
};

struct XDMPanelFeed {
    std::uint64_t seq = 0;
    bool reset = false;
    std::vector<XDMPanelEvent> events;
};

namespace xdm {

[[nodiscard]] std::optional<XDMTree> parseTree(std::string_view xml, platform::Error* error = nullptr);
[[nodiscard]] std::optional<XDMChangeFeed> parseChangeFeed(std::string_view xml, platform::Error* error = nullptr);
[[nodiscard]] std::optional<XDMPanelFeed> parsePanelFeed(std::string_view xml, platform::Error* error = nullptr);

// The `url` of the discovery tree's resource of resourceType (as served, unresolved);
// nullopt when the tree lists none. revision, when given, must match the resource's.
std::optional<std::string> treeURLForResourceType(const XDMTree& discovery, std::string_view resourceType,
                                                  std::optional<std::uint64_t> revision = std::nullopt);

// The value under key, or a null value (never inserts).
inline const platform::Value& at(const platform::Dictionary& d, std::string_view key) {
    const platform::Value* v = d.find(key);
    return v ? *v : platform::Value::null();
}

// Writes value at path ("<tree name>/<key or index>/..."), as a set on the device did: the
// path's last part is replaced or, in a dictionary, added; every part before it must exist.
// False, and tree unchanged, when the path does not name a place in tree.
bool applySet(XDMTree& tree, std::string_view path, platform::Value value);

// "2026-12-19T09:00:00Z" to a date; nullopt when malformed.
std::optional<platform::Date> parseDate(std::string_view text);

}  // namespace xdm

DM_EXPORT_END
