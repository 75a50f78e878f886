// The service-URI parser: every plain rule, the universal form, vendor refusal and the
// standard-URI test, as one table of URIs and the components they must give.
#include "core/services/ADMServiceURIParser.h"

#include <gtest/gtest.h>

#include "core/services/DMURIReference.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// Drives the parser with one row per form: the test parses the URI, compares the result with
// parses and, for accepted URIs, looks up the listed entries in the components and in their inner
// params dictionary. The comparison is one of subsets, so entries a row does not list are
// tolerated unless absent names them. The later tests cover what the table cannot: the
// standard-URI answer, reuse of one parser, and the splitting and decoding done by DMURIReference.
struct ParseCase {
    const char* uri;
    bool parses;
    Dictionary top;     // expected top-level components (besides "params")
    Dictionary params;  // expected entries of "params"
    std::vector<const char*> absent = {};  // keys that must not be in the components or params
};

// Rules worth knowing before editing a row: query keys ignore case and the last one wins, so
// SERIAL=A1 followed by serial=B2 gives B2. URIScheme keeps the spelling of the input, while
// connectionType is normalised. A dot in a Bonjour name is fine, as "Desk.Left" shows, but the
// domain needs its final dot before the slash. A zone may be written %25 or +, and both are stored
// as %. Universal fields appear at both levels, and a universal USB URI of type _ipp._tcp. reports
// the scheme ippusb. An LPD URI needs a queue path once it has a query.
const ParseCase kCases[] = {
    // USB
    {"usb://Orvane/QX90", true, {{"vendorName", "Orvane"}, {"modelName", "QX90"}, {"connectionType", "USB"}},
     {{"URIScheme", "usb"}}, {"SerialNumber"}},
    {"usb://Orvane/QX90?serial=ABC", true, {{"vendorName", "Orvane"}, {"modelName", "QX90"}},
     {{"SerialNumber", "ABC"}, {"URIScheme", "usb"}}},
    {"USB://ORVANE/QX90?foo=1&SERIAL=A1&serial=B2", true, {{"vendorName", "ORVANE"}, {"connectionType", "USB"}},
     {{"SerialNumber", "B2"}, {"URIScheme", "USB"}}},
    {"usb://Orvane/QX90%2FPro?serial=R%26D%3D1", true, {{"modelName", "QX90/Pro"}}, {{"SerialNumber", "R&D=1"}}},
    {"usb://Acme/QX90?serial=1", false, {}, {}},
    {"usb://Orvane", false, {}, {}},
    {"usb:///QX90", false, {}, {}},
    {"usb://Orvane/?serial=1", false, {}, {}},
    {"usb://Orvane/QX90%ZZ", false, {}, {}},
    // IPP over USB
    {"ippusb://QX90%20Front._ipp._tcp.local.", true,
     {{"connectionType", "USB"}, {"deviceName", "QX90 Front"}, {"serviceName", "PRINT"}},
     {{"URIScheme", "ippusb"}, {"BonjourServiceName", "QX90 Front"}, {"BonjourServiceType", "_ipp._tcp."}}},
    {"ippusb://QX90._pdl-datastream._tcp.local.", false, {}, {}},
    // Bonjour
    {"dnssd://My%20Printer._pdl-datastream._tcp.local./?bidi", true,
     {{"serviceName", "PRINT"}, {"deviceName", "My Printer"}, {"connectionType", "Rendezvous"}},
     {{"BonjourServiceName", "My Printer"}, {"BonjourServiceType", "_pdl-datastream._tcp."},
      {"BonjourServiceDomain", "local."}, {"RendezvousAddress", "My%20Printer.local."}, {"URIScheme", "dnssd"}}},
    {"dnssd://My%20Printer._pdl-datastream._tcp.local/?bidi", false, {}, {}},
    {"mdns://Desk.Left._scanner._tcp.local.", true, {{"deviceName", "Desk.Left"}},
     {{"BonjourServiceType", "_scanner._tcp."}}, {"serviceName"}},
    {"dnssd://", false, {}, {}},
    // Socket, IPP, LPD
    {"socket://192.168.1.5:9100", true, {{"connectionType", "IP"}},
     {{"IPAddress", "192.168.1.5"}, {"AllIPAddresses", Array{"192.168.1.5"}}, {"IPPort", "9100"}}},
    {"socket://printer.example.org/?bidi", true, {{"deviceName", "printer.example.org"}},
     {{"HostName", "printer.example.org"}}, {"IPAddress"}},
    {"socket://[fe80::1%25en0]:9100/?bidi", true, {},
     {{"IPAddress", "fe80::1%en0"}, {"AllIPAddresses", Array{"fe80::1%en0"}}, {"IPPort", "9100"}}},
    {"socket://[fe80::2+eth1]", true, {}, {{"IPAddress", "fe80::2%eth1"}}, {"IPPort"}},
    {"socket://fe80::3", true, {}, {{"IPAddress", "fe80::3"}}},
    {"socket://[fe80::1", false, {}, {}},
    {"socket://x]:1:2", false, {}, {}},
    {"socket://", false, {}, {}},
    {"ipp://10.0.0.2/ipp/print", true, {{"connectionType", "IPP"}}, {{"IPAddress", "10.0.0.2"}, {"URIScheme", "ipp"}}},
    {"lpd://host/?vendor=Acme", false, {}, {}},
    {"lpd://host/queue?vendor=Acme", true, {{"connectionType", "LPD"}}, {{"HostName", "host"}}, {"vendorName"}},
    {"socket://host/?product=QX90&vendor=orvane", true, {{"modelName", "QX90"}, {"vendorName", "orvane"}}, {}},
    {"socket://Front._pdl-datastream._tcp.local./", true, {{"connectionType", "IP"}, {"deviceName", "Front"}},
     {{"BonjourServiceName", "Front"}}},
    // Bluetooth
    {"bluetooth://00:11:22:33:44:55?vendor=Orvane&product=QX90", true,
     {{"connectionType", "Bluetooth"}, {"vendorName", "Orvane"}, {"modelName", "QX90"}},
     {{"MACAddress", "00:11:22:33:44:55"}}},
    {"bluetooth://", false, {}, {}},
    // Universal
    {"wzttest://QzKPW/v=1&connectionType=USB&modelName=QX90%2FPro&SerialNumber=R%26D", true,
     {{"connectionType", "USB"}, {"modelName", "QX90/Pro"}, {"SerialNumber", "R&D"}},
     {{"modelName", "QX90/Pro"}, {"SerialNumber", "R&D"}, {"URIScheme", "wzttest"}}, {"/v"}},
    {"wzttest://QzKPW/v=1&connectionType=USB&BonjourServiceName=Q&BonjourServiceType=_ipp._tcp.", true,
     {{"connectionType", "USB"}}, {{"URIScheme", "ippusb"}}},
    {"wzttest://QzKPW/v=1&connectionType=IP&vendorName=Acme", false, {}, {}},
    {"wzttest://QzKPW/v=1&modelName=QX90", false, {}, {}},
    {"wzttest://Other/v=1&connectionType=IP", false, {}, {}},
    {"wzttest://QzKPW", false, {}, {}},
    // Not URIs
    {"", false, {}, {}},
    {"no scheme here", false, {}, {}},
    {"usb://Orvane/QX 90", false, {}, {}},
};

