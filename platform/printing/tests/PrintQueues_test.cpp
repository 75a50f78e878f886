// Queue look-ups and the remote test over the fake print system, and the URI rules alone.
#include "platform/printing/PrintQueues.h"

#include <gtest/gtest.h>

#include "platform/printing/PrintCore.h"

namespace {

using platform::printing::FakePrintSystem;
using platform::printing::QueueInfo;

// Checks the queue look-ups without a daemon, over a fake print system that SetUp fills with four
// queues and installs as the current one. The queues differ in just the fields the look-ups depend
// on: a missing description, a shared URI, the remote type bit and a server path. GoogleTest
// builds a new fixture for each test, so each gets its own fake, and TearDown takes it out again.
// The two plain tests at the end need no print system and run tables of strings through the URI
// and model rules.
class PrintQueues : public ::testing::Test {
protected:
    void SetUp() override {
        auto add = [&](std::string name, std::string info, std::uint32_t type, std::string uri, std::string model) {
            QueueInfo q;
            q.name = std::move(name);
            q.info = std::move(info);
            q.type = type;
            q.deviceURI = std::move(uri);
            q.makeAndModel = std::move(model);
            fake->addQueue(q, "");
        };
        add("Desk", "Desk printer", 0, "socket://10.0.0.7:9100", "Orvane QX90");
        // The empty info makes the printer name fall back to the queue name, and the URI equal to
        // Desk's makes one look-up return two IDs.
        add("Desk_2", "", 0, "socket://10.0.0.7:9100", "Orvane QX90");
        // Remote by the type bit alone, since a socket URI without a path gives the URI rule
        // nothing to match.
        add("Shared", "Shared one", kPMPrinterTypeRemote, "socket://10.0.0.8", "Orvane QX90");
        // The reverse of Shared: type 0, so only the /printers/ path can make it remote.
        add("Relay", "Relay", 0, "ipp://office.example:631/printers/QX90", "Orvane QX90");
        platform::printing::setCurrentPrintSystem(fake);
    }
    void TearDown() override { platform::printing::setCurrentPrintSystem(nullptr); }
    std::shared_ptr<FakePrintSystem> fake = std::make_shared<FakePrintSystem>();
};

TEST_F(PrintQueues, LooksQueuesUpByURIAndID) {
    EXPECT_EQ(QueueIDsForSystemURI("socket://10.0.0.7:9100"), (std::vector<std::string>{"Desk", "Desk_2"}));
    // The URI must match as a whole; without its port it finds neither Desk nor Desk_2.
    EXPECT_TRUE(QueueIDsForSystemURI("socket://10.0.0.7").empty());
    EXPECT_TRUE(QueueIDsForSystemURI("").empty());
    EXPECT_EQ(SystemURIWithQueueID("Relay"), "ipp://office.example:631/printers/QX90");
    EXPECT_EQ(PrinterNameWithQueueID("Desk"), "Desk printer");
    EXPECT_EQ(PrinterNameWithQueueID("Desk_2"), "Desk_2");
    EXPECT_EQ(PrinterModelWithQueueID("Desk"), "QX90");
    // IDs are case-sensitive, so desk does not find Desk. An unknown ID gives empty strings and
    // counts as not remote.
    for (const char* unknown : {"", "Nobody", "desk"}) {
        EXPECT_EQ(SystemURIWithQueueID(unknown), "") << unknown;
        EXPECT_EQ(PrinterNameWithQueueID(unknown), "") << unknown;
        EXPECT_EQ(PrinterModelWithQueueID(unknown), "") << unknown;
        EXPECT_FALSE(platform::printing::isRemoteQueue(std::string_view(unknown))) << unknown;
    }
}

TEST_F(PrintQueues, RemoteByTypeBitOrServerPath) {
    EXPECT_FALSE(platform::printing::isRemoteQueue(std::string_view("Desk")));
    EXPECT_TRUE(platform::printing::isRemoteQueue(std::string_view("Shared")));
    EXPECT_TRUE(platform::printing::isRemoteQueue(std::string_view("Relay")));
}

TEST(PrintQueueRules, ServerQueueURIs) {
    // The true rows have an ipp, ipps, http or https scheme in either letter case, a host, and a
    // path below /printers/ or /classes/. The false rows each break one part: printersX is a
    // different component, the text after ? is a query and not a path, and ipp:/printers/a has no
    // host.
    const struct {
        const char* uri;
        bool server;
    } cases[] = {
        {"ipp://office.example:631/printers/QX90", true},
        {"IPPS://office.example/classes/All", true},
        {"http://10.0.0.1:631/printers/a", true},
        {"https://[fe80::1]/printers/a", true},
        {"ipp://office.example/ipp/print", false},
        {"ipp://office.example/printersX/a", false},
        {"ipp://office.example?/printers/a", false},
        {"ipp:/printers/a", false},
        {"socket://office.example/printers/a", false},
        {"usb://Orvane/QX90?serial=1", false},
        {"dnssd://QX90._ipp._tcp.local./printers/", false},
        {"", false},
        {"ipp", false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::printing::isServerQueueURI(c.uri), c.server) << c.uri;
}

TEST(PrintQueueRules, ModelOfMakeAndModel) {
    // The first word is dropped as the maker when another follows, and outer spaces go too:
    // "Orvane  QX90 Pro " gives "QX90 Pro". A single word is kept, so " Orvane" gives "Orvane",
    // and blanks alone give an empty model.
    const struct {
        const char* makeAndModel;
        const char* model;
    } cases[] = {
        {"Orvane QX90", "QX90"}, {"Orvane  QX90 Pro ", "QX90 Pro"}, {"QX90", "QX90"}, {"", ""}, {"   ", ""},
        {" Orvane", "Orvane"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::printing::modelOfMakeAndModel(c.makeAndModel), c.model) << c.makeAndModel;
}

}  // namespace
