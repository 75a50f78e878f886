// The rows of the search step: display values from real service records, the same-device test,
// the best service of a Bonjour printer, and the PPD look-ups on the QX90's PPD and fixtures.
#include <gtest/gtest.h>

#include "WZTDeviceDiscoveryInfo.h"
#include "WayfinderTestSupport.h"
#include "common-lib/WZTPPDReader.h"

using wayfindertest::record;
using wayfindertest::Record;

namespace {

// One printer name offered over three service types. The URIs differ only in the type, which is
// the part serviceScore() tells apart, and the space in the name is written as %20.
const std::string kBonjourPdl = "dnssd://QX90%20Office._pdl-datastream._tcp.local./?bidi";
const std::string kBonjourIpp = "dnssd://QX90%20Office._ipp._tcp.local./?bidi";
const std::string kBonjourPrinter = "dnssd://QX90%20Office._printer._tcp.local./?bidi";

// Gives null when the record yields no row, for example when its model is empty. Tests that need a
// row must check the result before using it.
std::shared_ptr<WZTDeviceDiscoveryInfo> info(const Record& r) {
    return WZTDeviceDiscoveryInfo::discoveryInfoWithServiceInfo(record(r));
}

// Each case takes away the value that won the one before, so the next choice has to show. In the
// first, the IPv4 address wins although it stands last. In the second, the scoped fe80::1%en0
// stands first but loses to 2001:db8::5. A scoped address is still used when it is the only one.
TEST(DiscoveryInfo, DetailsPreferIPv4ThenUnscopedThenFirstThenSerialThenMAC) {
    struct Case {
        std::vector<std::string> addresses;
        std::string serial, mac, expected;
    } cases[] = {
        {{"fe80::1%en0", "2001:db8::5", "192.0.2.7"}, "", "", "192.0.2.7"},
        {{"fe80::1%en0", "2001:db8::5"}, "", "", "2001:db8::5"},
        {{"fe80::1%en0"}, "", "", "fe80::1%en0"},
        {{}, "SN123", "00:11:22:33:44:55", "SN123"},
        {{}, "", "00:11:22:33:44:55", "00:11:22:33:44:55"},
        {{}, "", "", ""},
    };
    for (const auto& c : cases) {
        auto row = info({"socket://office-qx90.local:9100/?bidi", "IP", "QX90", "Office", c.addresses, c.serial, c.mac});
        ASSERT_TRUE(row);
        EXPECT_EQ(row->details(), c.expected);
    }
}

// Both records carry the name "Desk printer", yet the USB row shows its model instead. Having no
// address, it also falls through to the serial number for its details.
TEST(DiscoveryInfo, UsbRowShowsModelNameAndNetworkRowTheDeviceName) {
    auto usb = info({"usb://Orvane/QX90?serial=SN1", "USB", "QX90", "Desk printer", {}, "SN1"});
    auto net = info({"socket://192.0.2.7:9100/?bidi", "IP", "QX90", "Desk printer", {"192.0.2.7"}});
    ASSERT_TRUE(usb && net);
    EXPECT_EQ(usb->deviceName(), "QX90");
    EXPECT_EQ(net->deviceName(), "Desk printer");
    EXPECT_EQ(usb->details(), "SN1");
}

// Null is the answer to an empty model, to a null service and to a wireless network given without
// a model. Callers get no half-filled row.
TEST(DiscoveryInfo, NoModelOrNoNameGivesNoRow) {
    EXPECT_FALSE(info({"socket://192.0.2.7:9100/?bidi", "IP", "", "Desk", {"192.0.2.7"}}));
    EXPECT_FALSE(WZTDeviceDiscoveryInfo::discoveryInfoWithServiceInfo(nullptr));
    EXPECT_FALSE(WZTDeviceDiscoveryInfo::discoveryInfoWithSHCNetwork(CWNetwork{"Orvane-QX90-1", "aa", 1, false}, ""));
}

// A resolved service scores 16 more than an unresolved one of the same type: 4 becomes 20 for
// pdl-datastream and 2 becomes 18 for ipp. Resolution therefore outweighs type, and type decides
// only between services in the same state.
TEST(DiscoveryInfo, BonjourBestServiceScoresTypeAndResolution) {
    struct Case {
        int pdlState, ippState;
        std::string expected;
    } cases[] = {
        {1, 1, kBonjourPdl},  // 20 against 18
        {0, 1, kBonjourIpp},  // 4 against 18
        {0, 0, kBonjourPdl},  // 4 against 2
    };
    for (const auto& c : cases) {
        // The ipp service is in the row first and pdl-datastream is merged in after it. When the
        // latter wins, it is by score and not by position.
        auto row = info({kBonjourIpp, "Rendezvous", "QX90", "Office", {"192.0.2.7"}, "", "", c.ippState});
        auto pdl = info({kBonjourPdl, "Rendezvous", "QX90", "Office", {"192.0.2.7"}, "", "", c.pdlState});
        ASSERT_TRUE(row && pdl);
        ASSERT_TRUE(row->mergeInDiscoveryInfoIfMatches(pdl));
        EXPECT_EQ(row->serviceInfos().size(), 2u);
        EXPECT_EQ(row->bestServiceInfo()->uri(), c.expected);
    }
    // The remaining types, scored without a row: printer lies between ipp and pdl-datastream, and
    // a type that is not a printing service still gets 1 rather than 0.
    EXPECT_EQ(WZTDeviceServicesInfo::serviceScore(record({kBonjourPrinter, "Rendezvous", "QX90", "O"})), 3);
    EXPECT_EQ(WZTDeviceServicesInfo::serviceScore(record({"dnssd://QX90%20Office._http._tcp.local./", "Rendezvous", "QX90", "O"})), 1);
}

// Both services are resolved pdl-datastream ones and score 20 each, so a later service must score
// strictly higher to replace the first. The different domain makes them two services instead of
// one.
TEST(DiscoveryInfo, FirstServiceIsBestForOtherTypesAndTiesKeepTheFirst) {
    auto a = info({kBonjourPdl, "Rendezvous", "QX90", "Office", {"192.0.2.7"}, "", "", 1});
    auto b = info({"dnssd://QX90%20Office._pdl-datastream._tcp.other./?bidi", "Rendezvous", "QX90", "Office",
                   {"192.0.2.7"}, "", "", 1});
    ASSERT_TRUE(a->mergeInDiscoveryInfoIfMatches(b));
    EXPECT_EQ(a->bestServiceInfo()->uri(), kBonjourPdl);
    auto usb = info({"usb://Orvane/QX90?serial=SN1", "USB", "QX90", "", {}, "SN1"});
    // Compares pointers: the best service is the very object held in the row, not an equal copy.
    EXPECT_EQ(usb->bestServiceInfo(), usb->serviceInfos().front());
}

TEST(DiscoveryInfo, SameDeviceMergesAndRemovalEmptiesTheSet) {
    auto a = info({kBonjourIpp, "Rendezvous", "QX90", "Office", {"192.0.2.7"}});
    auto b = info({kBonjourPdl, "Rendezvous", "QX90", "Office", {"192.0.2.7", "fe80::1%en0"}});
    auto usb = info({"usb://Orvane/QX90?serial=SN1", "USB", "QX90", "", {}, "SN1"});
    auto other = info({"dnssd://Other._ipp._tcp.local./", "Rendezvous", "QX90", "Other", {"192.0.2.99"}});
    EXPECT_TRUE(a->isEqualToDeviceDiscoveryInfo(b));
    EXPECT_FALSE(a->isEqualToDeviceDiscoveryInfo(usb));  // two rows for one printer on two connections
    EXPECT_FALSE(a->isEqualToDeviceDiscoveryInfo(other));
    EXPECT_FALSE(a->mergeInDiscoveryInfoIfMatches(usb));
    ASSERT_TRUE(a->mergeInDiscoveryInfoIfMatches(b));
    // Merging the same info a second time may be answered either way, but if the answer is true
    // the row must still hold two services.
    EXPECT_FALSE(a->mergeInDiscoveryInfoIfMatches(b) && a->serviceInfos().size() != 2u);
    // The list is kept in a variable of its own because the row's list shrinks with the first
    // removal, after which index 1 would no longer be valid there.
    const auto services = a->serviceInfos();
    EXPECT_TRUE(a->removeServiceInfo(services[0]));
    // A service that is already gone gives false, so the result tells whether anything was
    // removed.
    EXPECT_FALSE(a->removeServiceInfo(services[0]));
    EXPECT_TRUE(a->bestServiceInfo());
    EXPECT_TRUE(a->removeServiceInfo(services[1]));
    // An emptied row has no best service and gives null; whoever removes services has to check for
    // this or drop the row.
    EXPECT_FALSE(a->bestServiceInfo());
    // Display values stay those of the first service.
    EXPECT_EQ(a->details(), "192.0.2.7");
}

// Two networks are equal when name and identifier agree. The third and fourth values, 50 and false
// against 80 and true, do not count. A network never equals a service row, and this is checked
// from both sides so that the comparison stays symmetric.
TEST(DiscoveryInfo, EqualityLetsTheSubclassAnswerAndNetworksCompareByNetwork) {
    auto a = info({kBonjourIpp, "Rendezvous", "QX90", "Office", {"192.0.2.7"}});
    auto n1 = WZTDeviceDiscoveryInfo::discoveryInfoWithSHCNetwork(CWNetwork{"Orvane-QX90-1", "aa:bb", 50, false}, "QX90");
    auto n2 = WZTDeviceDiscoveryInfo::discoveryInfoWithSHCNetwork(CWNetwork{"Orvane-QX90-1", "aa:bb", 80, true}, "QX90");
    auto n3 = WZTDeviceDiscoveryInfo::discoveryInfoWithSHCNetwork(CWNetwork{"Orvane-QX90-2", "aa:cc", 50, false}, "QX90");
    EXPECT_TRUE(n1->isEqual(n2));
    EXPECT_FALSE(n1->isEqual(n3));
    EXPECT_FALSE(n1->isEqual(a));
    EXPECT_FALSE(a->isEqual(n1));
    EXPECT_FALSE(a->isEqual(nullptr));
    EXPECT_EQ(n1->deviceName(), "Orvane-QX90-1");
    EXPECT_EQ(n1->details(), "aa:bb");
    // Equal infos must have equal hashes, so the values that equality ignores must stay out of the
    // hash too.
    EXPECT_EQ(n1->hash(), n2->hash());
    EXPECT_NE(a->description().find("Office (model: QX90) via"), std::string::npos);
}

// The PPD files are written and read once for the suite. The tests share the readers and only look
// things up in them, so their order does not matter.
class PPDLookUp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new std::string(wayfindertest::tempFolder("ppd"));
        // The product has a maker word before the model, and the nickname differs from it, so a
        // look-up by either form of the product name is put to the test.
        wayfindertest::writePPD(*folder + "/a-qz.ppd", "(Qz QX70)", "Acme QX70 Series",
                                "*cupsFilter: \"application/vnd.cups-raster 0 rastertoqz\"\n");
        wayfindertest::writePPD(*folder + "/b-short.ppd", "X", "Nothing Matches This",
                                "*cupsFilter: \"application/vnd.cups-postscript 0 foomatic-rip\"\n");
        // As cups-filters' generic PPDs carry it: a PostScript filter chain.
        wayfindertest::writePPD(*folder + "/c-generic.ppd", "(Generic PostScript Printer)", "Generic PS",
                                "*cupsFilter2: \"application/vnd.cups-postscript application/postscript 0 -\"\n");
        // An empty product leaves the nickname as the only way to find this file. It also has no
        // filter line, which the driver type test uses.
        wayfindertest::writePPD(*folder + "/d-nick.ppd", "()", "LX-5", "");
        // A folder whose name ends like a PPD file; the reader count of four shows that it is
        // skipped.
        std::filesystem::create_directories(*folder + "/sub.ppd");
        readers = new WZTPPDReaders(WZTDeviceServicesInfo::ppdReadersInFolder(*folder));
    }
    static std::string* folder;
    static WZTPPDReaders* readers;
};
// Both pointers are null until SetUpTestSuite() fills them, and they stay allocated until the
// process ends.
std::string* PPDLookUp::folder;
WZTPPDReaders* PPDLookUp::readers;

