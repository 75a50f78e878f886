/*
 * Answers the simulator's HTTP requests: tree documents, the two long-poll feeds, panel
 * acknowledgements and commands. route() first applies the simulated faults, offline and stalled,
 * then picks a handler by path and checks the method, so an unknown path is 404 whatever the
 * method. Handlers validate their arguments before touching DeviceState, which does its own
 * locking, and wrap results or errors in small XML documents. Commands are checked and written to
 * the action log, but not applied to the device state.
 */
#include "HttpRouter.h"

#include <cctype>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "Scenario.h"
#include "TreeXml.h"
#include "platform/foundation/Format.h"

namespace simprinter {

namespace {

constexpr std::string_view kTreesPrefix = "/xdm/trees/";
constexpr int kMaxCommandParams = 32;

// The message is escaped because some reasons quote text from the request, such as an unknown
// argument's name.
HttpResponse error(int status, std::string_view message) {
    HttpResponse r;
    r.status = status;
    r.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<error xmlns=\"" + std::string(kTreeNamespace) +
             "\" status=\"" + std::to_string(status) + "\">" + escapeXml(message) + "</error>\n";
    return r;
}

HttpResponse methodNotAllowed(const char* allow) {
    HttpResponse r = error(405, "method not allowed");
    r.allow = allow;
    return r;
}

// Reads the arguments a path takes; false (with the reason) on unknown or repeated ones.
bool readArguments(const HttpRequest& request, const std::vector<std::string_view>& names,
                   std::vector<std::optional<std::string>>& out, std::string& reason) {
    // out gets one slot per name in the order of names, so callers index it by position; an
    // argument that was not sent stays nullopt.
    out.assign(names.size(), std::nullopt);
    for (const auto& [key, value] : request.query) {
        std::size_t i = 0;
        while (i < names.size() && names[i] != key) ++i;
        // The comma expression stores the reason and then returns false; the parsers below use the
        // same form.
        if (i == names.size()) return reason = "unknown argument \"" + key + "\"", false;
        if (out[i]) return reason = "argument \"" + key + "\" repeats", false;
        out[i] = value;
    }
    return true;
}

// A missing argument succeeds and leaves out as the caller set it, so the caller's initial value
// is the default. Signs are refused before parsing: "12" gives 12, while "+12", "-1" and an empty
// string fail.
bool readCount(const std::optional<std::string>& text, std::uint64_t& out) {
    if (!text) return true;
    long long n = 0;
    if (text->empty() || (*text)[0] == '-' || (*text)[0] == '+' || !platform::parseInt64(*text, n)) return false;
    out = static_cast<std::uint64_t>(n);
    return true;
}

// Compares the media type without its parameters and without regard to case; type itself must be
// lower case. "Text/Plain ; charset=utf-8" is cut at the semicolon, loses its trailing space and
// matches "text/plain".
bool baseTypeIs(const std::string& contentType, std::string_view type) {
    std::string base = contentType.substr(0, contentType.find(';'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    if (base.size() != type.size()) return false;
    for (std::size_t i = 0; i < base.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(base[i])) != type[i]) return false;
    return true;
}

// libxml2 returns an allocated copy that must be released with xmlFree, which accepts null; no
// content becomes an empty string.
std::string nodeText(xmlNode* node) {
    xmlChar* text = xmlNodeGetContent(node);
    std::string s = text ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    return s;
}

std::string attribute(xmlNode* node, const char* name, bool& present) {
    xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    present = v != nullptr;
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return s;
}

// Compares the namespace URI, not the prefix, so a document may bind any prefix to it.
bool inOurNamespace(xmlNode* node) {
    return node->ns && node->ns->href &&
           std::string_view(reinterpret_cast<const char*>(node->ns->href)) == kTreeNamespace;
}

// Backslashes escape quotes and backslashes so that a value cannot end its quoted part early: a"b
// becomes "a\"b".
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

// Turns a command document into one log line, with the target and parameters in document order. A
// command named load with target tray1 and a parameter n of 5 gives: command load target="tray1"
// n="5". line is built up along the way, so it is meaningful only when the result is true.
bool parseCommandDocument(const std::string& body, std::string& line, std::string& reason) {
    // Checked before parsing, which also bounds the size that is cast to int below.
    if (body.size() > kMaxRequestBody) return reason = "command too large", false;
    // No XML_PARSE_NOENT or DTD options: entities stay unexpanded and nothing is fetched.
    xmlDoc* doc = xmlReadMemory(body.data(), static_cast<int>(body.size()), "command.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA);
    if (!doc) return reason = "command is not well-formed XML", false;
    // Frees the document on every return below, early ones included.
    struct Free {
        xmlDoc* d;
        ~Free() { xmlFreeDoc(d); }
    } freeDoc{doc};
    if (doc->intSubset || doc->extSubset) return reason = "command documents carry no DOCTYPE", false;
    xmlNode* root = xmlDocGetRootElement(doc);
    if (!root || !inOurNamespace(root) || xmlStrcmp(root->name, BAD_CAST "command") != 0)
        return reason = "root element must be <command> in " + std::string(kTreeNamespace), false;
    bool present = false;
    const std::string name = attribute(root, "name", present);
    if (!isTreeKey(name)) return reason = "command needs a name attribute that is a plain name", false;
    line = "command " + name;
    int params = 0;
    bool haveTarget = false;
    for (xmlNode* n = root->children; n; n = n->next) {
        // Whitespace between elements is indentation and is skipped. NOCDATA turns CDATA sections
        // into text nodes, so they come through here too.
        if (n->type == XML_TEXT_NODE) {
            const std::string text = nodeText(n);
            if (text.find_first_not_of(" \t\r\n") != std::string::npos) return reason = "stray text in <command>", false;
            continue;
        }
        if (n->type == XML_COMMENT_NODE) continue;
        if (n->type != XML_ELEMENT_NODE || !inOurNamespace(n)) return reason = "unexpected node in <command>", false;
        // An element may be empty, which gives an empty value, or hold exactly one text node.
        // Nested elements, comments and unexpanded entity references are refused, because
        // nodeText() would otherwise flatten or drop them.
        if (n->children && (n->children->next || n->children->type != XML_TEXT_NODE))
            return reason = "elements of <command> hold text only", false;
        const std::string text = nodeText(n);
        if (text.size() > kMaxStringLength) return reason = "value too long", false;
        if (xmlStrcmp(n->name, BAD_CAST "target") == 0) {
            if (haveTarget) return reason = "<target> repeats", false;
            haveTarget = true;
            line += " target=" + quoted(text);
        } else if (xmlStrcmp(n->name, BAD_CAST "param") == 0) {
            const std::string key = attribute(n, "name", present);
            if (!isTreeKey(key)) return reason = "<param> needs a name attribute that is a plain name", false;
            // Counted before the comparison, so 32 parameters pass and the 33rd fails; the target
            // does not count.
            if (++params > kMaxCommandParams) return reason = "too many parameters", false;
            line += " " + key + "=" + quoted(text);
        } else {
            return reason = "unknown element in <command>", false;
        }
    }
    return true;
}

HttpResponse HttpRouter::route(const HttpRequest& request) const {
    // Offline is tested before the stall, so a device switched off answers at once instead of
    // holding the request.
    if (state_.offline()) return error(503, "device offline");
    // Only the On mode holds requests here. This thread blocks until the stall ends and then
    // serves the request normally; a stall that outlasts stallWait, or a shutdown, gives 503.
    if (state_.stallMode() == StallMode::On &&
        !state_.waitWhileStalled(DeviceState::Clock::now() + limits_.stallWait))
        return error(503, "device busy");

    const std::string& path = request.path;
    const bool get = request.method == "GET" || request.method == "HEAD";
    const bool post = request.method == "POST";
    if (path == "/xdm/discovery" || path.starts_with(kTreesPrefix)) {
        if (!get) return methodNotAllowed("GET, HEAD");
        if (!request.query.empty()) return error(400, "tree requests take no arguments");
        HttpResponse r;
        if (path == "/xdm/discovery") {
            r.body = state_.discoveryDocument();
            return r;
        }
        const std::string name = path.substr(kTreesPrefix.size());
        // The name is checked as a plain key before the lookup, and a malformed name gets the same
        // 404 as an unknown tree.
        auto document = isTreeKey(name) ? state_.treeDocument(name) : std::nullopt;
        if (!document) return error(404, "no such tree");
        r.body = std::move(*document);
        return r;
    }
    if (path == "/xdm/feed/changes" || path == "/xdm/feed/panel") {
        if (!get) return methodNotAllowed("GET, HEAD");
        return feed(request, path == "/xdm/feed/panel");
    }
    if (path == "/xdm/panel/ack") {
        if (!post) return methodNotAllowed("POST");
        return acknowledge(request);
    }
    if (path == "/xdm/command") {
        if (!post) return methodNotAllowed("POST");
        return command(request);
    }
    return error(404, "not found");
}

HttpResponse HttpRouter::feed(const HttpRequest& request, bool panel) const {
    std::vector<std::optional<std::string>> args;
    std::string reason;
    if (!readArguments(request, panel ? std::vector<std::string_view>{"after", "wait"}
                                      : std::vector<std::string_view>{"after", "wait", "include"},
                       args, reason))
        return error(400, reason);
    // The panel feed has only two slots, so args[2] may be read only after the panel test.
    if (!panel && args[2] && *args[2] != "trees" && *args[2] != "values")
        return error(400, "include takes \"trees\" or \"values\"");
    std::uint64_t after = 0;
    if (!readCount(args[0], after)) return error(400, "after must be a sequence number");
    double waitSeconds = 0;
    // Written as !(x >= 0) so that NaN fails as well. The upper bound rejects infinity and huge
    // values before the conversion to whole milliseconds, which could not represent them.
    if (args[1] && (!platform::parseDouble(*args[1], waitSeconds) || !(waitSeconds >= 0) ||
                    waitSeconds > 3600))
        return error(400, "wait must be a number of seconds");
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(waitSeconds));
    // A valid but long wait is shortened without an error: the reader gets its answer sooner and
    // can ask again.
    if (wait > limits_.maxFeedWait) wait = limits_.maxFeedWait;
    HttpResponse r;
    if (panel) {
        r.body = state_.waitPanel(after, wait);
        return r;
    }
    const auto include = !args[2]              ? DeviceState::Include::Nothing
                         : *args[2] == "values" ? DeviceState::Include::Values
                                                : DeviceState::Include::Trees;
    r.body = state_.waitChanges(after, wait, include);
    return r;
}

HttpResponse HttpRouter::acknowledge(const HttpRequest& request) const {
    std::vector<std::optional<std::string>> args;
    std::string reason;
    if (!readArguments(request, {"seq"}, args, reason)) return error(400, reason);
    std::uint64_t seq = 0;
    // readCount() accepts a missing value, so its presence is tested separately; seq has no
    // default.
    if (!args[0] || !readCount(args[0], seq)) return error(400, "seq must be a sequence number");
    platform::Error e;
    // Conflict covers both an unknown event and one already acknowledged, so repeating an
    // acknowledgement fails.
    if (!state_.acknowledgePanelEvent(seq, "http", &e)) return error(409, e.localizedDescription());
    HttpResponse r;
    r.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ack xmlns=\"" + std::string(kTreeNamespace) +
             "\" seq=\"" + std::to_string(seq) + "\"/>\n";
    return r;
}

HttpResponse HttpRouter::command(const HttpRequest& request) const {
    if (!request.query.empty()) return error(400, "commands take no arguments");
    std::string line;
    if (baseTypeIs(request.contentType, "text/plain")) {
        if (request.body.empty()) return error(400, "empty command");
        // Plain text is logged as sent behind the word raw, which sets it apart from lines built
        // from XML.
        line = "raw " + request.body;
    } else if (baseTypeIs(request.contentType, "application/xml")) {
        std::string reason;
        if (!parseCommandDocument(request.body, line, reason)) return error(400, reason);
    } else {
        return error(415, "commands are text/plain or application/xml");
    }
    // logAction() escapes non-printable bytes, so line breaks in a raw body cannot split the log
    // entry. The accepted status below means the command was well formed and passed to the log.
    state_.logAction("http", line);
    HttpResponse r;
    r.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<commandResult xmlns=\"" + std::string(kTreeNamespace) +
             "\" status=\"accepted\"/>\n";
    return r;
}

}  // namespace simprinter
