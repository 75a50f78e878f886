/*
 * Turns a set of request fields into the XML document sent to the routing service, and turns the
 * service's XML answer into an action plus, for a page, checked parameters. On the way out, field
 * values pass through WZTRouteEscape before they enter the text. On the way in, libxml2 parses the
 * body, XPath picks the nodes, and the first rule that is broken ends the parse with an error
 * text. A page's address must also pass WZTRouteHTTPSHost and match an allowed host. The functions
 * keep no state between calls.
 */
#include "routing/WZTRouteDocuments.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

// The next code point at i, or none for a malformed sequence (its first byte is skipped).
std::optional<char32_t> nextCodePoint(std::string_view s, std::size_t& i) {
    // Needs i < s.size(). The top bits of the lead byte give the number of bytes that follow: 0xC3
    // >> 5 is 6, so one more. A stray continuation byte such as 0x80 fits no pattern and gives -1.
    const auto b = static_cast<unsigned char>(s[i]);
    const int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    // A sequence cut off by the end of the text counts as malformed, which also keeps the loop
    // below inside the buffer.
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size()) {
        ++i;
        return std::nullopt;
    }
    // The mask keeps the lead byte's payload bits: C3 A9 gives 0xC3 & 0x1F = 3, then (3 << 6) |
    // 0x29 = 0xE9.
    char32_t c = extra == 0 ? b : (b & (0x3F >> extra));
    for (int k = 1; k <= extra; ++k) {
        const auto n = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((n & 0xC0) != 0x80) {
            // Steps over the lead byte alone, so a good character behind it survives: for C3 41
            // the next call reads the 'A'.
            ++i;
            return std::nullopt;
        }
        c = (c << 6) | (n & 0x3F);
    }
    i += static_cast<std::size_t>(extra) + 1;
    return c;
}

