// Generated service URIs: the plain and universal form tables, round trips through the
// parser, and the URIs built from parts.
#include "core/services/ADMServiceURIGenerator.h"

#include <gtest/gtest.h>

#include "core/services/ADMServiceInfo.h"
#include "core/services/ADMServiceURI.h"
#include "core/services/ADMServiceURIParser.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// Feeds the generator with records made from plain dictionaries, so that a table row can state the
// fields it needs and nothing else. The generated text is either compared literally with the row
// or handed to the parser, which must give the same fields back. The URIs built from parts skip
// the record and go through the ADMServiceURI factories. An impossible combination shows as
// nullopt or a null pointer, not as partial text.
std::shared_ptr<ADMServiceInfo> record(Dictionary spec) { return ADMServiceInfo::serviceInfoWithSpec(spec); }

// One record and its two spellings. The two optionals are independent results of the same spec,
// and nullopt means that the generator must give no URI for that form.
struct FormCase {
    const char* name;
    Dictionary spec;
    std::optional<std::string> plain;
    std::optional<std::string> universal;  // under the scheme "wzttest"
};

TEST(ServiceURIGeneratorTest, FormTables) {
    // Traced through the rows: the serial "R&D 1" becomes R%26D%201, and a slash in the model
    // becomes %2F, so neither can be read as a separator. A zone mark % is written %25 in both
    // forms, while the brackets around an IPv6 address appear in the plain form alone. Missing
    // Bonjour parts get defaults: the domain is "local.", and the name comes from deviceName. Of
    // the two Rendezvous rows neither universal form names the service type, though the IPP over
    // USB row does. A host name beats an IP address when both are given.
    const FormCase cases[] = {
        {"USB",
         {{"connectionType", "USB"}, {"vendorName", "Orvane"}, {"modelName", "QX90/Pro"},
          {"params", Dictionary{{"SerialNumber", "R&D 1"}}}},
         "usb://Orvane/QX90%2FPro?serial=R%26D%201",
         "wzttest://QzKPW/v=1&connectionType=USB&vendorName=Orvane&modelName=QX90%2FPro&SerialNumber=R%26D%201"},
        {"USB without serial", {{"connectionType", "USB"}, {"vendorName", "Orvane"}, {"modelName", "QX90"}},
         std::nullopt, std::nullopt},
        {"USB without vendor", {{"connectionType", "USB"}, {"params", Dictionary{{"SerialNumber", "1"}}}},
         std::nullopt, std::nullopt},
        {"IPP over USB",
         {{"connectionType", "USB"},
          {"params", Dictionary{{"URIScheme", "ippusb"}, {"BonjourServiceName", "QX90 Front"}, {"SerialNumber", "S/1"}}}},
         "ippusb://QX90%20Front._ipp._tcp.local.",
         "wzttest://QzKPW/v=1&connectionType=USB&BonjourServiceName=QX90%20Front&BonjourServiceType=_ipp._tcp."
         "&BonjourServiceDomain=local.&SerialNumber=S%2F1"},
        {"IPP over USB without name", {{"connectionType", "USB"}, {"params", Dictionary{{"URIScheme", "ippusb"}}}},
         std::nullopt, std::nullopt},
        {"Bonjour with type and domain",
         {{"connectionType", "Rendezvous"},
          {"params", Dictionary{{"BonjourServiceName", "My Printer"}, {"BonjourServiceType", "_ipp._tcp."},
                                {"BonjourServiceDomain", "example."}}}},
         "dnssd://My%20Printer._ipp._tcp.example./?bidi",
         "wzttest://QzKPW/v=1&connectionType=Rendezvous&BonjourServiceName=My%20Printer&BonjourServiceDomain=example."},
        {"Bonjour from the device name", {{"connectionType", "Rendezvous"}, {"deviceName", "Desk"}},
         "dnssd://Desk._pdl-datastream._tcp.local./?bidi",
         "wzttest://QzKPW/v=1&connectionType=Rendezvous&BonjourServiceName=Desk&BonjourServiceDomain=local."},
        {"host name wins", {{"connectionType", "IP"}, {"params", Dictionary{{"HostName", "p.example"}, {"IPAddress", "1.2.3.4"}}}},
         "socket://p.example/?bidi", "wzttest://QzKPW/v=1&connectionType=IP&HostName=p.example"},
        {"IPv4", {{"connectionType", "IP"}, {"params", Dictionary{{"IPAddress", "10.0.0.1"}}}}, "socket://10.0.0.1/?bidi",
         "wzttest://QzKPW/v=1&connectionType=IP&IPAddress=10.0.0.1"},
        {"IPv6 with zone", {{"connectionType", "IP"}, {"params", Dictionary{{"IPAddress", "fe80::1%en0"}}}},
         "socket://[fe80::1%25en0]/?bidi", "wzttest://QzKPW/v=1&connectionType=IP&IPAddress=fe80::1%25en0"},
        {"IP without address", {{"connectionType", "IP"}, {"modelName", "QX90"}}, std::nullopt, std::nullopt},
        {"Bluetooth", {{"connectionType", "Bluetooth"}, {"params", Dictionary{{"MACAddress", "00:11:22:33:44:55"}}}},
         "bluetooth://00:11:22:33:44:55", "wzttest://QzKPW/v=1&connectionType=Bluetooth&MACAddress=00:11:22:33:44:55"},
        {"IPP has no generator", {{"connectionType", "IPP"}, {"params", Dictionary{{"IPAddress", "1.2.3.4"}}}},
         std::nullopt, std::nullopt},
        {"LPD has no generator", {{"connectionType", "LPD"}, {"params", Dictionary{{"IPAddress", "1.2.3.4"}}}},
         std::nullopt, std::nullopt},
    };
    ADMServiceURIGenerator generator;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = record(c.spec);
        ASSERT_TRUE(r);
        // The generator is called directly and not through the record's uri(), so both forms come
        // from it for one and the same record. Comparing the optionals also covers the rows
        // without a URI, as nullopt equals nullopt.
        EXPECT_EQ(generator.generateURIForServiceInfo(r), c.plain);
        EXPECT_EQ(generator.generateUniversalURIForServiceInfo(r, "wzttest"), c.universal);
    }
    // A null record gives no URI, so callers need not test for it first.
    EXPECT_FALSE(generator.generateURIForServiceInfo(nullptr));
}

