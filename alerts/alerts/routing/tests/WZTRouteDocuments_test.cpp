// The route request document against goldens and a reader of its layout rules, and the route
// response parser over a table of answers.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "routing/WZTRouteDocuments.h"

namespace {

// A reader of the layout: declaration, then one element per line, one tab per level below the
// root, a line feed after every line but the last. Gives "path=value" rows (attributes as
// path@name=value) with entities decoded; fails the test on any other shape.
std::vector<std::string> readLayout(const std::string& doc) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t nl = doc.find('\n', start);
        // The text after the last line feed counts as a line too, so a document that ends in a
        // line feed yields an empty last line and fails the check of lines.back().
        lines.push_back(doc.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    EXPECT_EQ(lines.front(), "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    EXPECT_EQ(lines.back(), "</ROUTE_REQUEST>");
    // Knows only the five named entities of XML. Anything else, a numeric reference included,
    // fails the test and is left out of the result.
    auto decode = [](std::string s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] != '&') {
                out += s[i];
                continue;
            }
            std::size_t semi = s.find(';', i);
            std::string entity = s.substr(i, semi - i + 1);
            static const std::map<std::string, char> known = {
                {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
            auto it = known.find(entity);
            EXPECT_NE(it, known.end()) << entity;
            if (it != known.end()) out += it->second;
            // Stops on the semicolon, and the loop's own increment then steps past it.
            i = semi;
        }
        return out;
    };
    // path holds the names of the elements still open, so its size is the tab count the next child
    // must have.
    std::vector<std::string> rows, path;
    for (std::size_t n = 1; n < lines.size(); ++n) {
        const std::string& l = lines[n];
        std::size_t level = l.find_first_not_of('\t');
        std::string body = l.substr(level);
        EXPECT_EQ(body.front(), '<') << l;
        if (body.starts_with("</")) {
            // A closing tag stands at the level of its opening tag, one less than the open
            // elements: "\t</EVENT>" has level 1 while path holds ROUTE_REQUEST and EVENT.
            EXPECT_EQ(level + 1, path.size()) << l;
            EXPECT_EQ(body, "</" + path.back() + ">");
            path.pop_back();
            continue;
        }
        // Checked before the element itself is pushed: "\t<EVENT>" has level 1 with only
        // ROUTE_REQUEST open.
        EXPECT_EQ(level, path.size()) << l;
        std::size_t close = body.find('>');
        std::string open = body.substr(1, close - 1);
        std::string name = open.substr(0, open.find(' '));
        std::string prefix;
        for (const auto& p : path) prefix += p + "/";
        // All that follows the first space is read as one attribute, so spaces in its value are
        // fine, but a second attribute would fail the quote check.
        if (std::size_t sp = open.find(' '); sp != std::string::npos) {
            std::string attr = open.substr(sp + 1);
            std::size_t eq = attr.find('=');
            EXPECT_EQ(attr[eq + 1], '"');
            EXPECT_EQ(attr.back(), '"');
            EXPECT_EQ(attr.find('"', eq + 2), attr.size() - 1) << "a quote inside an attribute";
            // For version="16" the text has 12 characters and eq is 7, so the value starts at 9
            // and is 12 - 7 - 3 = 2 long, which drops both quotes.
            rows.push_back(prefix + name + "@" + attr.substr(0, eq) + "=" + decode(attr.substr(eq + 2, attr.size() - eq - 3)));
        }
        if (body.back() == '>' && body.ends_with("</" + name + ">")) {
            // For <VERSION>1.0</VERSION> close is 8 and the line has 22 characters: the value
            // starts at 9 and is 22 - 8 - 1 - 7 - 3 = 3 long, the last 3 being the "</" and ">" of
            // the closing tag.
            std::string value = body.substr(close + 1, body.size() - close - 1 - name.size() - 3);
            EXPECT_EQ(value.find('<'), std::string::npos) << l;
            rows.push_back(prefix + name + "=" + decode(value));
        } else {
            // An element that doesn't end on its own line must hold nothing but its opening tag
            // there. It then becomes the parent of the lines that follow.
            EXPECT_EQ(close, body.size() - 1) << l;
            path.push_back(name);
        }
    }
    EXPECT_TRUE(path.empty());
    return rows;
}

// The baseline for the request tests. Its values appear literally in kFullDocument, so a change
// here needs the same change there.
WZTRouteRequestFields fields() {
    WZTRouteRequestFields f;
    f.userUUID = "6F1C2B0E-3A4D-4C5E-8F70-1A2B3C4D5E6F";
    f.serialNumber = "SIMQX90000001";
    f.makeAndModel = "Orvane QX90";
    f.deviceUUID = "a4b0c1d2-0000-4000-8000-000000000001";
    f.productNumber = "QX90-EU";
    f.serviceID = "20561";
    f.alertType = "cartridgeLow";
    f.osVersion = "Debian GNU/Linux 12 (bookworm)";
    f.country = "DE";
    f.language = "de";
    return f;
}

// Compared as a whole, so tabs, line feeds, element order and the missing final line feed all
// count. Elements with no counterpart in fields(), such as REFERRER, DEVICE_TYPE and the text of
// OS, are constants the document function adds itself.
const char* const kFullDocument =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<ROUTE_REQUEST>\n"
    "\t<VERSION>1.0</VERSION>\n"
    "\t<USER_IDENTIFICATION>\n"
    "\t\t<USER_ID>6F1C2B0E-3A4D-4C5E-8F70-1A2B3C4D5E6F</USER_ID>\n"
    "\t\t<USER_ID_TYPE>uuid</USER_ID_TYPE>\n"
    "\t</USER_IDENTIFICATION>\n"
    "\t<PRINTER_IDENTIFICATION>\n"
    "\t\t<BASIC_PRINTER_IDENTIFICATION>\n"
    "\t\t\t<PRINTER_SERIAL_NUMBER>SIMQX90000001</PRINTER_SERIAL_NUMBER>\n"
    "\t\t\t<PRINTER_MODEL_NAME>Orvane QX90</PRINTER_MODEL_NAME>\n"
    "\t\t\t<UNIQUE_VALUE>a4b0c1d2-0000-4000-8000-000000000001</UNIQUE_VALUE>\n"
    "\t\t\t<PRINTER_SKU>QX90-EU</PRINTER_SKU>\n"
    "\t\t\t<SERVICE_ID>20561</SERVICE_ID>\n"
    "\t\t</BASIC_PRINTER_IDENTIFICATION>\n"
    "\t</PRINTER_IDENTIFICATION>\n"
    "\t<EVENT>\n"
    "\t\t<BASIC_EVENT>\n"
    "\t\t\t<EVENT_TYPE>cartridgeLow</EVENT_TYPE>\n"
    "\t\t</BASIC_EVENT>\n"
    "\t</EVENT>\n"
    "\t<REQUESTOR>\n"
    "\t\t<REFERRER type=\"x-referrer-path\">Vesquin</REFERRER>\n"
    "\t\t<DEVICE_TYPE>Desktop</DEVICE_TYPE>\n"
    "\t\t<OS version=\"Debian GNU/Linux 12 (bookworm)\">MacOSX</OS>\n"
    "\t\t<VERSION>16</VERSION>\n"
    "\t\t<COUNTRY>DE</COUNTRY>\n"
    "\t\t<LANGUAGE>de</LANGUAGE>\n"
    "\t</REQUESTOR>\n"
    "</ROUTE_REQUEST>";

TEST(RouteRequestDocument, MatchesTheGoldenOfAFullRequest) { EXPECT_EQ(WZTRouteRequestDocument(fields()), kFullDocument); }

TEST(RouteRequestDocument, ReadsBackAsItsLayoutSays) {
    // Each case changes a fresh copy of fields() and names only the rows it cares about. The OS
    // version case also carries the control character \x01, which XML 1.0 can't hold even as a
    // reference, and expects it to be dropped while the quotes survive.
    struct Case {
        const char* name;
        std::function<void(WZTRouteRequestFields&)> change;
        std::map<std::string, std::string> expected;  // row -> value ("" : absent)
        std::vector<std::string> absent;
    } cases[] = {
        {"no SKU", [](auto& f) { f.productNumber.reset(); }, {}, {"ROUTE_REQUEST/PRINTER_IDENTIFICATION/BASIC_PRINTER_IDENTIFICATION/PRINTER_SKU"}},
        {"an ampersand in the model", [](auto& f) { f.makeAndModel = "Orvane QX90 & <Co>"; },
         {{"ROUTE_REQUEST/PRINTER_IDENTIFICATION/BASIC_PRINTER_IDENTIFICATION/PRINTER_MODEL_NAME", "Orvane QX90 & <Co>"}}, {}},
        {"a quote in the OS version", [](auto& f) { f.osVersion = "Debian \"bookworm\" 12\x01"; },
         {{"ROUTE_REQUEST/REQUESTOR/OS@version", "Debian \"bookworm\" 12"}}, {}},
        {"no OS version", [](auto& f) { f.osVersion.reset(); }, {{"ROUTE_REQUEST/REQUESTOR/OS", "MacOSX"}},
         {"ROUTE_REQUEST/REQUESTOR/OS@version"}},
        {"traditional Chinese", [](auto& f) { f.language = WZTRouteLanguageCode("zh", "Hant"); },
         {{"ROUTE_REQUEST/REQUESTOR/LANGUAGE", "zh-PW"}}, {}},
        {"simplified Chinese", [](auto& f) { f.language = WZTRouteLanguageCode("zh", "Hans"); },
         {{"ROUTE_REQUEST/REQUESTOR/LANGUAGE", "zh-SP"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WZTRouteRequestFields f = fields();
        c.change(f);
        const std::string doc = WZTRouteRequestDocument(f);
        auto rows = readLayout(doc);
        std::map<std::string, std::string> byPath;
        std::vector<std::string> order;
        for (const auto& r : rows) {
            // Split at the first equals sign: element and attribute names can't contain one, while
            // a value may.
            std::size_t eq = r.find('=');
            byPath[r.substr(0, eq)] = r.substr(eq + 1);
            order.push_back(r.substr(0, eq));
        }
        // Indexing adds an empty entry for a missing path, so a row that isn't there shows up as a
        // mismatch with an empty string. The paths listed as absent must therefore not be among
        // the expected ones.
        for (const auto& [path, value] : c.expected) EXPECT_EQ(byPath[path], value) << path;
        for (const auto& path : c.absent) EXPECT_FALSE(byPath.count(path)) << path;
        // The identification keeps its order whatever is left out.
        const std::vector<std::string> idOrder = {"PRINTER_SERIAL_NUMBER", "PRINTER_MODEL_NAME", "UNIQUE_VALUE",
                                                  "PRINTER_SKU", "SERVICE_ID"};
        // Positions in the document may only grow along idOrder, and names that are left out are
        // skipped. Without PRINTER_SKU the rows found are 3, 4, 5 and 6, so SERVICE_ID simply
        // follows UNIQUE_VALUE.
        std::size_t last = 0;
        for (const auto& name : idOrder) {
            auto it = std::find(order.begin(), order.end(),
                                "ROUTE_REQUEST/PRINTER_IDENTIFICATION/BASIC_PRINTER_IDENTIFICATION/" + name);
            if (it == order.end()) continue;
            EXPECT_GE(static_cast<std::size_t>(it - order.begin()), last);
            last = static_cast<std::size_t>(it - order.begin());
        }
    }
}

TEST(RouteRequestDocument, LanguageCodesOfTheEnvironment) {
    // LANGUAGE wins over LANG when it isn't empty, and only its first entry counts: "fr_CA:de"
    // gives fr. Chinese is told apart by script or, failing that, by region, so TW and HK give
    // zh-PW and CN gives zh-SP. The C locale gives en.
    struct Case {
        const char* language;
        const char* lang;
        const char* code;
    } cases[] = {
        {"", "C", "en"},           {"", "de_DE.UTF-8", "de"},   {"zh-Hant", "C", "zh-PW"}, {"zh_Hans_CN", "C", "zh-SP"},
        {"", "zh_TW.UTF-8", "zh-PW"}, {"", "zh_CN.UTF-8", "zh-SP"}, {"", "zh_HK.UTF-8", "zh-PW"}, {"fr_CA:de", "C", "fr"},
    };
    const char* saved[] = {std::getenv("LANGUAGE"), std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")};
    std::string keep[4];
    // The values are copied because setenv may invalidate the pointers getenv returned. Afterwards
    // saved only tells whether a variable was set.
    for (int i = 0; i < 4; ++i) keep[i] = saved[i] ? saved[i] : "";
    // The two LC_ variables are removed for each case, as a value from the machine running the
    // test could otherwise decide the result.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ::setenv("LANGUAGE", c.language, 1);
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        ::setenv("LANG", c.lang, 1);
        // An EXPECT and not an ASSERT: leaving the test early would skip the restoring below and
        // change the environment of later tests.
        EXPECT_EQ(WZTRouteUserLanguage(), c.code);
    }
    const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    // A variable that was unset is unset again, since an empty value isn't the same as none.
    for (int i = 0; i < 4; ++i)
        if (saved[i]) ::setenv(names[i], keep[i].c_str(), 1);
        else ::unsetenv(names[i]);
}

// The text is inserted as it stands, so a case can pass no parameter list, one list or two.
std::string browse(const std::string& parameters) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ROUTE_RESPONSE>\n\t<ACTION>\n"
           "\t\t<ACTION_TYPE>BrowseToReplenishmentWebsite</ACTION_TYPE>\n" +
           parameters + "\t</ACTION>\n</ROUTE_RESPONSE>\n";
}

// Values are not escaped, so they must already be valid XML text. More than one value gives a
// single parameter with several value elements, as the doubled verb case needs.
std::string parameter(const std::string& name, const std::vector<std::string>& values) {
    std::string p = "\t\t\t<ACTION_PARAMETER name=\"" + name + "\">\n\t\t\t\t<ACTION_PARAMETER_VALUES>\n";
    for (const auto& v : values) p += "\t\t\t\t\t<ACTION_PARAMETER_VALUE>" + v + "</ACTION_PARAMETER_VALUE>\n";
    return p + "\t\t\t\t</ACTION_PARAMETER_VALUES>\n\t\t\t</ACTION_PARAMETER>\n";
}

// Kept apart from browse() so that a case can repeat the whole list.
std::string parameters(const std::string& inner) { return "\t\t<ACTION_PARAMETERS>\n" + inner + "\t\t</ACTION_PARAMETERS>\n"; }

// Its host is the one the response tests allow, and it carries a query that has to come through
// unchanged.
const std::string kTarget = "https://route.example/replenish?SourceSystem=Vesquin";

TEST(RouteResponse, ParsesTheTableOfAnswers) {
    // The smallest browse answer needs a target and a verb. This one adds a payload but no
    // ContentType, which is optional: the table accepts application/xml and refuses text/html.
    const std::string good = parameter("targetURL", {kTarget}) + parameter("verb", {"POST"}) +
                             parameter("PayloadData", {"xdm:qzXdmShopForSupplies", "xdm:other"});
    // An action of nullopt means the answer must be refused; 0, 1 and 2 stand for ShowNoAlert,
    // NoAction and BrowseToReplenishmentWebsite. Type names are trimmed but case-sensitive, so "
    // NoAction\n" passes and "noaction" doesn't. In the user information case route.example stands
    // before the @, so the real host is elsewhere.example. The document type case is refused
    // although its entity would expand to a valid NoAction.
    struct Case {
        const char* name;
        std::string body;
        std::optional<unsigned> action;
    } cases[] = {
        {"show no alert", "<ROUTE_RESPONSE><ACTION><ACTION_TYPE>ShowNoAlert</ACTION_TYPE></ACTION></ROUTE_RESPONSE>", 0u},
        {"no action", "<ROUTE_RESPONSE><ACTION><ACTION_TYPE> NoAction\n</ACTION_TYPE></ACTION></ROUTE_RESPONSE>", 1u},
        {"browse", browse(parameters(good)), 2u},
        {"error response", "<ERROR_RESPONSE><ERROR_CODE>17</ERROR_CODE></ERROR_RESPONSE>", std::nullopt},
        {"no action type", "<ROUTE_RESPONSE><ACTION></ACTION></ROUTE_RESPONSE>", std::nullopt},
        {"two action types",
         "<ROUTE_RESPONSE><ACTION><ACTION_TYPE>NoAction</ACTION_TYPE><ACTION_TYPE>NoAction</ACTION_TYPE></ACTION></ROUTE_RESPONSE>",
         std::nullopt},
        {"unknown type", "<ROUTE_RESPONSE><ACTION><ACTION_TYPE>noaction</ACTION_TYPE></ACTION></ROUTE_RESPONSE>", std::nullopt},
        {"empty type", "<ROUTE_RESPONSE><ACTION><ACTION_TYPE/></ACTION></ROUTE_RESPONSE>", std::nullopt},
        {"two parameter lists", browse(parameters(good) + parameters(good)), std::nullopt},
        {"no parameters", browse(""), std::nullopt},
        {"doubled verb", browse(parameters(parameter("targetURL", {kTarget}) + parameter("verb", {"POST", "GET"}))), std::nullopt},
        {"no verb", browse(parameters(parameter("targetURL", {kTarget}))), std::nullopt},
        {"wrong content type",
         browse(parameters(good + parameter("ContentType", {"text/html"}))), std::nullopt},
        {"right content type", browse(parameters(good + parameter("ContentType", {"application/xml"}))), 2u},
        {"http target", browse(parameters(parameter("targetURL", {"http://route.example/x"}) + parameter("verb", {"GET"}))),
         std::nullopt},
        {"foreign target", browse(parameters(parameter("targetURL", {"https://elsewhere.example/x"}) + parameter("verb", {"GET"}))),
         std::nullopt},
        {"user information in the target",
         browse(parameters(parameter("targetURL", {"https://route.example@elsewhere.example/x"}) + parameter("verb", {"GET"}))),
         std::nullopt},
        {"another verb", browse(parameters(parameter("targetURL", {kTarget}) + parameter("verb", {"PUT"}))), std::nullopt},
        {"a document type",
         "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"NoAction\">]><ROUTE_RESPONSE><ACTION><ACTION_TYPE>&a;</ACTION_TYPE></ACTION></ROUTE_RESPONSE>",
         std::nullopt},
        {"not XML", "412 Precondition Failed", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The allowed host is given in mixed case while the targets use lower case, so the
        // accepted browse cases also show that the comparison ignores case.
        auto r = WZTParseRouteResponse(c.body, {"Route.Example"});
        EXPECT_EQ(r.action, c.action) << r.error;
        // A refusal has to say why, whatever the kind of bad input, the empty body included.
        if (!c.action) {
            EXPECT_FALSE(r.error.empty());
        }
    }
}

TEST(RouteResponse, BrowseValuesAreTrimmedAndPayloadKeepsItsOrder) {
    // The target and verb are padded with line feeds and tabs, as in an indented document, and the
    // second payload value with spaces, so both kinds of white space are covered.
    const std::string body = browse(parameters(
        "\t\t\t<ACTION_PARAMETER name=\"targetURL\">\n\t\t\t\t<ACTION_PARAMETER_VALUES>\n\t\t\t\t\t<ACTION_PARAMETER_VALUE>\n\t\t\t\t\t\t" +
        kTarget + "\n\t\t\t\t\t</ACTION_PARAMETER_VALUE>\n\t\t\t\t</ACTION_PARAMETER_VALUES>\n\t\t\t</ACTION_PARAMETER>\n" +
        parameter("verb", {"\n\t\tPOST\n\t"}) + parameter("PayloadData", {"xdm:qzXdmShopForSupplies", " xdm:b "})));
    auto r = WZTParseRouteResponse(body, {"route.example"});
    // Stops here on a refusal, because the checks below read parameters that would then be
    // missing.
    ASSERT_EQ(r.action, 2u) << r.error;
    EXPECT_EQ(r.parameters[kWZTRouteTargetURL].stringOr(), kTarget);
    EXPECT_EQ(r.parameters[kWZTRouteVerb].stringOr(), "POST");
    const platform::Array* payload = r.parameters[kWZTRoutePayloadData].array();
    // array() is tested before it is dereferenced, and the size before the elements are indexed.
    ASSERT_TRUE(payload);
    ASSERT_EQ(payload->size(), 2u);
    EXPECT_EQ((*payload)[0].stringOr(), "xdm:qzXdmShopForSupplies");
    EXPECT_EQ((*payload)[1].stringOr(), "xdm:b");
    // Without PayloadData a page is still valid (it gets no body).
    auto bare = WZTParseRouteResponse(browse(parameters(parameter("targetURL", {kTarget}) + parameter("verb", {"GET"}))),
                                      {"route.example"});
    EXPECT_EQ(bare.action, 2u);
    // The key must be missing altogether, not present with an empty list, so that callers can tell
    // there is no payload.
    EXPECT_FALSE(bare.parameters.contains(kWZTRoutePayloadData));
}

TEST(RouteResponse, HostsOfHttpsAddresses) {
    // The host comes back in lower case without its port, and an IPv6 host keeps its brackets, so
    // the port colon is the one after the bracket. An empty string means refused: another scheme,
    // user information before the host, no host at all or a space in it.
    const std::pair<const char*, const char*> table[] = {
        {"https://Route.Example/x", "route.example"}, {"https://route.example:8443/x", "route.example"},
        {"HTTPS://a.b?q", "a.b"},                     {"https://[::1]:5/x", "[::1]"},
        {"http://route.example/", ""},                {"https://u@route.example/", ""},
        {"https://", ""},                             {"https://a b/", ""},
    };
    for (const auto& [url, host] : table) EXPECT_EQ(WZTRouteHTTPSHost(url), host) << url;
}

}  // namespace