// XML 1.0 forbids the other control characters, the surrogates D800 to DFFF, FFFE and FFFF even as
// character references, so escaping could not rescue them.
bool allowedInXML(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Expects a code point up to 0x10FFFF and writes its shortest form: 0x20AC is below 0x10000 and
// becomes E2 82 AC.
void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Folds ASCII letters alone, independent of the locale, so the bytes of UTF-8 sequences stay as
// they are.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

// Strips the four characters XML counts as white space; text made of nothing else becomes empty.
std::string trim(std::string_view s) {
    const char* ws = " \t\r\n";
    const std::size_t a = s.find_first_not_of(ws);
    if (a == std::string_view::npos) return {};
    const std::size_t b = s.find_last_not_of(ws);
    return std::string(s.substr(a, b - a + 1));
}

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct XPathContextFree {
    void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
struct XPathObjectFree {
    void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};
using XPathObject = std::unique_ptr<xmlXPathObject, XPathObjectFree>;

// Sets the context node on each call, so a relative path starts at the given node and no node is
// left over from an earlier call. Absolute paths pass none. The result refers to nodes of the
// document and must not be used after it is freed.
XPathObject eval(xmlXPathContext* ctx, const char* path, xmlNode* at = nullptr) {
    ctx->node = at;
    return XPathObject(xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(path), ctx));
}

// A failed evaluation and an empty result both count as 0, so callers need no null check before
// comparing.
int count(const XPathObject& o) { return o && o->nodesetval ? o->nodesetval->nodeNr : 0; }

// libxml2 returns a copy of the text, descendants included, which has to be freed here. Trimming
// lets an indented value compare equal to a plain one.
std::string stringValue(xmlNode* node) {
    xmlChar* text = xmlNodeGetContent(node);
    std::string s = text ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    return trim(s);
}

WZTRouteResponse failure(std::string why) {
    WZTRouteResponse r;
    r.error = std::move(why);
    return r;
}

// The values of each parameter under the ACTION_PARAMETERS node; none when a single-valued
// parameter has several values or nothing was found.
std::optional<platform::Dictionary> actionParameters(xmlXPathContext* ctx, xmlNode* parameters, std::string& error) {
    platform::Dictionary out;
    // Only these four names are looked up; other parameters in the answer are passed over without
    // an error.
    for (std::string_view name : {kWZTRouteTargetURL, kWZTRoutePayloadData, kWZTRouteVerb, kWZTRouteContentType}) {
        std::vector<std::string> values;
        // Values are collected over all direct children of the same name, so two nodes with one
        // value each count as two values, just like one node with two.
        for (xmlNode* p = parameters->children; p; p = p->next) {
            if (p->type != XML_ELEMENT_NODE || xmlStrcmp(p->name, BAD_CAST "ACTION_PARAMETER") != 0) continue;
            xmlChar* attr = xmlGetProp(p, BAD_CAST "name");
            const bool match = attr && name == reinterpret_cast<const char*>(attr);
            xmlFree(attr);
            if (!match) continue;
            auto found = eval(ctx, "ACTION_PARAMETER_VALUES/ACTION_PARAMETER_VALUE", p);
            for (int i = 0; i < count(found); ++i) values.push_back(stringValue(found->nodesetval->nodeTab[i]));
        }
        if (values.empty()) continue;
        // The payload may have several values and is stored as an array even when there is one;
        // the others are stored as a single string.
        if (name == kWZTRoutePayloadData) {
            platform::Array list;
            for (auto& v : values) list.push_back(platform::Value(std::move(v)));
            out.set(std::string(name), platform::Value(std::move(list)));
        } else if (values.size() > 1) {
            error = "Unexpected amount of values for " + std::string(name) + " parameter";
            return std::nullopt;
        } else {
            out.set(std::string(name), platform::Value(values.front()));
        }
    }
    // Nothing was found: error stays empty, and the caller falls back to its general message.
    if (out.empty()) return std::nullopt;
    return out;
}

// Verb and target address are required, the content type is optional but must match when present,
// and the payload is not examined here. The verb comparison is case-sensitive, so "post" is
// refused.
bool validParameters(const platform::Dictionary& p, const std::vector<std::string>& allowedHosts) {
    const platform::Value* verb = p.find(kWZTRouteVerb);
    const platform::Value* target = p.find(kWZTRouteTargetURL);
    if (!verb || !target || !verb->string() || !target->string()) return false;
    if (const platform::Value* type = p.find(kWZTRouteContentType); type && type->stringOr() != "application/xml")
        return false;
    // The server picks where device data goes: only an https page of a host we trust, by a
    // plain GET or POST.
    if (*verb->string() != "GET" && *verb->string() != "POST") return false;
    const std::string host = WZTRouteHTTPSHost(*target->string());
    // An empty host is refused before the comparison, so an empty entry in the list can't match
    // it.
    if (host.empty()) return false;
    // Entries are lowered but otherwise compared whole: a listed host does not admit its
    // subdomains, and an entry with a port matches nothing because the port was cut from the other
    // side. An empty list refuses every page.
    return std::any_of(allowedHosts.begin(), allowedHosts.end(), [&](const std::string& h) { return lower(h) == host; });
}

}  // namespace

// Works on code points instead of bytes and encodes them afresh, so the overlong pair C0 BC is
// recognised as '<' and escaped. Both kinds of quote are escaped too, which makes the result fit
// for attribute values.
std::string WZTRouteEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = nextCodePoint(text, i);
        // Malformed bytes and characters XML forbids are dropped, since a single one would make
        // the whole document ill-formed.
        if (!c || !allowedInXML(*c)) continue;
        switch (*c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: appendUTF8(out, *c);
        }
    }
    return out;
}

// Only Chinese is split by script; for other languages the script is ignored and the language
// returned alone. Both arguments are matched with exact case, "zh" and "Hans" or "Hant".
std::string WZTRouteLanguageCode(std::string_view language, std::string_view script) {
    std::string code(language);
    if (language == "zh" && script == "Hans") return code + "-SP";
    if (language == "zh" && script == "Hant") return code + "-PW";
    return code;
}