// What generated URIs parse back to: the fields that made them.
TEST(ServiceURIGeneratorTest, RoundTrips) {
    // The expected fields are split by where the parser puts them: top for the outer dictionary,
    // params for the dictionary inside it. Only the listed fields are compared, so further
    // components, such as parser defaults, do not fail a row.
    struct Case {
        const char* name;
        Dictionary spec;
        std::vector<std::pair<const char*, Value>> top;
        std::vector<std::pair<const char*, Value>> params;
    } cases[] = {
        {"USB with encoded values",
         {{"connectionType", "USB"}, {"vendorName", "Orvane"}, {"modelName", "QX90/Pro"},
          {"params", Dictionary{{"SerialNumber", "R&D=1?"}}}},
         {{"vendorName", "Orvane"}, {"modelName", "QX90/Pro"}},
         {{"SerialNumber", "R&D=1?"}}},
        {"IPP over USB",
         {{"connectionType", "USB"}, {"params", Dictionary{{"URIScheme", "ippusb"}, {"BonjourServiceName", "QX 90"}}}},
         {{"connectionType", "USB"}},
         {{"URIScheme", "ippusb"}, {"BonjourServiceName", "QX 90"}}},
        {"Bonjour", {{"connectionType", "Rendezvous"}, {"params", Dictionary{{"BonjourServiceName", "A&B"}}}},
         {{"connectionType", "Rendezvous"}}, {{"BonjourServiceName", "A&B"}}},
        {"IPv6", {{"connectionType", "IP"}, {"params", Dictionary{{"IPAddress", "fe80::1%en0"}}}}, {},
         {{"IPAddress", "fe80::1%en0"}}},
        {"Bluetooth", {{"connectionType", "Bluetooth"}, {"params", Dictionary{{"MACAddress", "00:11:22:33:44:55"}}}},
         {{"connectionType", "Bluetooth"}}, {{"MACAddress", "00:11:22:33:44:55"}}},
    };
    ADMServiceURIGenerator generator;
    for (const auto& c : cases) {
        for (bool universal : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (universal ? " (universal)" : " (plain)"));
            // The record is made anew for each form, so nothing left in it by generating the plain
            // URI can help the universal one.
            auto r = record(c.spec);
            const auto uri = universal ? generator.generateUniversalURIForServiceInfo(r, "wzttest")
                                       : generator.generateURIForServiceInfo(r);
            // These two assertions guard the dereferences after them: the URI must exist before it
            // is parsed, and parsing must succeed before the components are read.
            ASSERT_TRUE(uri);
            ADMServiceURIParser parser(*uri);
            ASSERT_TRUE(parser.parse()) << *uri;
            // Wrapping the dictionary in a Value allows chained lookup such as ["params"][key]
            // without testing each level by hand.
            const Value components(*parser.components());
            for (const auto& [key, value] : c.top) EXPECT_EQ(components[key], value) << key;
            for (const auto& [key, value] : c.params) EXPECT_EQ(components["params"][key], value) << key;
        }
    }
}

