// Per-model lookups over Core's own database built from data/model-database.
// labels: concurrency
#include "core/modelinfo/ADMModelInfoImp.h"

#include <gtest/gtest.h>

#include <thread>

#include "ModelInfoTestSupport.h"
#include "core/modelinfo/ADMCommunicationInfo.h"
#include "core/modelinfo/ADMFunctionalInfo.h"
#include "core/modelinfo/ADMPrivateModelInfoManager.h"
#include "core/modelinfo/ADMProtocolInfo.h"
#include "core/modelinfo/ADMTransportInfo.h"
#include "core/modelinfo/DMModelInfoConstants.h"

namespace {

// Looks up printers by model name in the shared manager and checks what comes back: names, tables,
// functional interfaces, services, protocols and transport entries. The fixture readies the parser
// and requires a manager before each test, since the lookups start from it. Most tests descend
// from a model to its functional or transport information and then to single entries. The last one
// repeats mixed lookups from eight threads and compares them with answers computed beforehand on
// one thread.
class ModelInfoImpTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ensureParser();
        // A fatal failure in SetUp makes gtest skip the test body, so model() is not reached with
        // a null manager.
        ASSERT_TRUE(ADMModelInfoManager::sharedManager()) << "run with ORVANE_PREFIX set to the build folder";
    }
    static std::shared_ptr<ADMModelInfoImp> model(const std::string& name) {
        return ADMModelInfoManager::sharedManager()->modelInfoWithModelName(name);
    }
    // Reduces a list to its service names in order, so that one comparison checks both content and
    // order. An entry without a name shows up as "?".
    static std::vector<std::string> names(const ADMCommunicationInfoList& list) {
        std::vector<std::string> out;
        for (const auto& info : list) out.push_back(info->serviceName().value_or("?"));
        return out;
    }
};

}  // namespace