// Takes the first set variable in the order LANGUAGE, LC_ALL, LC_MESSAGES, LANG. For example
// zh_TW.UTF-8 is cut to zh_TW, split into zh and TW, given the script Hant and returned as
// "zh-PW".
std::string WZTRouteUserLanguage() {
    auto env = [](const char* name) -> std::string {
        const char* v = std::getenv(name);
        return v ? v : "";
    };
    std::string id = env("LANGUAGE");
    // LANGUAGE may be a colon-separated list of preferences; the first one counts.
    id = id.substr(0, id.find(':'));
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (id.empty()) id = env(name);
    // Cuts the encoding and modifier before the test below, so C.UTF-8 is seen as "C" and answers
    // "en".
    id = id.substr(0, id.find_first_of(".@"));
    if (id.empty() || id == "C" || id == "POSIX") return "en";
    std::vector<std::string> parts;
    std::size_t start = 0;
    // With <= at least one part is stored, so parts[0] exists; a trailing separator merely adds an
    // empty part, which the length tests ignore.
    while (start <= id.size()) {
        std::size_t end = id.find_first_of("_-", start);
        if (end == std::string::npos) end = id.size();
        parts.push_back(id.substr(start, end - start));
        start = end + 1;
    }
    std::string language = lower(parts[0]), script, territory;
    for (std::size_t k = 1; k < parts.size(); ++k) {
        // Subtags are told apart by length: four characters are a script, two or three a
        // territory. With repeats the last one wins.
        if (parts[k].size() == 4) script = parts[k];
        else if (parts[k].size() == 2 || parts[k].size() == 3) territory = parts[k];
    }
    // Chinese without a script takes it from the territory: Traditional for Taiwan, Hong Kong and
    // Macau, otherwise Simplified.
    if (language == "zh" && script.empty())
        script = (territory == "TW" || territory == "HK" || territory == "MO") ? "Hant" : "Hans";
    // Brings "hans" or "HANS" to "Hans", the form WZTRouteLanguageCode compares with.
    if (!script.empty()) script = static_cast<char>(std::toupper(static_cast<unsigned char>(script[0]))) + lower(script.substr(1));
    return WZTRouteLanguageCode(language, script);
}

