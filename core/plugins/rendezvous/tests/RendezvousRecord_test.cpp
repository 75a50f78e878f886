// What the Bonjour bundle makes of resolved DNS-SD services (fixtures), which entry and port
// each channel name reaches, and a "Print" channel of such a record against a listener of the
// test's own on loopback.
#include <arpa/inet.h>
#include <avahi-common/address.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "DMRendezvousRecord.h"
#include "core/channels/ADMDataChannelFactory.h"
#include "core/channels/ADMDuplexDataChannel.h"
#include "core/foundation/ADMPlugInManager.h"
#include "core/plugins/common/DMChannelNameTable.h"
#include "core/services/ADMIOProvider.h"
#include "core/services/ADMServiceInfo.h"
#include "core/services/ADMServiceInfoImp.h"
#include "core/services/ADMServiceURIParser.h"
#include "core/services/DMServiceConstants.h"
#include "platform/foundation/Bundle.h"

using platform::Dictionary;

namespace {

constexpr int kLoopback = 1;  // the loopback interface's index in the fixtures
constexpr int kEthernet = 2;

// Builds a service as if already resolved, with a single address. The views in txt need to live
// just for this call, since the TXT record keeps its own strings. Type and domain are given
// without a final point, which lets the tests see it being added.
DMDNSSDService service(std::string name, std::string type, int interface, std::vector<std::string_view> txt,
                       std::string address = "10.0.0.7", int port = 9100) {
    DMDNSSDService s;
    s.name = std::move(name);
    s.type = std::move(type);
    s.domain = "local";
    s.hostName = "qx90-7.local";
    s.addresses = {std::move(address)};
    s.port = port;
    s.interface = interface;
    s.txt = DMTXTRecord::fromStrings(txt);
    return s;
}

std::string param(const std::shared_ptr<ADMServiceInfo>& record, std::string_view key) {
    const auto params = record->connectionParams().value_or(Dictionary{});
    const platform::Value* v = params.find(key);
    return v && v->string() ? *v->string() : std::string("<none>");
}

// Each case is taken both ways: from the service to a record with the expected URI and properties,
// then from that URI back to the service's name.
TEST(RendezvousRecord, ServicesBecomeRecordsWithTheGeneratedURI) {
    // The "usb_" keys and "ty" agree here, so maker and model are the same in every case and the
    // differences lie in type, interface and name.
    const std::vector<std::string_view> ours = {"usb_MFG=Orvane", "usb_MDL=QX90", "ty=Orvane QX90"};
    struct Case {
        const char* what;
        DMDNSSDService service;
        bool ippOverUSB;
        const char* uri;
        const char* connectionType;
        const char* serviceName;  // "" for none
    } cases[] = {
        {"print service", service("QX90 Test", "_pdl-datastream._tcp", kEthernet, ours), false,
         "dnssd://QX90%20Test._pdl-datastream._tcp.local./?bidi", "Rendezvous", "PRINT"},
        {"IPP on a network link", service("QX90 Test", "_ipp._tcp", kEthernet, ours), false,
         "dnssd://QX90%20Test._ipp._tcp.local./?bidi", "Rendezvous", "PRINT"},
        {"IPP on loopback is IPP over USB", service("QX90 USB", "_ipp._tcp", kLoopback, ours, "127.0.0.1", 60000), true,
         "ippusb://QX90%20USB._ipp._tcp.local.", "USB", "PRINT"},
        {"web pages have no service name", service("QX90 Test", "_http._tcp", kEthernet, ours, "10.0.0.7", 80), false,
         "dnssd://QX90%20Test._http._tcp.local./?bidi", "Rendezvous", ""},
        {"points, slashes and percent signs in the name survive",
         service("Floor 2/Room 3.1 100%", "_pdl-datastream._tcp", kEthernet, ours), false,
         "dnssd://Floor%202%2FRoom%203.1%20100%25._pdl-datastream._tcp.local./?bidi", "Rendezvous", "PRINT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The classification is checked on its own, and the record below is built with the case's
        // expected flag. A wrong classification therefore fails here without also changing the
        // record under test.
        EXPECT_EQ(DMIsIPPOverUSB(c.service, kLoopback), c.ippOverUSB);
        const auto record = DMRecordOfService(c.service, c.ippOverUSB);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->uri().value_or(""), c.uri);
        EXPECT_EQ(record->connectionType().value_or(""), c.connectionType);
        EXPECT_EQ(record->serviceName().value_or(""), c.serviceName);
        EXPECT_EQ(record->vendorName().value_or(""), "Orvane");
        EXPECT_EQ(record->modelName().value_or(""), "QX90");
        EXPECT_EQ(record->deviceName().value_or(""), c.service.name);
        EXPECT_EQ(param(record, kBonjourServiceNameParam), c.service.name);
        // The service holds "_ipp._tcp" while the record must hold "_ipp._tcp.", the form with the
        // final point.
        EXPECT_EQ(param(record, kBonjourServiceTypeParam), c.service.type + ".");
        EXPECT_EQ(param(record, kBonjourServiceDomainParam), "local.");
        EXPECT_EQ(param(record, kIPAddressParam), c.service.addresses.front());
        EXPECT_EQ(param(record, kIPPortParam), std::to_string(c.service.port));
        EXPECT_EQ(param(record, kHostNameParam), "qx90-7.local");
        // DMParamsOfService sets no scheme, so this value has to come from the record itself and
        // not from the resolved parameters.
        EXPECT_EQ(param(record, kURISchemeParam), c.ippOverUSB ? "ippusb" : "dnssd");

        // The URI alone gives the same service back.
        ADMServiceURIParser parser(c.uri);
        // "Floor 2/Room 3.1 100%" is the hard case: its slash and percent sign travel as "%2F" and
        // "%25", and the point in "3.1" stays bare, so the parser must not take it for the end of
        // the name.
        ASSERT_TRUE(parser.parse());
        const auto components = parser.components().value_or(Dictionary{});
        const platform::Value* params = components.find(kParamsProp);
        ASSERT_TRUE(params && params->dictionary());
        const platform::Value* name = params->dictionary()->find(kBonjourServiceNameParam);
        EXPECT_EQ(name && name->string() ? *name->string() : "", c.service.name);
    }
}

// Resolver answers as the Avahi client hands them over, through the code that stores them.
TEST(RendezvousRecord, TheRecordsAddressIsOnePeersReach) {
    // The real index is looked up, unlike the fixed kLoopback, because the expected texts carry
    // the interface's name, as in "fe80::7%lo".
    const int lo = static_cast<int>(::if_nametoindex("lo"));
    ASSERT_GT(lo, 0);
    constexpr int kNoSuchInterface = 999999;  // has no name: a link-local address stays bare
    struct Answer {
        const char* address;
        int interface;
    };
    // The answers of a case go to one service in the order given, and all lists what it must hold
    // afterwards, in that order. The two range cases sit on either side of the fe80::/10 boundary:
    // "febf" still starts with the ten bits 1111111010, while "fec0" starts with 1111111011 and so
    // gets no zone.
    const struct Case {
        const char* what;
        std::vector<Answer> answers;
        std::vector<std::string> all;
        const char* address;  // "<none>" when no address is reachable
    } cases[] = {
        {"IPv4 only", {{"10.0.0.7", lo}}, {"10.0.0.7"}, "10.0.0.7"},
        {"global IPv6 only", {{"2001:db8::7", lo}}, {"2001:db8::7"}, "2001:db8::7"},
        {"link-local only, with the interface it came on", {{"fe80::7", lo}}, {"fe80::7%lo"}, "fe80::7%lo"},
        {"link-local at the edge of fe80::/10", {{"febf::7", lo}}, {"febf::7%lo"}, "febf::7%lo"},
        {"fec0:: is not link-local", {{"fec0::7", lo}}, {"fec0::7"}, "fec0::7"},
        {"link-local on an interface without a name", {{"fe80::7", kNoSuchInterface}}, {"fe80::7"}, "<none>"},
        {"IPv4, then link-local", {{"10.0.0.7", lo}, {"fe80::7", lo}}, {"10.0.0.7", "fe80::7%lo"}, "10.0.0.7"},
        {"link-local, then IPv4", {{"fe80::7", lo}, {"10.0.0.7", lo}}, {"fe80::7%lo", "10.0.0.7"}, "10.0.0.7"},
        {"global IPv6, then IPv4", {{"2001:db8::7", lo}, {"10.0.0.7", lo}}, {"2001:db8::7", "10.0.0.7"}, "10.0.0.7"},
        {"bare link-local, then global IPv6", {{"fe80::7", kNoSuchInterface}, {"2001:db8::7", lo}},
         {"fe80::7", "2001:db8::7"}, "2001:db8::7"},
        {"the same answer twice is kept once", {{"10.0.0.7", lo}, {"10.0.0.7", lo}}, {"10.0.0.7"}, "10.0.0.7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared outside the inner loop so that addresses gather over several answers; a fresh
        // service for each answer would hide both the order and the dropping of repeats.
        DMDNSSDService s;
        for (const auto& answer : c.answers) {
            AvahiAddress address{};
            // AVAHI_PROTO_UNSPEC lets the parser take IPv4 and IPv6 texts alike, so one table can
            // mix them.
            ASSERT_TRUE(avahi_address_parse(answer.address, AVAHI_PROTO_UNSPEC, &address));
            DMSetResolvedService(s, answer.interface, "QX90 Test", "_pdl-datastream._tcp", "local", "qx90-7.local",
                                 &address, 9100, nullptr);
        }
        EXPECT_EQ(s.addresses, c.all);
        const Dictionary params = DMParamsOfService(s);
        const platform::Value* address = params.find(kIPAddressParam);
        // With "fe80::7" from an interface without a name, the key must be absent, although the
        // same address still appears in the full list checked next.
        EXPECT_EQ(address && address->string() ? *address->string() : std::string("<none>"), c.address);
        const platform::Value* all = params.find(kAllIPAddressesParam);
        ASSERT_TRUE(all && all->array());
        std::vector<std::string> listed;
        // An element that is not text becomes a visible marker, so the comparison below fails with
        // a readable list instead of dereferencing null.
        for (const auto& a : *all->array()) listed.push_back(a.string() ? *a.string() : std::string("<not text>"));
        EXPECT_EQ(listed, c.all);
    }
}

TEST(RendezvousRecord, OnlyAddressesPeersReachAreChosen) {
    const struct {
        std::vector<std::string> addresses;
        std::optional<std::string> chosen;
    } cases[] = {
        {{}, std::nullopt},
        {{"fe80::1"}, std::nullopt},
        {{"fe80::1%"}, std::nullopt},  // a scope sign without a zone
        {{"fe80::1%eth0"}, "fe80::1%eth0"},
        {{"not an address", "fe80::1"}, std::nullopt},
        {{"fe80::1%eth0", "2001:db8::1", "192.168.1.9"}, "192.168.1.9"},
        {{"2001:db8::1", "fe80::1%eth0"}, "2001:db8::1"},
    };
    for (const auto& c : cases) EXPECT_EQ(DMReachableAddress(c.addresses), c.chosen) << testing::PrintToString(c.addresses);
}

// Each refused service has one fault and is otherwise complete, so a null result can be traced to
// that fault.
TEST(RendezvousRecord, NamesThatCannotStandInARecordGiveNone) {
    const std::vector<std::string_view> ours = {"usb_MFG=Orvane", "usb_MDL=QX90"};
    // The byte 0xff cannot occur in UTF-8. Sanitizing therefore changes the name, and
    // DMRecordOfService refuses a name that differs from its sanitized form.
    EXPECT_FALSE(DMRecordOfService(service("QX90 \xff Test", "_pdl-datastream._tcp", kEthernet, ours), false));
    // 300 bytes exceed the cap of 255, so the sanitized copy is shorter than the name and the
    // comparison fails.
    EXPECT_FALSE(DMRecordOfService(service(std::string(300, 'n'), "_pdl-datastream._tcp", kEthernet, ours), false));
    EXPECT_FALSE(DMRecordOfService(service("", "_pdl-datastream._tcp", kEthernet, ours), false));
    EXPECT_FALSE(DMRecordOfService(service("QX90 Test", "", kEthernet, ours), false));
    // Names in other scripts are kept as they are.
    const auto record = DMRecordOfService(service("Étiquettes 東京", "_pdl-datastream._tcp", kEthernet, ours), false);
    ASSERT_TRUE(record);
    // Valid UTF-8 within the cap passes sanitizing unchanged, so the refusals above are not a ban
    // on text outside ASCII.
    EXPECT_EQ(record->deviceName().value_or(""), "Étiquettes 東京");
}

// The cases cover the order of sources and the splitting of "ty". "Orvane QX90 Series" is cut at
// its first blank, which leaves "QX90 Series" as the model, and "QX90" alone has no blank and
// gives no maker. "Orvane Labs" is not supported because the whole maker is compared, not its
// beginning.
TEST(RendezvousRecord, MakerAndModelComeFromTheTXTRecord) {
    struct Case {
        const char* what;
        std::vector<std::string_view> txt;
        const char* vendor;  // "" for none
        const char* model;
        bool supported;
    } cases[] = {
        {"usb_ keys", {"usb_MFG=Orvane", "usb_MDL=QX90"}, "Orvane", "QX90", true},
        {"usb_ keys win over ty", {"ty=Acme Other", "usb_MFG=Orvane", "usb_MDL=QX90"}, "Orvane", "QX90", true},
        {"ty alone", {"ty=Orvane QX90 Series"}, "Orvane", "QX90 Series", true},
        {"maker in another case", {"usb_MFG=ORVANE", "usb_MDL=QX90"}, "ORVANE", "QX90", true},
        {"model from ty when usb_MDL is missing", {"usb_MFG=Orvane", "ty=Orvane QX90"}, "Orvane", "QX90", true},
        {"another maker", {"usb_MFG=Acme", "usb_MDL=Label 5", "ty=Acme Label 5"}, "Acme", "Label 5", false},
        {"a maker's name inside a longer one is not ours", {"usb_MFG=Orvane Labs"}, "Orvane Labs", "", false},
        {"nothing", {}, "", "", false},
        {"one word ty names a model only", {"ty=QX90"}, "", "QX90", false},
        {"blank values", {"usb_MFG=  ", "usb_MDL="}, "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto id = DMIdentityFromTXT(DMTXTRecord::fromStrings(c.txt));
        EXPECT_EQ(id.vendor.value_or(""), c.vendor);
        EXPECT_EQ(id.model.value_or(""), c.model);
        // Support depends on the maker alone, so a record with a model but no maker is not
        // supported.
        EXPECT_EQ(DMIsSupportedVendor(id.vendor), c.supported);
    }
    // Outside input: invalid UTF-8 is replaced and long values are cut.
    const std::string longModel = "usb_MDL=" + std::string(900, 'M');
    // The literal is split after \xff because a hexadecimal escape takes in every hex digit that
    // follows, and the "a" of "ane" is one.
    const auto id = DMIdentityFromTXT(DMTXTRecord::fromStrings({"usb_MFG=Orv\xff" "ane", longModel}));
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character, which stands in for the one
    // invalid byte.
    EXPECT_EQ(id.vendor.value_or(""), "Orv\xEF\xBF\xBD" "ane");
    // 900 bytes are below kDMTXTValueCap, so the TXT record keeps the value whole; the cut to 255
    // happens when the identity is read from it.
    EXPECT_EQ(id.model.value_or("").size(), 255u);
}

// A channel name picks a protocol, the protocol picks an entry, and the record's parameters may
// then replace the entry's port. "Print" with "IPPort" 9101 moves from 9100 to 9101, while "IPP"
// stays at 631 because its entry is marked as always overriding. Unusable ports such as "70000" or
// "91x" fall back to the entry's port without failing the lookup.
TEST(RendezvousRecord, ChannelNamesReachTheirEntryAndPort) {
    // The third field is portOverrideAlways. The http entry uses 8080, so a result of 8081 or 8080
    // shows whether the record's "HTTPPort" was taken.
    const std::vector<DMNetworkTransportEntry> entries = {
        {"raw", 9100, false, "_pdl-datastream._tcp"}, {"ipp", 631, true, "_ipp._tcp"}, {"http", 8080, false, "_http._tcp"}};
    struct Case {
        const char* what;
        const char* name;
        Dictionary params;
        const char* protocol;  // nullptr: not served
        int port;
    } cases[] = {
        {"raw at the entry's port", "Print", {}, "raw", 9100},
        {"the record's IPPort replaces it", "Print", {{"IPPort", std::string("9101")}}, "raw", 9101},
        {"a number works too", "Print", {{"IPPort", 9102}}, "raw", 9102},
        {"a port out of range is ignored", "Print", {{"IPPort", std::string("70000")}}, "raw", 9100},
        {"text that is no number is ignored", "Print", {{"IPPort", std::string("91x")}}, "raw", 9100},
        {"ipp keeps the entry's port", "IPP", {{"IPPort", std::string("9101")}}, "ipp", 631},
        {"http takes HTTPPort", "Embedded Web Server", {{"HTTPPort", std::string("8081")}}, "http", 8081},
        {"http ignores IPPort", "Embedded Web Server", {{"IPPort", std::string("9101")}}, "http", 8080},
        {"other names are not served", "Scan", {}, nullptr, 0},
        {"names are compared exactly", "print", {}, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto endpoint = DMChannelEndpointFor(c.name, c.params, entries);
        // Compares presence first: a null protocol in the table means that no endpoint may come
        // back, and such a case ends at the next line.
        ASSERT_EQ(endpoint.has_value(), c.protocol != nullptr);
        if (!endpoint) continue;
        EXPECT_EQ(endpoint->protocol, c.protocol);
        EXPECT_EQ(endpoint->port, c.port);
    }
    // An entry whose override is "always" wins over the record's port.
    const std::vector<DMNetworkTransportEntry> fixed = {{"raw", 9100, true, std::nullopt}};
    EXPECT_EQ(DMChannelEndpointFor("Print", Dictionary{{"IPPort", std::string("9101")}}, fixed)->port, 9100);
    // A protocol the document has no entry for is not served.
    EXPECT_FALSE(DMChannelEndpointFor("IPP", Dictionary{}, fixed));
}

// Both model names must give the same three entries in the same order, since the checks go by
// index.
TEST(RendezvousRecord, TheModelDatabaseGivesTheNetworkEntries) {
    for (const char* model : {"Default", "QX90"}) {
        SCOPED_TRACE(model);
        const auto entries = DMNetworkTransportEntries(std::string(model));
        // Has to be an assertion that stops the test, because the lines below index up to
        // entries[2].
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(entries[0].protocol, "raw");
        EXPECT_EQ(entries[0].port, 9100);
        EXPECT_FALSE(entries[0].portOverrideAlways);
        EXPECT_EQ(entries[0].dnssdService.value_or(""), "_pdl-datastream._tcp");
        EXPECT_EQ(entries[1].protocol, "ipp");
        EXPECT_EQ(entries[1].port, 631);
        // True for ipp and false for raw, which is what lets a record's "IPPort" move the raw port
        // but not the ipp one.
        EXPECT_TRUE(entries[1].portOverrideAlways);
        EXPECT_EQ(entries[1].dnssdService.value_or(""), "_ipp._tcp");
        EXPECT_EQ(entries[2].protocol, "http");
        EXPECT_EQ(entries[2].port, 80);
        EXPECT_EQ(entries[2].dnssdService.value_or(""), "_http._tcp");
    }
}

// Base for the tests that need the plug-in bundles themselves and not just the functions that
// build records.
class RendezvousBundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The build folder is allowed as a source of code and named as the place of the built-in
        // plug-ins before a test body asks a record for its provider, device or channel.
        platform::Bundle::allowCodeFolder(CORE_PLUGINS_BUILD_DIR);
        ADMPlugInManager::setBuiltInPlugInsPath(CORE_PLUGINS_BUILD_DIR);
    }
};

// The two kinds of record differ in connection type, "Rendezvous" and "USB", yet both must lead to
// the same device and channel classes.
TEST_F(RendezvousBundleTest, RecordsOfBothKindsGetTheBundlesClasses) {
    const std::vector<std::string_view> ours = {"usb_MFG=Orvane", "usb_MDL=QX90"};
    for (bool ippOverUSB : {false, true}) {
        SCOPED_TRACE(ippOverUSB);
        auto record = DMRecordOfService(service("QX90 Test", ippOverUSB ? "_ipp._tcp" : "_pdl-datastream._tcp",
                                                ippOverUSB ? kLoopback : kEthernet, ours),
                                        ippOverUSB);
        ASSERT_TRUE(record);
        auto provider = record->ioProvider();
        ASSERT_TRUE(provider);
        auto device = provider->implementorClassForProtocolWithName("IDMDevice");
        ASSERT_TRUE(device);
        EXPECT_EQ(device->name, "DMRendezvousDevice");
        auto channel = provider->implementorClassForProtocolWithName("ADMDuplexDataChannel");
        ASSERT_TRUE(channel);
        EXPECT_EQ(channel->name, "DMRendezvousChannel");
    }
}

// Sends a job through the whole path, from resolved service to record, factory, channel and
// socket, and compares what a listener on loopback received with what was written.
TEST_F(RendezvousBundleTest, PrintChannelOfAResolvedRecordCarriesItsBytes) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The address was zeroed, so its port is 0 and the system picks a free one; getsockname reads
    // it back below. This avoids clashes with ports already in use.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), len), 0);
    // Listening starts before the channel opens, so a connection can wait in the queue even if the
    // peer thread has not reached accept4 yet.
    ASSERT_EQ(::listen(listener, 4), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);

    const std::vector<std::string_view> ours = {"usb_MFG=Orvane", "usb_MDL=QX90"};
    // The chosen port reaches the channel as the record's "IPPort", which replaces the raw entry's
    // 9100.
    auto record = DMRecordOfService(service("QX90 Test", "_pdl-datastream._tcp", kEthernet, ours, "127.0.0.1", port), false);
    ASSERT_TRUE(record);
    auto factory = ADMDataChannelFactory::create();
    // Names the table does not serve get no channel; IPP over USB has no raw port.
    EXPECT_FALSE(factory->newDuplexDataChannelWithServiceInfo(record, "Scan"));
    auto usb = DMRecordOfService(service("QX90 USB", "_ipp._tcp", kLoopback, ours, "127.0.0.1", port), true);
    ASSERT_TRUE(usb);
    EXPECT_FALSE(factory->newDuplexDataChannelWithServiceInfo(usb, kDMPrintChannelName));

    std::string captured;
    // Reads while the main thread writes. A job of 300000 bytes may not fit in the socket buffers,
    // and without a reader the write could stall. The thread fills captured by reference, so the
    // main thread must not look at it before the join.
    std::thread peer([&] {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) captured.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
    });
    auto channel = std::dynamic_pointer_cast<ADMDuplexDataChannel>(
        factory->newDuplexDataChannelWithServiceInfo(record, kDMPrintChannelName));
    ASSERT_TRUE(channel);
    ASSERT_TRUE(channel->open());
    std::string job(300000, '\0');
    // i * 7 repeats every 256 bytes, and i >> 11 adds one every 2048, so byte 0 is 0 and byte 2048
    // is 1. The pattern as a whole repeats after 524288 bytes, more than the job holds, so lost or
    // swapped blocks show up in the comparison.
    for (std::size_t i = 0; i < job.size(); ++i) job[i] = static_cast<char>(i * 7 + (i >> 11));
    const platform::Data data(job.begin(), job.end());
    platform::Dictionary error;
    EXPECT_TRUE(channel->writeData(&data, 30, &error));
    // Comes before the join because the peer reads until the end of the stream; with the
    // connection still open, the join would wait on it.
    channel->close();
    peer.join();
    ::close(listener);
    // Compared inside EXPECT_TRUE so that a failure prints the number of bytes received and not
    // two texts of 300000 bytes.
    EXPECT_TRUE(captured == job) << captured.size();
}