// The product must match as a whole, with or without a maker word: "QX7" does not find "QX70". The
// nickname is looser, since "LX-5" is found from "Orvane LX-5 Plus". An empty model finds nothing,
// even though one file has an empty product.
TEST_F(PPDLookUp, ProductWithOrWithoutMakerWordAnyCaseThenNickName) {
    ASSERT_EQ(readers->size(), 4u);  // the folder is not read
    struct Case {
        std::string model;
        std::string file;  // "" for no reader
    } cases[] = {
        {"QX70", "a-qz.ppd"},           {"qz qx70", "a-qz.ppd"},   {"Qz QX70", "a-qz.ppd"},
        {"ORVANE QX70", "a-qz.ppd"},    {"QX7", ""},              {"Generic PostScript Printer", "c-generic.ppd"},
        {"Orvane LX-5 Plus", "d-nick.ppd"}, {"lx-5", "d-nick.ppd"}, {"X", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        auto reader = WZTDeviceDiscoveryInfo::ppdReaderForModel(c.model, *readers);
        // A missing reader is turned into an empty string, so both outcomes can be compared with
        // the table's file name.
        EXPECT_EQ(reader ? std::filesystem::path(reader->path()).filename().string() : std::string(), c.file)
            << c.model;
    }
}

// Raster is the answer for a raster filter and also the fallback when there is no filter or no
// reader. PostScript has to come from a filter that is there.
TEST_F(PPDLookUp, DriverTypeFromTheFilter) {
    EXPECT_EQ(WZTDeviceServicesInfo::driverTypeForReader(WZTDeviceDiscoveryInfo::ppdReaderForModel("QX70", *readers)),
              "PCL3 Raster");
    EXPECT_EQ(WZTDeviceServicesInfo::driverTypeForReader(
                  WZTDeviceDiscoveryInfo::ppdReaderForModel("Generic PostScript Printer", *readers)),
              "PostScript");
    EXPECT_EQ(WZTDeviceServicesInfo::driverTypeForReader(WZTDeviceDiscoveryInfo::ppdReaderForModel("LX-5", *readers)),
              "PCL3 Raster");  // no filter
    EXPECT_EQ(WZTDeviceServicesInfo::driverTypeForReader(nullptr), "PCL3 Raster");
}

// Uses the PPD from the source tree instead of a written one. The look-ups compare pointers, so
// the reader returned must be the one in the list.
TEST(DiscoveryInfoQX90, TheSuitesPPDDescribesTheQX90) {
    auto qx90 = WZTPPDReader::initWithPPDFile(std::string(WAYFINDER_SOURCE_DATA) + "/ppd/QX90.ppd");
    ASSERT_TRUE(qx90);
    const WZTPPDReaders readers{qx90};
    EXPECT_EQ(WZTDeviceDiscoveryInfo::ppdReaderForModel("QX90", readers), qx90);
    EXPECT_EQ(WZTDeviceDiscoveryInfo::ppdReaderForModel("qz qx90", readers), qx90);
    EXPECT_EQ(WZTDeviceDiscoveryInfo::ppdReaderForModel("Orvane QX90", readers), qx90);
    // Its filter is the suite's own "Rastrel", which does not say "raster".
    EXPECT_EQ(WZTDeviceServicesInfo::driverTypeForReader(qx90), "PostScript");
}

TEST(DiscoveryInfoInstalled, NoPPDGivesNoIconAndRasterType) {
    // Set before the row is made, so the outcome does not depend on which PPDs the machine has
    // installed.
    WZTDeviceServicesInfo::setPPDFolderForTesting(wayfindertest::tempFolder("empty ppd"));
    auto row = info({"socket://192.0.2.7:9100/?bidi", "IP", "QX90", "Office", {"192.0.2.7"}});
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->deviceIcon().isNull());
    EXPECT_EQ(row->driverType(), "PCL3 Raster");
    EXPECT_EQ(row->deviceURI(), "socket://192.0.2.7:9100/?bidi");
}

}  // namespace