TEST(ServiceURIParserTest, TableOfForms) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.uri);
        ADMServiceURIParser parser(c.uri);
        ASSERT_EQ(parser.parse(), c.parses);
        // A refused row ends here: its components are not looked at, and its top and params stay
        // empty.
        if (!c.parses) continue;
        const auto components = parser.components();
        ASSERT_TRUE(components);
        for (const auto& [key, value] : c.top) {
            const Value* got = components->find(key);
            ASSERT_TRUE(got) << key;
            EXPECT_EQ(*got, value) << key << ": " << got->description();
        }
        // This Value must outlive params, which points into it; it is therefore a named local and
        // not a temporary.
        const Value whole(*components);
        const Dictionary* params = whole["params"].dictionary();
        ASSERT_TRUE(params);
        for (const auto& [key, value] : c.params) {
            const Value* got = params->find(key);
            ASSERT_TRUE(got) << key;
            EXPECT_EQ(*got, value) << key << ": " << got->description();
        }
        // Both levels are searched, so a key that moved from params to the top, or the other way,
        // is still caught.
        for (const char* key : c.absent) {
            EXPECT_FALSE(components->contains(key)) << key;
            EXPECT_FALSE(params->contains(key)) << key;
        }
    }
}

TEST(ServiceURIParserTest, StandardURIs) {
    struct Case {
        const char* uri;
        bool standard;
    } cases[] = {
        {"usb://Orvane/QX90", true},
        {"LPD://host", true},
        {"wzttest://QzKPW/v=1&connectionType=Bluetooth&MACAddress=1", true},
        {"wzttest://QzKPW/v=1&connectionType=Weird", false},
        {"qxmock://device-1", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        ADMServiceURIParser parser(c.uri);
        // The result is ignored on purpose, as the table includes text that does not parse.
        // isStandardURI must give a usable answer after a failed parse too, such as false for the
        // empty string.
        parser.parse();
        EXPECT_EQ(parser.isStandardURI(), c.standard);
    }
    EXPECT_EQ(ADMServiceURIParser::knownConnectionTypes().size(), 6u);
}

TEST(ServiceURIParserTest, ParseURIReplacesTheKeptURIAndEmptiesComponents) {
    ADMServiceURIParser parser("usb://Orvane/QX90");
    ASSERT_TRUE(parser.parse());
    // A failed parse still replaces the kept URI, so uri() tells what was tried last and not what
    // was last accepted.
    EXPECT_FALSE(parser.parseURI("usb://Acme/QX90"));
    EXPECT_EQ(parser.uri(), "usb://Acme/QX90");
    ASSERT_TRUE(parser.parseURI("bluetooth://AA"));
    // The first URI gave a modelName and this one has none, so finding the key here would mean
    // that components leaked from an earlier parse into this one.
    EXPECT_FALSE(parser.components()->contains("modelName"));
}

TEST(URIReferenceTest, ReadsAuthorityHostPathAndQuery) {
    // The authority keeps user and port, while host drops both. The path runs up to the ? and is
    // left encoded, so %41 is not yet A; a caller splits the fields first and calls decode on each
    // value afterwards, or an encoded & would act as a separator.
    auto ref = DMURIReference::parse("wzttest://user@QzKPW:80/v=1&a=%41?q=1#frag");
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->scheme, "wzttest");
    EXPECT_EQ(ref->authority, "user@QzKPW:80");
    EXPECT_EQ(ref->host, "QzKPW");
    EXPECT_EQ(ref->path, "/v=1&a=%41");
    EXPECT_EQ(ref->query, "q=1");
    EXPECT_EQ(ref->fragment, "frag");
    // The host of an IPv6 literal keeps its brackets and its encoded zone; just the port is cut
    // off. The colons inside the brackets do not count as a port separator.
    EXPECT_EQ(DMURIReference::parse("socket://[fe80::1%25en0]:9100")->host, "[fe80::1%25en0]");
    // A scheme must start with a letter, and a text without a colon has none.
    EXPECT_FALSE(DMURIReference::parse("1abc://x"));
    EXPECT_FALSE(DMURIReference::parse("abc"));
    // An escape needs two hex digits; one that is cut short makes the whole reference invalid.
    EXPECT_FALSE(DMURIReference::parse("a://b%4"));
    EXPECT_EQ(DMURIReference::decode("R%26D"), "R&D");
    EXPECT_FALSE(DMURIReference::decode("%FF"));  // not UTF-8
    EXPECT_FALSE(DMURIReference::decode("%"));
}

}  // namespace