TEST_F(ModelInfoImpTest, NormalisesModelNames) {
    // A bracketed suffix and "_BT" are dropped in either case, even when both are present. The
    // words "qz" and "orvane" go wherever they stand alone, but "Fooqz" stays whole because there
    // the letters are part of a longer word.
    const struct {
        std::string in, out;
    } cases[] = {
        {"Qz Tovra 3000 (USB)", "Tovra 3000"}, {"Tovra 3000", "Tovra 3000"}, {"Tovra 3000_BT", "Tovra 3000"},
        {"Tovra qz 3000", "Tovra 3000"},       {"orvane QX90_BT", "QX90"},   {"Orvane QX90", "QX90"},
        {"Fooqz 3000", "Fooqz 3000"},          {"QX90_bt (Bluetooth)", "QX90"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ADMModelInfoImp::normalizeModelName(c.in), c.out) << c.in;
    // An empty name yields no model at all, whereas an unknown name such as "Zeta 100" below still
    // gets the defaults.
    EXPECT_EQ(model(""), nullptr);
}

TEST_F(ModelInfoImpTest, FindsModelThenFamilyThenDefaultDocuments) {
    const struct {
        std::string model, codeName, family;
    } cases[] = {
        {"Orvane QX90", "kestrel", "QX"},
        {"Orvane QX90_BT", "kestrel", "QX"},
        {"Qz qx90 (USB)", "kestrel", "QX"},
        {"Orvane QX55", "qx", "QX"},           // no document of its own: the family's
        {"Zeta 100", "generic", "Orvane"},     // no family either: the defaults
        {"TestChild", "testchild", "Test"},    // inherits Family from TestParent
    };
    for (const auto& c : cases) {
        auto info = model(c.model);
        EXPECT_EQ(info->modelCodeName(), c.codeName) << c.model;
        EXPECT_EQ(info->familyName(), c.family) << c.model;
        EXPECT_EQ(info->vendorName(), std::optional<std::string>("Orvane")) << c.model;
        // The name is reported as it was asked for, so "Orvane QX90_BT" keeps its suffix although
        // the lookup found the QX90 document.
        EXPECT_EQ(info->modelName(), c.model);
    }
    auto qx90 = model("Orvane QX90");
    // This key is not answered as a table, while the table name on the next line is. An unknown
    // table gives null too.
    EXPECT_EQ(qx90->infoFromTable(std::string(kKPWKey)), nullptr);
    EXPECT_TRUE(qx90->infoFromTable(std::string(kKPWTableName)));
    EXPECT_EQ(qx90->infoFromTable("NoSuchTable"), nullptr);
    EXPECT_TRUE(qx90->infoForPath("Information/VendorName", std::string(kKPWTableName)).empty());  // XML: no paths
}

TEST_F(ModelInfoImpTest, AnswersFunctionalInterfacesServicesAndProtocols) {
    auto info = model("Orvane QX90_BT");
    // The service name matches despite its capitals, and so does "STATUS" below.
    EXPECT_EQ(info->availableFunctionalInterfacesForServiceName("com.qz.PRINTER"),
              (std::vector<std::string>{"status", "information", "deviceevents", "iomanagement"}));
    // An unknown service gives no value, which differs from a list that is present but empty.
    EXPECT_EQ(info->availableFunctionalInterfacesForServiceName("com.qz.scanner"), std::nullopt);
    EXPECT_EQ(info->availableProtocolsForFunctionalInterface("STATUS"),
              (std::vector<std::string>{"USBStatusService", "BluetoothStatusService", "XMLService", "SNMPService"}));

    // The identifier must be a service, a dot and an interface that service offers. These lack the
    // service, have it empty, lack the interface, or name an unknown one.
    for (const char* bad : {"status", ".status", "com.qz.printer.", "com.qz.printer.nothing"})
        EXPECT_EQ(info->functionalInfo(bad, "USB"), nullptr) << bad;
    auto usb = info->functionalInfo("com.qz.printer.status", "USB");
    ASSERT_TRUE(usb);
    // Compares pointers, so the second call has to return the very same object.
    EXPECT_EQ(usb, info->functionalInfo("com.qz.printer.status", "USB"));  // cached
    // Of the four services listed for status, the USB connection keeps one and the IP connection
    // two.
    EXPECT_EQ(names(usb->communicationInfoList()), std::vector<std::string>{"USBStatusService"});
    auto ip = info->functionalInfo("com.qz.printer.status", "IP");
    EXPECT_EQ(names(ip->communicationInfoList()), (std::vector<std::string>{"XMLService", "SNMPService"}));
    EXPECT_EQ(names(ip->prefferedCommunicationInfosForProtocolName("SNMP")), std::vector<std::string>{"SNMPService"});
    EXPECT_EQ(names(ip->prefferedCommunicationInfosForProtocolName("Unlisted")),
              (std::vector<std::string>{"XMLService", "SNMPService"}));  // falls back to the general list
    // The default model still returns an object for this interface; its service list is what is
    // empty.
    EXPECT_TRUE(model("Zeta 100")->functionalInfo("com.qz.printer.status", "USB")->communicationInfoList().empty());

    auto service = usb->communicationInfoNamed("USBStatusService");
    ASSERT_TRUE(service);
    // Answers are kept in the one cache: services under their name, preferred lists by protocol.
    auto cachedService = usb->cachedObjectForKey("USBStatusService");
    ASSERT_TRUE(cachedService);
    EXPECT_EQ(std::get<std::shared_ptr<ADMCommunicationInfo>>(*cachedService), service);
    // The key is the protocol name followed by "_PreferredInfos", and the entry exists because the
    // SNMP list was asked for above.
    auto cachedList = ip->cachedObjectForKey("SNMP_PreferredInfos");
    ASSERT_TRUE(cachedList);
    EXPECT_EQ(names(std::get<ADMCommunicationInfoList>(*cachedList)), std::vector<std::string>{"SNMPService"});
    EXPECT_FALSE(usb->cachedObjectForKey("NoSuchService"));
    // What is put in the cache is what lookups answer.
    ip->cacheObject(ADMCommunicationInfoList{service}, "Unlisted_PreferredInfos");
    // The same question gave XMLService and SNMPService earlier; the entry just stored now takes
    // precedence over that answer.
    EXPECT_EQ(names(ip->prefferedCommunicationInfosForProtocolName("Unlisted")), std::vector<std::string>{"USBStatusService"});
    EXPECT_EQ(service->implementorClassName(), std::optional<std::string>("ADMUSBStatusService"));
    auto http = service->protocolInfoNamed("HTTP");
    ASSERT_TRUE(http);
    EXPECT_EQ(http->implementorClassName(), std::optional<std::string>("ADMIPPUSBHTTPTransport"));
    // A feature listed without content appears with an empty string. Its properties are read
    // separately, through the feature's name.
    EXPECT_EQ(platform::Value(*http->supportedFeatures()).description(), R"({"ProductStatus":""})");
    EXPECT_EQ((*http->supportedPropertiesForFeature("ProductStatus"))["path"],
              platform::Value("/DevMgmt/ProductStatusDyn.xml"));
    EXPECT_EQ(service->protocolInfoNamed("Missing"), nullptr);
}

TEST_F(ModelInfoImpTest, TransportEntriesApplyTheirDefaults) {
    auto transport = model("Orvane QX90")->transportInfo();
    ASSERT_TRUE(transport);
    // The whole vector is compared, so the order of the channels counts as well.
    EXPECT_EQ(transport->availableIOChannelNames(),
              (std::vector<std::string>{"USB", "WSOverUSBChannel", "IP", "Bluetooth"}));
    auto usb = transport->ioChannelInfos("USB");
    // The size is asserted before indexing, as a missing entry would otherwise be read out of
    // bounds.
    ASSERT_EQ(usb.size(), 2u);
    EXPECT_EQ(ADMTransportInfo::usbClass(*usb[0]), 7);
    // The two USB entries differ here: the first gives alternate 0, the second -1.
    EXPECT_EQ(ADMTransportInfo::usbAlternate(*usb[0]), 0);
    EXPECT_EQ(ADMTransportInfo::usbAlternate(*usb[1]), -1);
    // The flags are text, "true" or "false", not booleans.
    EXPECT_EQ(ADMTransportInfo::verifiable(*usb[1]), "false");
    EXPECT_EQ(ADMTransportInfo::verifiable(*usb[0]), "true");
    auto ip = transport->ioChannelInfos("IP");
    ASSERT_EQ(ip.size(), 3u);
    EXPECT_EQ(ADMTransportInfo::port(*ip[0]), 9100);
    EXPECT_EQ(ADMTransportInfo::portOverride(*ip[1]), "always");
    EXPECT_EQ(ADMTransportInfo::portOverride(*ip[2]), "never");
    EXPECT_EQ(ADMTransportInfo::dnssdService(*ip[0]), std::optional<std::string>("_pdl-datastream._tcp"));
    EXPECT_EQ(ADMTransportInfo::ignored(*ip[0]), "false");
    auto bt = transport->ioChannelInfos("Bluetooth");
    ASSERT_EQ(bt.size(), 1u);
    EXPECT_EQ(ADMTransportInfo::profileUUID(*bt[0]), 4353);
    EXPECT_EQ(ADMTransportInfo::channel(*bt[0]), std::optional<std::string>("1"));
    // A channel missing from the list of names gives an empty list and no error.
    EXPECT_TRUE(transport->ioChannelInfos("Stub").empty());
}

TEST_F(ModelInfoImpTest, EightThreadsOfMixedLookupsAgree) {
    const std::vector<std::string> models = {"Orvane QX90", "Orvane QX90_BT", "Orvane QX55", "Zeta 100", "TestChild"};
    // Condenses one round of lookups into a string, so that a difference at any level shows up as
    // an unequal text. Missing parts leave a mark or are skipped.
    auto answer = [](ADMModelInfoImp& info, int i) {
        std::string out = info.vendorName().value_or("-") + info.modelCodeName().value_or("-");
        const char* types[] = {"USB", "IP", "Bluetooth", "Rendezvous"};
        // The connection type goes by i modulo 4 and the model by i modulo 5. These have no common
        // factor, so all 20 pairs occur in any 20 successive steps, 50 times each over 1000.
        if (auto f = info.functionalInfo("com.qz.printer.status", types[i % 4]))
            for (const auto& s : f->prefferedCommunicationInfosForProtocolName("HTTP"))
                out += s->serviceName().value_or("?") + s->implementorClassName().value_or("?");
        if (auto t = info.transportInfo())
            for (const auto& name : t->availableIOChannelNames()) out += name;
        return out;
    };
    std::vector<std::string> expected;
    {
        std::vector<std::shared_ptr<ADMModelInfoImp>> infos;
        for (const auto& m : models) infos.push_back(model(m));
        // These answers come from a single thread and are not changed afterwards, so the threads
        // can read them without a lock.
        for (int i = 0; i < 1000; ++i) expected.push_back(answer(*infos[static_cast<std::size_t>(i) % infos.size()], i));
    }
    // Shared objects and fresh ones: caches filled from many threads at once.
    std::vector<std::shared_ptr<ADMModelInfoImp>> shared;
    // Fetched again after the first set of pointers has gone out of scope.
    for (const auto& m : models) shared.push_back(model(m));
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) {
                const std::size_t m = static_cast<std::size_t>(i) % models.size();
                // About a third of the steps fetch the model anew, and adding t shifts which ones.
                // At i = 0, threads 0, 3 and 6 ask the manager while the others use the shared
                // object.
                auto info = (i + t) % 3 == 0 ? model(models[m]) : shared[m];
                // Each thread counts in its own slot, so no lock is needed, and the sums are read
                // after the join.
                if (answer(*info, i) != expected[static_cast<std::size_t>(i)]) ++mismatches[static_cast<std::size_t>(t)];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Comparing the whole vector shows in a failure which thread disagreed and how often.
    EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}