std::string WZTRouteRequestDocument(const WZTRouteRequestFields& f) {
    std::vector<std::string> lines;
    auto line = [&](int level, const std::string& text) { lines.push_back(std::string(static_cast<std::size_t>(level), '\t') + text); };
    // Escapes the value but not the name, so names must be literals that are valid XML.
    auto element = [&](int level, const char* name, const std::string& value) {
        line(level, std::string("<") + name + ">" + WZTRouteEscape(value) + "</" + name + ">");
    };
    lines.push_back("<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    line(0, "<ROUTE_REQUEST>");
    element(1, "VERSION", "1.0");
    line(1, "<USER_IDENTIFICATION>");
    element(2, "USER_ID", f.userUUID);
    element(2, "USER_ID_TYPE", "uuid");
    line(1, "</USER_IDENTIFICATION>");
    line(1, "<PRINTER_IDENTIFICATION>");
    line(2, "<BASIC_PRINTER_IDENTIFICATION>");
    // An unknown identity field leaves its element out altogether instead of sending an empty one.
    if (f.serialNumber) element(3, "PRINTER_SERIAL_NUMBER", *f.serialNumber);
    if (f.makeAndModel) element(3, "PRINTER_MODEL_NAME", *f.makeAndModel);
    if (f.deviceUUID) element(3, "UNIQUE_VALUE", *f.deviceUUID);
    if (f.productNumber) element(3, "PRINTER_SKU", *f.productNumber);
    if (f.serviceID) element(3, "SERVICE_ID", *f.serviceID);
    line(2, "</BASIC_PRINTER_IDENTIFICATION>");
    line(1, "</PRINTER_IDENTIFICATION>");
    line(1, "<EVENT>");
    line(2, "<BASIC_EVENT>");
    element(3, "EVENT_TYPE", f.alertType);
    line(2, "</BASIC_EVENT>");
    line(1, "</EVENT>");
    line(1, "<REQUESTOR>");
    line(2, "<REFERRER type=\"x-referrer-path\">Vesquin</REFERRER>");
    element(2, "DEVICE_TYPE", "Desktop");
    // The version goes into an attribute, bypassing element(), so it has to be escaped here.
    line(2, f.osVersion ? "<OS version=\"" + WZTRouteEscape(*f.osVersion) + "\">MacOSX</OS>" : std::string("<OS>MacOSX</OS>"));
    element(2, "VERSION", "16");
    element(2, "COUNTRY", f.country);
    element(2, "LANGUAGE", f.language);
    line(1, "</REQUESTOR>");
    line(0, "</ROUTE_REQUEST>");
    std::string out;
    // Newlines go between lines only; the document ends without one.
    for (std::size_t i = 0; i < lines.size(); ++i) out += lines[i] + (i + 1 < lines.size() ? "\n" : "");
    return out;
}

// Returns the host in lower case without its port, or an empty string when the address is refused.
// An authority of Host:8443 gives "host".
std::string WZTRouteHTTPSHost(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size() || lower(url.substr(0, scheme.size())) != scheme) return {};
    std::string_view rest = url.substr(scheme.size());
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // Text before '@' is a user name, not the host, though it can look like one; such addresses
    // are refused outright.
    if (authority.find('@') != std::string_view::npos) return {};
    // Other URL parsers may drop control characters or read a backslash as a slash and so arrive
    // at another host than this one does.
    for (char c : authority)
        if (static_cast<unsigned char>(c) <= 0x20 || c == '\\') return {};
    std::string_view host = authority;
    // The colons of a bracketed IPv6 address are not port separators, so it is kept up to its
    // bracket: [::1]:8443 gives "[::1]".
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return {};
        host = host.substr(0, close + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    return lower(host);
}

WZTRouteResponse WZTParseRouteResponse(std::string_view body, const std::vector<std::string>& allowedHosts) {
    // xmlReadMemory takes the length as an int, so a larger body must not reach the cast below.
    if (body.empty() || body.size() > static_cast<std::size_t>(INT32_MAX)) return failure("Unable to parse server response (empty)");
    // Recovery mode lets damaged markup through as a partial tree, so a parsed document proves
    // little and the node checks below decide. NONET keeps libxml2 from fetching anything over the
    // network.
    const int options = XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    // Declared before the XPath context and the results so that it is destroyed after them; they
    // point into its nodes.
    std::unique_ptr<xmlDoc, DocFree> doc(
        xmlReadMemory(body.data(), static_cast<int>(body.size()), "route-response.xml", nullptr, options));
    if (!doc || !xmlDocGetRootElement(doc.get())) return failure("Unable to parse server response (not XML)");
    // A document type brings entities: nothing the service sends needs one.
    if (doc->intSubset || doc->extSubset) return failure("Unable to parse server response (document type)");
    std::unique_ptr<xmlXPathContext, XPathContextFree> ctx(xmlXPathNewContext(doc.get()));
    if (!ctx) return failure("Unable to parse server response (no XPath)");
    // Looked for first, because an error answer has no action and would otherwise be reported as a
    // wrong node count.
    if (count(eval(ctx.get(), "/ERROR_RESPONSE/ERROR_CODE")) > 0) return failure("Server reported error");
    auto types = eval(ctx.get(), "/ROUTE_RESPONSE/ACTION/ACTION_TYPE");
    if (count(types) != 1) return failure("Invalid response - unexpected amount of action type node (s)");
    const std::string type = stringValue(types->nodesetval->nodeTab[0]);
    WZTRouteResponse r;
    if (type == "ShowNoAlert") r.action = kWZTRouteActionShowNoAlert;
    else if (type == "NoAction") r.action = kWZTRouteActionNoAction;
    else if (type == "BrowseToReplenishmentWebsite") r.action = kWZTRouteActionBrowse;
    else return failure("Cannot identify action type with string  '" + type + "'.");
    // The other two actions return here; parameters sent with them are neither read nor checked.
    if (*r.action != kWZTRouteActionBrowse) return r;
    auto parameterNodes = eval(ctx.get(), "/ROUTE_RESPONSE/ACTION/ACTION_PARAMETERS");
    // No parameters node at all passes this test, leaves parameters unset and fails in the check
    // further down.
    if (count(parameterNodes) > 1) return failure("Invalid response - several parametersdescription.");
    std::optional<platform::Dictionary> parameters;
    std::string why;
    if (count(parameterNodes) == 1) parameters = actionParameters(ctx.get(), parameterNodes->nodesetval->nodeTab[0], why);
    if (!parameters || !validParameters(*parameters, allowedHosts))
        return failure(why.empty() ? "Invalid response - one or more action parameters missing/unsupported/incorrectly formatted"
                                   : why);
    r.parameters = std::move(*parameters);
    return r;
}