// Without a daemon (the system bus points nowhere): no parameters, no device ID, not
// reachable, and a refused open.
TEST_F(RendezvousBundleTest, WithoutADaemonEverythingAnswersAtOnce) {
    std::string dir = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : "/tmp") + "/rendezvous no bus XXXXXX";
    // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer. Nothing
    // is created at "no-bus" inside the new folder, so connecting to that path fails, and the
    // folder is still empty for the rmdir at the end.
    ASSERT_TRUE(::mkdtemp(dir.data()));
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir + "/no-bus").c_str(), 1);

    // A record from its URI alone: no address, so every use has to look the service up.
    auto record = ADMServiceInfo::serviceInfoWithURI("dnssd://QX90%20Test._pdl-datastream._tcp.local./?bidi");
    ASSERT_TRUE(record);
    auto device = std::dynamic_pointer_cast<ADMServiceInfoImp>(record)->device();
    ASSERT_TRUE(device);
    EXPECT_FALSE(device->retrieveParameters(std::nullopt, nullptr));
    EXPECT_FALSE(device->isReachable());
    EXPECT_FALSE(device->newRetrievedDeviceIDWithTimeout(5));
    auto channel = std::dynamic_pointer_cast<ADMDuplexDataChannel>(
        ADMDataChannelFactory::create()->newDuplexDataChannelWithServiceInfo(record, kDMPrintChannelName));
    // Creating the channel must work without a daemon; the failure is expected from open().
    ASSERT_TRUE(channel);
    EXPECT_FALSE(channel->open());

    // A record without a Bonjour name gets no device object.
    auto bare = ADMServiceInfo::serviceInfoWithSpec(
        Dictionary{{std::string(kConnectionTypeProp), std::string(kRendezvousConnectionType)}, {std::string(kParamsProp), Dictionary{}}});
    auto bareImp = std::dynamic_pointer_cast<ADMServiceInfoImp>(bare);
    // Either outcome is accepted: no record at all, or a record whose device is null.
    if (bareImp) {
        EXPECT_FALSE(bareImp->device());
    }
    ::rmdir(dir.c_str());
}

}  // namespace