TEST(ServiceURIGeneratorTest, URIsFromParts) {
    // The URIs are made while the array is initialised, so all factories have run before the loop
    // starts. Passing a scheme as the last argument selects the universal form. The plain USB form
    // encodes product and serial but takes the vendor as given, so a vendor with a space gives
    // text that does not parse and the factory answers null. An empty Bonjour domain turns into
    // "local.", and here the universal form keeps the service type.
    struct Case {
        const char* name;
        std::shared_ptr<ADMServiceURIImp> uri;
        std::optional<std::string> text;
    } cases[] = {
        {"USB plain (vendor as given)", ADMServiceURI::USBServiceURIWithProductName("QX90/Pro", "Orvane", "A B"),
         "usb://Orvane/QX90%2FPro?serial=A%20B"},
        {"USB universal", ADMServiceURI::USBServiceURIWithProductName("QX90", "Orvane", "1", "wzttest"),
         "wzttest://QzKPW/v=1&connectionType=USB&vendorName=Orvane&modelName=QX90&SerialNumber=1"},
        {"USB missing serial", ADMServiceURI::USBServiceURIWithProductName("QX90", "Orvane", ""), std::nullopt},
        {"USB vendor the reader refuses", ADMServiceURI::USBServiceURIWithProductName("QX90", "Or vane", "1"),
         std::nullopt},
        {"Bonjour defaults", ADMServiceURI::bonjourServiceURIWithServiceName("My Printer"),
         "dnssd://My%20Printer._pdl-datastream._tcp.local./?bidi"},
        {"Bonjour universal keeps the type",
         ADMServiceURI::bonjourServiceURIWithServiceName("P", "_ipp._tcp.", "", "wzttest"),
         "wzttest://QzKPW/v=1&connectionType=Rendezvous&BonjourServiceName=P&BonjourServiceType=_ipp._tcp."
         "&BonjourServiceDomain=local."},
        {"Bonjour without name", ADMServiceURI::bonjourServiceURIWithServiceName(""), std::nullopt},
        {"host", ADMServiceURI::networkServiceURIWithHostName("p.example"), "socket://p.example/?bidi"},
        {"host universal", ADMServiceURI::networkServiceURIWithHostName("p.example", "wzttest"),
         "wzttest://QzKPW/v=1&connectionType=IP&HostName=p.example"},
        {"IPv4", ADMServiceURI::networkServiceURIWithIPAddress("10.0.0.1"), "socket://10.0.0.1/?bidi"},
        {"IPv6", ADMServiceURI::networkServiceURIWithIPAddress("fe80::1%en0"), "socket://[fe80::1%25en0]/?bidi"},
        {"no address", ADMServiceURI::networkServiceURIWithIPAddress(""), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without expected text the factory must have answered null; continue keeps the lines
        // below from dereferencing it.
        if (!c.text) {
            EXPECT_FALSE(c.uri);
            continue;
        }
        ASSERT_TRUE(c.uri);
        EXPECT_EQ(c.uri->stringRepresentation(), *c.text);
        EXPECT_EQ(c.uri->URLRepresentation().text, *c.text);
    }
    EXPECT_FALSE(ADMServiceURIImp::initWithString(""));
    EXPECT_FALSE(ADMServiceURIImp::initWithString("no uri"));
}

}  // namespace
